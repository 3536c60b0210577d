#include "relay/linkhaven/Linkhaven_implement.h"

#include <cstdio>
#include <cstring>

#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "relay/common/Mailbox.h"
#include "relay/common/PeerText.h"
#include "relay/common/QuorvexLogger.h"
#include "wire/Bytes.h"
#include "wire/Endpoints.h"

namespace korvain::relay {

using asio::ip::tcp;
using namespace haven;

namespace {
constexpr size_t kReadSize = 65535;
constexpr int64_t kSilence100ns = 4LL * 10000000;  // more than 4 whole seconds

#define LOG(op, ...) QuorvexLogger::Write("Linkhaven_implement::" op, __VA_ARGS__)

uint16_t RelayPort() {
  const int port = platform::Settings::GetInt("RelayServerPort", wire::kRelayServerPort);
  return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : wire::kRelayServerPort;
}
}  // namespace

Linkhaven_implement::Linkhaven_implement() {
  TechnicianCore::Config config;
  config.className = "Linkhaven_implement";
  config.logVciAcceptFailure = true;
  config.logData = false;
  TechnicianCore::Link link;
  link.sendFrame = [this](uint8_t type, const uint8_t* payload, size_t length) {
    SendFrame(type, payload, length);
  };
  link.loggedIn = [this] { return status_.load() == SER_SOCKET_STATUS_NO_ERR; };
  core_ = std::make_unique<TechnicianCore>(loop_, lock_, config, link);
}

int32_t Linkhaven_implement::Start(const char* serverIp, const char* sn, const char* user,
                                   uint32_t key) {
  QuorvexLogger::OpenNew("Linkhaven");
  LOG("Linkhaven_implement", "%s", "");
  // The verification code is never logged.
  LOG("Linkhaven_implement", "ip=%s,pSN=%s,user=%s", serverIp, sn, user);
  serverIp_ = serverIp;
  sn_ = sn;
  user_ = user;
  key_ = key;

  std::string error;
  if (!core_->OpenVciListener(&error)) {
    LOG("Linkhaven_implement", "init vci error = %s", error.c_str());
    return SER_SOCKET_STATUS_NO_INIT;
  }

  asio::error_code ec;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(serverIp_, ec);
  if (ec) {
    LOG("Linkhaven_implement", "server address error = %s", ec.message().c_str());
    return SER_SOCKET_STATUS_CONN_ERR;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    serverSocket_ = std::make_shared<tcp::socket>(loop_);
    auto socket = serverSocket_;
    serverWriter_ = WriteQueue::Create(socket, lock_,
                                       [this, socket](const asio::error_code& wec, size_t written) {
                                         if (closing_ || socket != serverSocket_) return;
                                         if (wec) {
                                           LinkFailed(SER_SOCKET_STATUS_DISCONN);
                                           return;
                                         }
                                         bytesSent_ += written;
                                       });
    socket->async_connect(tcp::endpoint(address, RelayPort()),
                          [this, socket](const asio::error_code& cec) {
                            std::lock_guard<std::mutex> g(lock_);
                            if (closing_ || socket != serverSocket_) return;
                            if (cec) {
                              asio::error_code ignored;
                              socket->close(ignored);
                              PostRelayOff();
                              status_ = SER_SOCKET_STATUS_CONN_ERR;
                              return;
                            }
                            asio::error_code ignored;
                            socket->set_option(tcp::no_delay(true), ignored);
                            lastReceive_ = platform::MonotonicTicks100ns();
                            StartRead();
                            status_ = SER_SOCKET_STATUS_CONN_OK;
                          });
  }
  status_ = SER_SOCKET_STATUS_NO_INIT;
  loopThread_ = std::thread([this] {
    auto work = asio::make_work_guard(loop_);
    for (;;) {
      try {
        loop_.run();
        break;
      } catch (...) {
        // A handler must not end the loop.
      }
    }
  });

  const uint64_t start = platform::MonotonicMs();
  int32_t seen = status_.load();
  while (platform::MonotonicMs() - start < 5000) {
    seen = status_.load();
    if (seen != SER_SOCKET_STATUS_NO_INIT && seen != SER_SOCKET_STATUS_CONN_OK &&
        seen != SER_SOCKET_STATUS_CONN_RET) {
      break;
    }
    platform::SleepMs(1);
  }
  if (seen != SER_SOCKET_STATUS_NO_ERR) {
    std::lock_guard<std::mutex> guard(lock_);
    if (serverSocket_) {
      asio::error_code ignored;
      serverSocket_->close(ignored);
    }
    serverSocket_.reset();
    serverWriter_.reset();
  }
  LOG("Linkhaven_implement", "pRet(%u)=%s", static_cast<uint32_t>(seen), StatusName(seen));
  core_->StartWorker();
  return seen;
}

Linkhaven_implement::~Linkhaven_implement() {
  LOG("~Linkhaven_implement", "%s", "");
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
    core_->CloseAll();
    if (serverSocket_) {
      asio::error_code ignored;
      serverSocket_->close(ignored);
    }
    serverSocket_.reset();
    serverWriter_.reset();
  }
  loop_.stop();
  if (loopThread_.joinable()) loopThread_.join();
  core_->StopWorker();
  core_.reset();
  QuorvexLogger::Install(nullptr);
}

