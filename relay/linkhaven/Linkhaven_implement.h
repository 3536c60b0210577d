// The relay object behind the Linkhaven interface: the relay server link,
// the impersonated VCI, the DoIP relaying and the relay-query answer, all on
// the object's one event loop.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "relay/common/ServerLink.h"
#include "relay/common/TechnicianJobs.h"
#include "relay/linkhaven/Linkhaven.h"

namespace korvain::relay {

class Linkhaven_implement final : public Linkhaven, private TechnicianJobs {
 public:
  Linkhaven_implement();
  ~Linkhaven_implement();

  // Construction steps; returns the status to store for the caller.
  int32_t Start(const char* serverIp, const char* sn, const char* user, uint32_t key);

  void GetConnectionStatus(int32_t* status, char* address, char* user) override;
  void GetClientSendLength(uint64_t* length) override;
  void GetClientReadLength(uint64_t* length) override;
  void GetPing(int32_t* own, int32_t* peer) override;
  void GetDoipMod(int32_t* mode) override;
  void SetDoipMod(int32_t mode) override;

 private:
  // TechnicianLink, over the relay server link.
  bool LoggedIn() const override;
  void SendFrame(uint8_t type, const uint8_t* payload, size_t length) override;
  void SendAddressFrame(uint8_t type, uint32_t address, uint16_t port, const uint8_t* data,
                        size_t length) override;
  bool Congested() const override;
  void WhenDrained(std::function<void()> resume) override;
  void HoldReading() override;
  void ReleaseReading() override;

  // Handlers of the link, on the loop thread.
  void OnSeeded();
  void OnFrame(const FrameView& frame);
  void OnLost();
  void CloseAll();

  // The loop and the technician jobs are the base's.
  std::string sn_;
  uint32_t key_ = 0;
  std::string user_;
  std::shared_ptr<ServerLink> link_;

  mutable std::mutex peerLock_;  // peerIp_ and peerUser_, read by callers
  std::string peerIp_;
  std::string peerUser_;
  std::atomic<int32_t> ownPing_{0};
  std::atomic<int32_t> peerPing_{0};
};

}  // namespace korvain::relay
