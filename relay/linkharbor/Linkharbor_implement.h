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

#include "relay/common/TechnicianJobs.h"
#include "relay/common/WriteQueue.h"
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
  void ReadLogin();
  bool TakeLogin();  // false: not yet complete
  void ReadClient();
  void OnFrame(const FrameView& frame);
  void LoseClient();
  void CloseAll();

  // The loop and the technician jobs are the base's.
  std::string user_;
  uint32_t seed_ = 0;
  std::atomic<int32_t> status_{-1};
  std::unique_ptr<asio::ip::tcp::acceptor> listener_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;  // the one accepted client
  std::shared_ptr<WriteQueue> writer_;
  FrameReader reader_;
  bool loggedIn_ = false;
  bool ended_ = false;
  int holds_ = 0;            // local readers that are behind
  bool readPaused_ = false;  // a client read waits for the holds to end

  mutable std::mutex peerLock_;  // sn_ and peerUser_, read by callers
  std::string sn_;
  std::string peerUser_;
  std::atomic<int32_t> ownPing_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<uint64_t> bytesRead_{0};
};

}  // namespace korvain::relay
