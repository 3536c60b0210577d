#include "relay/shadowlane/ShadowlaneImpl.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "passthru/trace/PassThruTrace.h"
#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "relay/common/PeerText.h"
#include "relay/common/ProcessExit.h"
#include "relay/shadowlane/ShadowTrace.h"
#include "wire/Endpoints.h"

namespace korvain::shadowlane {

using namespace relay::shadow;
namespace pttrace = passthru::trace;

namespace {

// Flags of every CAN channel Shadowlane opens (passed through to the VCI).
constexpr uint32_t kChannelFlags = ClientMgr::kChannelFlags;
// Silence on the relay link after which the link counts as lost.
constexpr int64_t kSilenceSeconds = 8;
// How long Close waits for an ignition switch of the loop thread to end.
constexpr auto kIgnitionWait = std::chrono::seconds(15);

// Guards `instance`; the pass-through library's callback holds it while it
// hands messages on, so Release never deletes the object under a callback.
std::mutex instanceLock;
ShadowlaneImpl* instance = nullptr;

// The local VCI's address: 169.254.100.1, where the loopback adapter puts a
// VCI reached through the relay; the setting lets a test or a bench name
// another.
std::string LocalOpenName() {
  return "IP=" + platform::Settings::Get("ShadowlaneLocalVci", wire::kVciAddressText);
}

void ShadowlaneRecvCallBack(uint32_t channelId, PASSTHRU_MSG* msgs, uint32_t count) {
  std::lock_guard<std::mutex> guard(instanceLock);
  if (instance) instance->OnLocalMessages(channelId, msgs, count);
}

// Created when the library is loaded, deleted when it is unloaded.  At exit
// the pass-through library has been finalised by then, and this library's
// static objects are gone: the teardown must not call the one
// (ProcessExiting) and uses none of the others (the trace is the object's).
__attribute__((constructor)) void LibraryLoaded() { ShadowlaneImpl::Instance(); }
__attribute__((destructor)) void LibraryUnloaded() { ShadowlaneImpl::Release(); }

}  // namespace

ShadowlaneImpl* ShadowlaneImpl::Instance() {
  std::lock_guard<std::mutex> guard(instanceLock);
  if (!instance) instance = new ShadowlaneImpl();
  return instance;
}

void ShadowlaneImpl::Release() {
  ShadowlaneImpl* object = nullptr;
  {
    // Waits for a callback under way; later ones find no object.
    std::lock_guard<std::mutex> guard(instanceLock);
    object = instance;
    instance = nullptr;
  }
  delete object;
}

uint64_t ShadowlaneImpl::DroppedLocalMessages() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return client_ ? client_->droppedLocalMsgs() : 0;
}

ShadowlaneImpl::ShadowlaneImpl() : trace_(trace::kFilePrefix) { trace::Install(&trace_); }

ShadowlaneImpl::~ShadowlaneImpl() {
  try {
    Teardown(false);
  } catch (...) {
  }
  trace::Install(nullptr);
}

void ShadowlaneImpl::ResetIds() {
  localDevice_ = kNone;
  localFilters_[0] = localFilters_[1] = kNone;
  remoteDevice_ = kNone;
  remoteFilters_[0] = remoteFilters_[1] = kNone;
  std::lock_guard<std::mutex> guard(stateLock_);
  ignitionChannel_ = kNone;
  channels_.clear();
  forwarding_ = false;
}

// ---------------------------------------------------------------- Open

