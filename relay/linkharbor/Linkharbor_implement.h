// The relay object behind the Linkharbor interface: the listener, the one
// client's link (the serving side of the relay framing) and the technician
// jobs shared with Linkhaven, all on the object's one event loop.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "relay/common/ServerLink.h"
#include "relay/common/TechnicianJobs.h"
#include "relay/linkharbor/Linkharbor.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

class Linkharbor_implement final : public Linkharbor, private TechnicianJobs {
 public:
  Linkharbor_implement();
  ~Linkharbor_implement();

  // Construction steps; returns the status to store for the caller.
  int32_t Start(const char* user, uint16_t port);

  void GetConnectionStatus(int32_t* status, char* sn, char* address, char* user) override;
  void GetClientSendLength(uint64_t* length) override;
  void GetClientReadLength(uint64_t* length) override;
  void GetPing(int32_t* ping) override;
  void GetDoipMod(int32_t* mode) override;
  void SetDoipMod(int32_t mode) override;

 private:
  // TechnicianLink, over the client link.
  bool LoggedIn() const override;
  void SendFrame(uint8_t type, const uint8_t* payload, size_t length) override;
  void SendAddressFrame(uint8_t type, uint32_t address, uint16_t port, const uint8_t* data,
                        size_t length) override;
  bool Congested() const override;
  void WhenDrained(std::function<void()> resume) override;
  void HoldReading() override;
  void ReleaseReading() override;

  // On the loop thread.
  void OnAccept(const asio::error_code& ec);
  void OnFrame(const FrameView& frame);
  void TakeLogin(const FrameView& frame);
  void OnLost();
  // No client will be served: the listener is closed, the status says so.
  void NoClient();
  void CloseAll();

  // The loop and the technician jobs are the base's.
  std::string user_;
  uint32_t seed_ = 0;
  std::atomic<int32_t> status_{-1};
  std::unique_ptr<asio::ip::tcp::acceptor> listener_;
  std::shared_ptr<asio::ip::tcp::socket> accepted_;
  // The one client's link: the serving side of the relay framing.  Made
  // before the loop starts and kept, so callers read its counters safely.
  std::shared_ptr<ServerLink> link_;
  bool loggedIn_ = false;
  bool ended_ = false;

  mutable std::mutex peerLock_;  // sn_ and peerUser_, read by callers
  std::string sn_;
  std::string peerUser_;
  std::atomic<int32_t> ownPing_{0};
};

}  // namespace korvain::relay
