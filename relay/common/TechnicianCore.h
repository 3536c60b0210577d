// The technician side of a relay session, shared by Linkhaven (relay server
// link) and Linkharbor (LAN client link): it impersonates the remote VCI on
// 169.254.100.1:38881, hands the VCI's discovery answer to the local service
// on 127.0.0.1:39889, and makes the vehicle's DoIP units appear on alias
// addresses 169.254.100.2 upward.
//
// Locking: the owner's lock guards everything here.  Handlers on the event
// loop take it themselves; the On* calls and CloseAll expect it held;
// OpenVciListener, SetDoipMod, StartWorker and StopWorker take it as needed.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/common/WriteQueue.h"
#include "wire/Endpoints.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

class TechnicianCore {
 public:
  struct Config {
    std::string className;            // "Linkhaven_implement" in log lines
    bool logVciAcceptFailure = true;  // Linkhaven logs a failed accept
    bool logData = false;             // Linkharbor logs the data it carries
  };
  // The owner's link; both are called with the lock held.
  struct Link {
    std::function<void(uint8_t type, const uint8_t* payload, size_t length)> sendFrame;
    std::function<bool()> loggedIn;
  };

  struct DoipAlias {
    uint32_t remoteAddress = 0;
    uint16_t port = 0;
    std::shared_ptr<asio::ip::tcp::acceptor> listener;
    std::shared_ptr<asio::ip::tcp::socket> connection;
    std::shared_ptr<WriteQueue> writer;
  };

  static constexpr uint32_t kFirstAlias = wire::kFirstAliasAddress;
  static constexpr uint32_t kLastAlias = wire::kLastAliasAddress;
  static constexpr uint32_t kMulticastGroup = 0xEF010010;  // 239.1.0.16
  static constexpr uint16_t kMulticastPort = 60000;
  static constexpr uint16_t kRelayQueryPort = wire::kRelayQueryPort;

  TechnicianCore(asio::io_context& loop, std::mutex& lock, Config config, Link link);
  ~TechnicianCore();
  TechnicianCore(const TechnicianCore&) = delete;
  TechnicianCore& operator=(const TechnicianCore&) = delete;

  // Listener on 169.254.100.1:38881; false with the error text when it
  // cannot be opened.
  bool OpenVciListener(std::string* errorText);

  // Answer worker: offers the pending VCI answer every 50 ms until stopped.
  void StartWorker();
  void StopWorker();

  // Announces the mode to the other side and opens the DoIP datagram socket
  // of modes 1 to 3.  The bind is retried without holding the lock.
  void SetDoipMod(int32_t mode);

  // --- with the lock held ---
  int32_t doipMode() const { return doipMode_; }
  void OnRelayUdp(const FrameView& frame);         // type 16
  void OnRelayTcpData(const FrameView& frame);     // type 19
  void OnRelayPeerClosed(const FrameView& frame);  // type 20
  // Closes every socket; later handlers do nothing.
  void CloseAll();

  // Offers one answer on 127.0.0.1:39889 for at most a second: the first
  // datagram of exactly 4 bytes gets it.  Returns when answered, after the
  // second, or at once when the port cannot be bound or `stop` is set.
  static void HostReadWrite(const uint8_t* answer, size_t length, const std::atomic<bool>* stop);

 private:
  struct UdpMonitor;

  void Log(const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void SendAddressFrame(uint8_t type, uint32_t address, uint16_t port, const uint8_t* data,
                        size_t length);

  void StartVciAccept();
  void VciAccept(const asio::error_code& ec, std::shared_ptr<asio::ip::tcp::socket> socket);
  // Reads up to 65535 bytes from a local connection and hands them to `handler`.
  using ReadHandler = void (TechnicianCore::*)(const std::shared_ptr<asio::ip::tcp::socket>&,
                                               const std::shared_ptr<std::vector<uint8_t>>&,
                                               const asio::error_code&, size_t);
  void StartRead(std::shared_ptr<asio::ip::tcp::socket> socket, ReadHandler handler);
  void VciRead(const std::shared_ptr<asio::ip::tcp::socket>& socket,
               const std::shared_ptr<std::vector<uint8_t>>& buffer, const asio::error_code& ec,
               size_t count);
  void VciEnded(const std::shared_ptr<asio::ip::tcp::socket>& socket);

  void StartUdpReceive(const std::shared_ptr<UdpMonitor>& monitor);
  void SendMulticast(const uint8_t* data, size_t length);
  DoipAlias* FindAliasByRemote(uint32_t remoteAddress);
  DoipAlias* FindAliasBySocket(const asio::ip::tcp::socket* socket);
  void StartDoipAccept(uint32_t aliasAddress, std::shared_ptr<asio::ip::tcp::acceptor> listener);
  void DoipAccept(uint32_t aliasAddress, const std::shared_ptr<asio::ip::tcp::acceptor>& listener,
                  const asio::error_code& ec, std::shared_ptr<asio::ip::tcp::socket> socket);
  void DoipRead(const std::shared_ptr<asio::ip::tcp::socket>& socket,
                const std::shared_ptr<std::vector<uint8_t>>& buffer, const asio::error_code& ec,
                size_t count);
  void DoipWrite(const asio::ip::tcp::socket* socket, const asio::error_code& ec);

  asio::io_context& loop_;
  std::mutex& lock_;
  const Config config_;
  const Link link_;
  bool closed_ = false;

  std::shared_ptr<asio::ip::tcp::acceptor> vciAcceptor_;
  std::shared_ptr<asio::ip::tcp::socket> vciConnection_;
  std::shared_ptr<WriteQueue> vciWriter_;

  std::shared_ptr<asio::ip::udp::socket> multicastSocket_;
  std::vector<std::shared_ptr<UdpMonitor>> doipSockets_;
  int32_t doipMode_ = 0;
  uint16_t testerPort_ = 0;
  std::map<uint32_t, DoipAlias> aliasTable_;

  std::shared_ptr<const std::vector<uint8_t>> pendingVciAnswer_;

  std::thread worker_;
  std::atomic<bool> stopWorker_{false};
};

}  // namespace korvain::relay