int32_t ShadowlaneImpl::Open(const char* serverIp, const char* sn, const char* user, uint32_t key) {
  try {
    // A second Open replaces the first: its link and binding are released.
    if (control_ || client_) Teardown(true);
    ResetIds();
    trace::Start();

    auto control = std::make_shared<ControlMgr>();
    ClientHost& host = *this;
    auto client = std::make_shared<ClientMgr>(host);
    control_ = control;
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      client_ = client;
    }
    if (control->LoadAPI() != 0) return REMOTE_STATUS_LOAD_PASSTHRU_ERR;

    uint32_t device = kNone;
    control->Open(LocalOpenName().c_str(), &device);  // its status is not used
    localDevice_ = device;
    control->RegistCallBack(&ShadowlaneRecvCallBack);

    const int32_t status =
        client->TcpConnect(serverIp ? serverIp : "", sn ? sn : "", user ? user : "", key);
    if (status != REMOTE_STATUS_NOERROR) {
      control->Close(localDevice_);
      localDevice_ = kNone;
      return status;
    }

    pttrace::OpenEntry(&remoteDevice_);
    const uint32_t opened = client->Open(&remoteDevice_);
    pttrace::OpenExit(opened, &remoteDevice_);
    if (opened != STATUS_NOERROR) {
      // The remote VCI did not open: nothing could be forwarded, so the open
      // fails, after everything is closed again.
      remoteDevice_ = kNone;
      const int32_t link = client->status();
      client->Close(1);  // the workshop side closes its link to the VCI
      Teardown(true);
      return link != REMOTE_STATUS_NOERROR ? link : REMOTE_SOCKET_STATUS_CONN_ERR;
    }
    return REMOTE_STATUS_NOERROR;
  } catch (...) {
    return REMOTE_SOCKET_STATUS_CONN_ERR;
  }
}

// ------------------------------------------------------------- channels

bool ShadowlaneImpl::Connect(uint32_t protocolId, const uint32_t* pins, uint32_t pinCount,
                             uint32_t baudRate, uint32_t fdDataRate, uint32_t* channelId) {
  try {
    std::shared_ptr<ControlMgr> control = control_;
    std::shared_ptr<ClientMgr> client = client_;
    if (!control || !control->bound() || !client || !channelId) return false;
    const uint32_t protocol = fdDataRate != 0 ? FD_CAN : protocolId;
    RESOURCE_STRUCT resources{1, pinCount, const_cast<uint32_t*>(pins)};
    if (control->Connect(localDevice_, protocol, kChannelFlags, baudRate, resources, channelId) !=
        STATUS_NOERROR)
      return false;
    const uint32_t local = *channelId;

    uint32_t remote = kNone;
    pttrace::ConnectEntry(remoteDevice_, protocol, kChannelFlags, baudRate, resources);
    const uint32_t connected = client->Connect(protocol, baudRate, pinCount, pins, &remote);
    pttrace::ConnectExit(connected, remoteDevice_, &remote);
    if (connected != STATUS_NOERROR) {
      control->Disconnect(local);
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      channels_[local] = remote;
    }

    if (fdDataRate != 0) {
      SCONFIG config{FD_CAN_DATA_PHASE_RATE, fdDataRate};
      SCONFIG_LIST list{1, &config};
      control->Ioctl(local, SET_CONFIG, &list, nullptr);
      pttrace::IoctlEntry(remote, SET_CONFIG, &list, nullptr);
      const uint32_t set = client->Ioctl_SET_CONFIG(remote, list);
      pttrace::IoctlExit(set, remote, SET_CONFIG, &list, nullptr);
    }

    // Two pass filters whose empty masks let every frame through: 11-bit
    // identifiers, then 29-bit.
    for (int i = 0; i < 2; ++i) {
      uint8_t maskData[4] = {0, 0, 0, 0};
      uint8_t patternData[4] = {0, 0, 0, static_cast<uint8_t>(i + 1)};
      PASSTHRU_MSG mask{};
      mask.ProtocolID = protocol;
      mask.TxFlags = i == 0 ? 0u : 0x100u;
      mask.DataLength = 4;
      mask.DataBuffer = maskData;
      PASSTHRU_MSG pattern = mask;
      pattern.DataBuffer = patternData;
      control->StartMsgFilter(local, PASS_FILTER, &mask, &pattern, &localFilters_[i]);
      pttrace::StartMsgFilterEntry(remote, PASS_FILTER, &mask, &pattern, &remoteFilters_[i]);
      const uint32_t started = client->StartMsgFilter(remote, mask, pattern, &remoteFilters_[i]);
      pttrace::StartMsgFilterExit(started, remote, &remoteFilters_[i]);
    }
    return true;
  } catch (...) {
    return false;
  }
}

