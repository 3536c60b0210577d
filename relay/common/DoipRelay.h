// The vehicle's DoIP units made local on the technician side: datagrams of
// the local tester (UDP 13400 or 6811 on 169.254.100.1) go to the other side
// as type 16; the units' answers come back as broadcasts from an alias
// address per unit (169.254.100.2 upward), and a TCP connection to an alias
// is mirrored to its unit.  Loop-thread only.
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "relay/common/EventLoop.h"
#include "relay/common/LocalConnection.h"
#include "relay/common/TechnicianLink.h"
#include "wire/Endpoints.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

class DoipRelay {
 public:
  static constexpr uint32_t kFirstAlias = wire::kFirstAliasAddress;
  static constexpr uint32_t kLastAlias = wire::kLastAliasAddress;
  static constexpr uint32_t kMulticastGroup = 0xEF010010;  // 239.1.0.16
  static constexpr uint16_t kMulticastPort = 60000;

  DoipRelay(asio::io_context& loop, TechnicianLink& link, const TechnicianConfig& config);
  ~DoipRelay();
  DoipRelay(const DoipRelay&) = delete;
  DoipRelay& operator=(const DoipRelay&) = delete;

  // Announces the mode to the other side (type 22) and, for modes 1 to 3,
  // opens one more datagram socket on the mode's port.  A bind that fails is
  // tried again every 500 ms for up to 6 s on a timer; `done` runs when the
  // socket is open or given up (at once for other modes).
  void SetDoipMod(int32_t mode, std::function<void()> done);
  // SetDoipMod from another thread: runs it on `loop` and returns once the
  // mode's socket is open or given up.  The bind retries run on the loop's
  // timers meanwhile, so other callers go on.
  void SetDoipModAndWait(EventLoop& loop, int32_t mode);
  // Any thread.
  int32_t doipMode() const { return doipMode_.load(); }
  // Sends the last mode announced again (type 22), if there was one: for a
  // link that was not there to take the announcement.
  void AnnounceMode();

  void OnRelayUdp(const FrameView& frame);         // type 16 not for the VCI
  void OnRelayTcpData(const FrameView& frame);     // type 19 not for the VCI
  void OnRelayPeerClosed(const FrameView& frame);  // type 20 not for the VCI

  // Closes every socket and stops the timers; nothing more is sent.
  void CloseAll();

 private:
  struct Alias {
    uint32_t remoteAddress = 0;
    uint16_t port = 0;
    std::shared_ptr<asio::ip::tcp::acceptor> listener;
    std::shared_ptr<LocalConnection> connection;  // may be closed until replaced
  };
  struct UdpMonitor {
    std::shared_ptr<asio::ip::udp::socket> socket;
    uint16_t port = 0;
    std::array<uint8_t, kMaxDatagram> buffer{};
    asio::ip::udp::endpoint sender;
  };
  struct BindAttempt;

  void TryBind(const std::shared_ptr<BindAttempt>& attempt);
  void Receive(const std::shared_ptr<UdpMonitor>& monitor);
  void SendMulticast(const uint8_t* data, size_t length);
  Alias* FindByRemote(uint32_t remoteAddress);
  Alias* FindByConnection(const LocalConnection* connection);
  void Accept(uint32_t aliasAddress, std::shared_ptr<asio::ip::tcp::acceptor> listener);
  void OnAccept(uint32_t aliasAddress, const std::shared_ptr<asio::ip::tcp::acceptor>& listener,
                const asio::error_code& ec, std::shared_ptr<asio::ip::tcp::socket> socket);
  void Log(const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));

  asio::io_context& loop_;
  TechnicianLink& link_;
  const TechnicianConfig config_;
  bool closed_ = false;
  std::atomic<int32_t> doipMode_{0};
  uint16_t testerPort_ = 0;
  bool announced_ = false;
  int32_t announcedMode_ = 0;
  std::map<uint32_t, Alias> aliasTable_;
  std::vector<std::shared_ptr<UdpMonitor>> monitors_;
  std::vector<std::shared_ptr<BindAttempt>> attempts_;
  std::shared_ptr<asio::ip::udp::socket> multicastSocket_;
};

}  // namespace korvain::relay
