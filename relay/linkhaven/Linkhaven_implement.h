// The relay object behind the Linkhaven interface.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "relay/common/TechnicianCore.h"
#include "relay/common/WriteQueue.h"
#include "relay/linkhaven/Linkhaven.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

class Linkhaven_implement final : public Linkhaven {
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
  void SendFrame(uint8_t type, const uint8_t* payload, size_t length);  // lock held
  void LinkFailed(int32_t status);                                      // lock held
  void StartRead();
  void SerRead(const asio::error_code& ec, size_t count);
  void Dispatch(const FrameView& frame);

  // The event loop outlives every socket below: declared first, destroyed last.
  asio::io_context loop_;
  std::mutex lock_;
  std::atomic<int32_t> status_{haven::SER_SOCKET_STATUS_NO_INIT};
  uint32_t seed_ = 0;
  bool seedReceived_ = false;
  std::vector<uint8_t> seedBytes_;
  FrameReader receiveBuffer_;
  std::string serverIp_;
  std::string sn_;
  uint32_t key_ = 0;
  std::string user_;
  std::thread loopThread_;
  std::shared_ptr<asio::ip::tcp::socket> serverSocket_;
  std::shared_ptr<WriteQueue> serverWriter_;
  std::shared_ptr<std::vector<uint8_t>> readBuffer_;
  std::string peerIp_;
  std::string peerUser_;
  std::atomic<int32_t> ownPing_{0};
  std::atomic<int32_t> peerPing_{0};
  int64_t lastReceive_ = 0;
  uint64_t bytesSent_ = 0;
  uint64_t bytesRead_ = 0;
  bool closing_ = false;
  std::unique_ptr<TechnicianCore> core_;
};

}  // namespace korvain::relay