uint32_t ShadowlaneImpl::Disconnect(uint32_t channelId) {
  try {
    std::shared_ptr<ControlMgr> control = control_;
    std::shared_ptr<ClientMgr> client = client_;
    if (!control || !control->bound()) return ERR_DEVICE_NOT_OPEN;
    const uint32_t result = control->Disconnect(channelId);
    uint32_t remote = kNone;
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      auto it = channels_.find(channelId);
      if (it == channels_.end()) return result;
      remote = it->second;
      channels_.erase(it);
    }
    if (client) {
      pttrace::DisconnectEntry(remote);
      const uint32_t r = client->Disconnect(remote);
      pttrace::DisconnectExit(r, remote);
    }
    return result;
  } catch (...) {
    return ERR_FAILED;
  }
}

// ----------------------------------------------------------- forwarding

void ShadowlaneImpl::EnableForward(uint32_t ignitionPin) {
  std::shared_ptr<ClientMgr> client = client_;
  if (!client) return;
  client->SetIgnitionPin(ignitionPin);
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!forwarding_) forwarding_ = start = true;
  }
  if (start) client->SetForwarding(true);
}

void ShadowlaneImpl::OnLocalMessages(uint32_t channelId, PASSTHRU_MSG* msgs, uint32_t count) {
  std::shared_ptr<ClientMgr> client;
  uint32_t remote = kNone;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!forwarding_ || count == 0) return;
    auto it = channels_.find(channelId);
    if (it == channels_.end()) return;  // the ignition channel, or not ours
    remote = it->second;
    client = client_;
  }
  if (client) client->QueueMsgs(remote, msgs, count);
}

std::vector<std::pair<uint32_t, uint32_t>> ShadowlaneImpl::ForwardedChannels() {
  std::lock_guard<std::mutex> guard(stateLock_);
  if (!forwarding_) return {};
  return {channels_.begin(), channels_.end()};
}

void ShadowlaneImpl::QueueLocal(uint32_t localChannel, PASSTHRU_MSG* msgs, uint32_t count) {
  std::shared_ptr<ControlMgr> control = control_;
  if (!control || !control->bound()) return;
  uint32_t n = count;
  control->QueueMsgs(localChannel, msgs, &n);
}

// ------------------------------------------------------------- ignition

bool ShadowlaneImpl::FollowIgnition(uint32_t pin) {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Once Close has begun, its own teardown switches the ignition off.
    if (!forwarding_) return false;
    ignitionBusy_ = true;
  }
  bool result = false;
  if (pin != 0) {
    std::shared_ptr<ControlMgr> control = control_;
    uint32_t channel = kNone;
    uint32_t pinCopy = pin;
    RESOURCE_STRUCT resources{1, 1, &pinCopy};
    const uint32_t r = control && control->bound()
                           ? control->Connect(localDevice_, ISO14230, 0, 10416, resources, &channel)
                           : ERR_DEVICE_NOT_OPEN;
    std::lock_guard<std::mutex> guard(stateLock_);
    ignitionChannel_ = r == STATUS_NOERROR ? channel : kNone;
    result = r == STATUS_NOERROR;
  } else {
    result = SwitchIgnitionOff();
  }
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    ignitionBusy_ = false;
  }
  ignitionIdle_.notify_all();
  return result;
}

bool ShadowlaneImpl::SwitchIgnitionOff() {
  uint32_t channel = kNone;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    channel = ignitionChannel_;
    ignitionChannel_ = kNone;
  }
  std::shared_ptr<ControlMgr> control = control_;
  if (channel == kNone || !control || !control->bound()) return true;
  const uint32_t r = control->Disconnect(channel);
  // A CAN channel on pins 1 and 9, opened and closed again, releases the pins.
  uint32_t pins[2] = {1, 9};
  RESOURCE_STRUCT resources{1, 2, pins};
  uint32_t t = kNone;
  if (control->Connect(localDevice_, CAN, kChannelFlags, 500000, resources, &t) == STATUS_NOERROR)
    control->Disconnect(t);
  return r == STATUS_NOERROR;
}