// ---------------------------------------------------------------- the link

void Linkhaven_implement::SendFrame(uint8_t type, const uint8_t* payload, size_t length) {
  if (!serverWriter_ || !serverSocket_ || !serverSocket_->is_open() || !seedReceived_) return;
  serverWriter_->Push(BuildFrame(seed_, type, payload, length));
}

void Linkhaven_implement::LinkFailed(int32_t status) {
  if (serverSocket_ && serverSocket_->is_open()) {
    PostRelayOff();
    asio::error_code ignored;
    serverSocket_->close(ignored);
  }
  status_ = status;
}

void Linkhaven_implement::StartRead() {
  if (!readBuffer_) readBuffer_ = std::make_shared<std::vector<uint8_t>>(kReadSize);
  auto socket = serverSocket_;
  auto buffer = readBuffer_;
  socket->async_read_some(asio::buffer(*buffer),
                          [this, socket, buffer](const asio::error_code& ec, size_t count) {
                            std::lock_guard<std::mutex> guard(lock_);
                            if (closing_ || socket != serverSocket_) return;
                            SerRead(ec, count);
                          });
}

void Linkhaven_implement::SerRead(const asio::error_code& ec, size_t count) {
  if (ec || count == 0) {
    LinkFailed(SER_SOCKET_STATUS_DISCONN);
    return;
  }
  bytesRead_ += count;
  lastReceive_ = platform::MonotonicTicks100ns();
  const uint8_t* data = readBuffer_->data();

  if (!seedReceived_) {
    // The seed is the first four bytes, however the reads split them.
    seedBytes_.insert(seedBytes_.end(), data, data + count);
    if (seedBytes_.size() >= 4) {
      seed_ = wire::ReadLE32(seedBytes_.data());
      seedReceived_ = true;
      seedBytes_.clear();  // bytes that came with the seed are dropped
      receiveBuffer_.SetSeed(seed_);
      status_ = SER_SOCKET_STATUS_CONN_RET;
      char text[119];
      std::snprintf(text, sizeof(text), "ctrl,SN=%s,UserName=%s,key=%u", sn_.c_str(), user_.c_str(),
                    key_);
      SendFrame(RELAY_MSG_LOGIN, reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1);
    }
    StartRead();
    return;
  }

  receiveBuffer_.Append(data, count);
  FrameView frame;
  for (;;) {
    const FrameReader::Result result = receiveBuffer_.Next(frame);
    if (result == FrameReader::Result::NeedMore) break;
    if (result == FrameReader::Result::Broken) {
      receiveBuffer_.Clear();
      LinkFailed(SER_SOCKET_STATUS_DISCONN);
      return;
    }
    Dispatch(frame);
  }
  receiveBuffer_.Compact();
  if (serverSocket_ && serverSocket_->is_open()) StartRead();
}

