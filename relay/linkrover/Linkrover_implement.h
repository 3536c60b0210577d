// The relay object behind the Linkrover interface: the link to the serving
// side, the TCP links towards the VCI and the DoIP units, and their
// datagrams, all on the object's one event loop.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "relay/common/EventLoop.h"
#include "relay/common/LocalConnection.h"
#include "relay/common/ServerLink.h"
#include "relay/linkrover/Linkrover.h"

namespace korvain::relay {

class Linkrover_implement final : public Linkrover {
 public:
  Linkrover_implement();
  ~Linkrover_implement();

  // Construction steps; returns the status to store for the caller.
  int32_t Start(const char* serverIp, uint16_t port, const char* sn, const char* user, uint32_t key,
                const char* deviceKey);

  int32_t GetConnectionStatus(int8_t* status, char* user, char* address) override;
  uint64_t GetClientSendLength() override;
  uint64_t GetClientReadLength() override;
  int32_t GetPing() override;

 private:
  // One TCP link towards the VCI side: the connection (data that arrives
  // while it is still connecting waits in its queue, in order).
  struct VciLink {
    uint32_t address = 0;
    uint16_t port = 0;
    std::shared_ptr<LocalConnection> connection;
  };
  using LinkPtr = std::shared_ptr<VciLink>;

  // The link to the serving side, on the loop thread.
  void OnSeeded();
  void OnFrame(const FrameView& frame);
  void OnLost();
  void SendPollFrames();

  // Links and datagrams, on the loop thread.
  bool Listed(const LinkPtr& link) const;
  LinkPtr Find(uint32_t address, uint16_t port) const;
  size_t LinksTo(uint32_t address, uint16_t port) const;
  void OpenLink(uint32_t address, uint16_t port);
  void CloseLink(uint32_t address, uint16_t port);
  void LinkData(const FrameView& frame);
  void RemoveLink(const LinkPtr& link);  // closes it, type 18 to the relay
  void CloseAllLinks();                  // no type 18
  void Datagram(const FrameView& frame);
  void SetDoipMode(uint32_t mode);
  void StartReceive(const std::shared_ptr<asio::ip::udp::socket>& socket);
  void TakeDatagram(uint32_t from, uint16_t port, const uint8_t* data, size_t length);
  bool InTestSubnet(uint32_t address) const;
  bool TcpTargetAllowed(uint32_t address, uint16_t port) const;
  bool DatagramTargetAllowed(uint32_t address, uint16_t port) const;
  void Refuse(const char* what, uint32_t address, uint16_t port);

  EventLoop loop_;
  std::mutex lock_;  // the callers' operations against each other
  std::string testIp_;
  std::string vciIp_;  // the description's "vciIP", beside 169.254.100.1
  std::string serverIp_;
  std::string sn_;
  std::string user_;
  std::string deviceKey_;
  uint32_t key_ = 0;
  std::vector<uint32_t> localAddresses_;
  // testIP's network: its address, mask and broadcast (0 when unknown).
  uint32_t testAddress_ = 0;
  uint32_t testMask_ = 0xFFFFFFFF;
  uint32_t testBroadcast_ = 0;

  std::shared_ptr<ServerLink> link_;
  std::list<LinkPtr> links_;
  std::shared_ptr<asio::ip::udp::socket> udpSocket_;
  std::shared_ptr<asio::ip::udp::socket> multicastSocket_;
  std::set<uint32_t> doipUnits_;  // senders of relayed datagrams, bounded
  uint32_t doipMode_ = 0;

  mutable std::mutex peerLock_;  // the texts below, read by callers
  std::string peerIp_;
  std::string peerUser_;
  std::string shadowlaneFlag_;
  std::atomic<uint32_t> ownPing_{0};
};

}  // namespace korvain::relay