void ShadowlaneImpl::StopForwarding() {
  std::shared_ptr<ClientMgr> client;
  {
    std::unique_lock<std::mutex> lock(stateLock_);
    forwarding_ = false;
    client = client_;
    ignitionIdle_.wait_for(lock, kIgnitionWait, [this] { return !ignitionBusy_; });
  }
  if (client) client->SetForwarding(false);
}

// ---------------------------------------------------------------- Close

void ShadowlaneImpl::Close() {
  try {
    Teardown(true);
  } catch (...) {
  }
}

void ShadowlaneImpl::Teardown(bool talk) {
  StopForwarding();
  std::shared_ptr<ControlMgr> control = control_;
  std::shared_ptr<ClientMgr> client = client_;
  // At exit the pass-through library is already finalised: leave it be.
  const bool local = control && control->bound() && !relay::ProcessExiting();
  if (talk && local) SwitchIgnitionOff();

  std::map<uint32_t, uint32_t> channels;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    channels.swap(channels_);
    ignitionChannel_ = kNone;
  }
  if (talk) {
    for (const auto& [localChannel, remote] : channels) {
      if (local) control->Disconnect(localChannel);
      if (client) {
        pttrace::DisconnectEntry(remote);
        const uint32_t r = client->Disconnect(remote);
        pttrace::DisconnectExit(r, remote);
      }
    }
  }
  // The local VCI: no more callbacks into this library, and the device
  // closed (its receive thread ends), before the binding can go.
  const bool deviceOpen = localDevice_ != kNone;
  if (local) {
    control->RegistCallBack(nullptr);
    if (deviceOpen) control->Close(localDevice_);
  }
  localDevice_ = kNone;
  if (talk && client && remoteDevice_ != kNone) {
    pttrace::CloseEntry(remoteDevice_);
    const uint32_t r = client->Close(remoteDevice_);
    pttrace::CloseExit(r, remoteDevice_);
  }
  remoteDevice_ = kNone;

  if (client) client->TcpDisconnect();
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    client_.reset();
  }
  client.reset();
  if (control) {
    if (relay::ProcessExiting()) control->Release();  // nothing is unloaded at exit
    control->Unbind();
  }
  control_.reset();
  trace::Stop();
}

// -------------------------------------------------------------- getters

void ShadowlaneImpl::GetConnectionStatus(int32_t* status, char* address, char* user) {
  std::shared_ptr<ClientMgr> client;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    client = client_;
  }
  const int64_t last = client ? client->lastReceive() : 0;
  const int64_t silent = (platform::MonotonicTicks100ns() - last) / 10000000;
  if (!client || last == 0 || silent >= kSilenceSeconds) {
    if (status) *status = REMOTE_SOCKET_STATUS_CONN_ERR;
    relay::CopyOut(address, 32, std::string());
    relay::CopyOut(user, 64, std::string());
    return;
  }
  if (status) *status = client->status();
  std::string peerAddress, peerUser;
  client->PeerTexts(&peerAddress, &peerUser);
  relay::CopyOut(address, 32, peerAddress);
  relay::CopyOut(user, 64, peerUser);
}

uint64_t ShadowlaneImpl::GetClientSendLength() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return client_ ? client_->bytesSent() : 0;
}

uint64_t ShadowlaneImpl::GetClientReadLength() {
  std::lock_guard<std::mutex> guard(stateLock_);
  return client_ ? client_->bytesRead() : 0;
}

void ShadowlaneImpl::GetPing(uint32_t* own, uint32_t* peer) {
  std::shared_ptr<ClientMgr> client;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    client = client_;
  }
  if (own) *own = client ? client->ownPing() : 0;
  if (peer) *peer = client ? client->peerPing() : 0;
}

}  // namespace korvain::shadowlane

// ----------------------------------------------------------------- export

SHADOWLANE_API Shadowlane* CreateShadowlane(void* /*unused*/) {
  try {
    return korvain::shadowlane::ShadowlaneImpl::Instance();
  } catch (...) {
    return nullptr;
  }
}