void Linkhaven_implement::Dispatch(const FrameView& frame) {
  if (!frame.hasMinimumLength()) return;
  switch (frame.type()) {
    case RELAY_MSG_LOGIN: {
      if (frame.length < 13) return;
      const uint32_t code = frame.u32At(5);
      if (code == 0) {
        const std::string text = BoundedText(frame.bytes + 9, frame.length - 13);
        char user[64] = {};
        char ip[32] = {};
        std::sscanf(text.c_str(), "UserName=%63[^,],IP=%31s", user, ip);
        peerUser_ = user;
        peerIp_ = ip;
        status_ = SER_SOCKET_STATUS_NO_ERR;
      } else if (code == 1) {
        status_ = SER_SOCKET_STATUS_NO_FIND;
      } else if (code == 2) {
        status_ = SER_SOCKET_STATUS_ERR_KEY;
      } else {
        status_ = SER_SOCKET_STATUS_DISCONN;
      }
      return;
    }
    case RELAY_MSG_PING:
      ownPing_ =
          static_cast<int32_t>(static_cast<uint32_t>(platform::MonotonicMs()) - frame.u32At(5));
      return;
    case RELAY_MSG_PEER_GONE:
      status_ = SER_SOCKET_STATUS_NO_FIND;
      return;
    case RELAY_MSG_UDP:
      core_->OnRelayUdp(frame);
      return;
    case RELAY_MSG_TCP_DATA:
      core_->OnRelayTcpData(frame);
      return;
    case RELAY_MSG_PEER_CLOSED:
      core_->OnRelayPeerClosed(frame);
      return;
    case RELAY_MSG_PEER_PING: {
      peerPing_ = static_cast<int32_t>(frame.u32At(5));
      uint8_t stamp[8];
      const uint64_t now = platform::MonotonicMs();
      wire::WriteLE32(stamp, static_cast<uint32_t>(now));
      wire::WriteLE32(stamp + 4, static_cast<uint32_t>(now >> 32));
      SendFrame(RELAY_MSG_PING, stamp, sizeof(stamp));
      return;
    }
    default:
      return;  // 2, 4, 17, 18, 22 and unknown types are skipped
  }
}

// ------------------------------------------------------------ operations

void Linkhaven_implement::GetConnectionStatus(int32_t* status, char* address, char* user) {
  std::lock_guard<std::mutex> guard(lock_);
  const int64_t now = platform::MonotonicTicks100ns();
  if (lastReceive_ == 0 || now - lastReceive_ > kSilence100ns + 9999999) {
    if (status) *status = SER_SOCKET_STATUS_CONN_ERR;
    CopyOut(address, 32, std::string());
    CopyOut(user, 64, std::string());
    return;
  }
  if (status) *status = status_.load();
  CopyOut(address, 32, peerIp_);
  CopyOut(user, 64, peerUser_);
}

void Linkhaven_implement::GetClientSendLength(uint64_t* length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (length) *length = bytesSent_;
}

void Linkhaven_implement::GetClientReadLength(uint64_t* length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (length) *length = bytesRead_;
}

void Linkhaven_implement::GetPing(int32_t* own, int32_t* peer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (own) *own = ownPing_.load();
  if (peer) *peer = peerPing_.load();
}

void Linkhaven_implement::GetDoipMod(int32_t* mode) {
  LOG("GetDoipMod", "%s", "");
  std::lock_guard<std::mutex> guard(lock_);
  const int32_t current = core_->doipMode();
  LOG("GetDoipMod", "*mod=%u", static_cast<uint32_t>(current));
  if (mode) *mode = current;
}

void Linkhaven_implement::SetDoipMod(int32_t mode) { core_->SetDoipMod(mode); }

}  // namespace korvain::relay

// ---------------------------------------------------------------- exports

using korvain::relay::Linkhaven_implement;

LINKHAVEN_API Linkhaven* Linkhaven_Construct(const char* serverIp, const char* sn, const char* user,
                                             uint32_t key, int32_t* status) {
  if (status) *status = korvain::relay::haven::SER_SOCKET_STATUS_NO_INIT;
  Linkhaven_implement* object = nullptr;
  int32_t result = korvain::relay::haven::SER_SOCKET_STATUS_NO_INIT;
  try {
    object = new Linkhaven_implement();
    result = object->Start(serverIp ? serverIp : "", sn ? sn : "", user ? user : "", key);
  } catch (...) {
    // Nothing crosses the library boundary; the status tells the caller.
  }
  if (status) *status = result;
  if (result != korvain::relay::haven::SER_SOCKET_STATUS_NO_ERR) {
    try {
      delete object;
    } catch (...) {
    }
    return nullptr;
  }
  return object;
}

LINKHAVEN_API void Linkhaven_Destruct(Linkhaven* object) {
  if (!object) return;
  try {
    delete static_cast<Linkhaven_implement*>(object);
  } catch (...) {
  }
}
