/*
 * Drives a remote VCI through the relay server, so that pass-thru calls on this side reach a
 * device on the far side. TcpConnect opens a ServerLink on the object's own event loop and blocks
 * until the login settles. Open then asks the relay to open the device link and waits for the
 * remote seed, which keys the frame codec. Requests are encoded under deviceLock_, queued in
 * outgoing_ and pumped onto the link by Pump on the loop thread. OnFrame and OnDeviceData, also on
 * the loop thread, store replies and received messages and wake waiters through deviceChanged_.
 * The expected call order is TcpConnect, Open, channel calls, Close, TcpDisconnect.
 */
#include "relay/shadowlane/ClientMgr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "passthru/WireMsg.h"
#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "relay/common/PeerText.h"
#include "relay/common/RelayStatus.h"
#include "relay/shadowlane/ShadowTrace.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceMessages.h"
#include "wire/DeviceRequests.h"

namespace korvain::shadowlane {

using asio::ip::tcp;
using namespace relay::shadow;
using relay::FrameView;
using relay::ServerLink;

namespace {

// The login frame is built in 128 bytes: at most 118 characters of text.
constexpr size_t kMaxLoginText = 118;
// Default for both the login wait and the reply wait, in ms, when the settings give none.
constexpr int kWaitDefaultMs = 5000;
// How long TcpDisconnect lets the frames already handed over go out.
constexpr int kDrainMs = 1000;

// The setting is clamped to at least 1 ms, so a zero or negative value still gives a short wait
// rather than none.
std::chrono::milliseconds LoginWait() {
  return std::chrono::milliseconds(
      std::max(1, platform::Settings::GetInt("RelayLoginTimeoutMs", kWaitDefaultMs)));
}

// The waits for the remote VCI's seed and for each reply.
std::chrono::milliseconds ReplyWait() {
  return std::chrono::milliseconds(
      std::max(1, platform::Settings::GetInt("ShadowlaneReplyTimeoutMs", kWaitDefaultMs)));
}

// The statuses a login passes through before it settles; WaitWhile keeps waiting only while the
// status is one of these.
bool LoginUnderWay(int32_t status) {
  return status == REMOTE_SOCKET_STATUS_NO_INIT || status == REMOTE_SOCKET_STATUS_CONN_OK ||
         status == REMOTE_SOCKET_STATUS_CONN_RET;
}

// Reads a little-endian word only when all four bytes lie inside the frame; for example a 6-byte
// frame with offset 4 needs 8 bytes and yields the fallback.
uint32_t U32At(const std::vector<uint8_t>& f, size_t offset, uint32_t fallback) {
  return offset + 4 <= f.size() ? wire::ReadLE32(f.data() + offset) : fallback;
}

}  // namespace

// delivery_ holds kDeliveryMsgs messages, and deliveryBuffers_ is one block that Forward slices
// into kDeliveryBufferSize bytes per message.
ClientMgr::ClientMgr(ClientHost& host)
    : host_(host),
      delivery_(kDeliveryMsgs),
      deliveryBuffers_(static_cast<size_t>(kDeliveryMsgs) * kDeliveryBufferSize) {}

// Stops the loop before the members its handlers use are destroyed.
ClientMgr::~ClientMgr() { TcpDisconnect(); }

// Returns a copy taken under linkLock_, so a caller keeps the link alive while TcpConnect replaces
// link_.
std::shared_ptr<ServerLink> ClientMgr::Link() const {
  std::lock_guard<std::mutex> guard(linkLock_);
  return link_;
}

// ------------------------------------------------------------ relay link

int32_t ClientMgr::TcpConnect(const char* serverIp, const char* sn, const char* user,
                              uint32_t key) {
  // Kept for OnSeeded, which rebuilds the login text on the loop thread.
  sn_ = sn;
  user_ = user;
  key_ = key;
  // The verification code is never logged.
  trace::Log("%s, connect server, ip=%s, sn=%s, username=%s", "ClientMgr::TcpConnect", serverIp, sn,
             user);
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(serverIp, ec);
  if (ec) {
    trace::Log("%s, invalided ip=%s", "ClientMgr::TcpConnect", serverIp);
    return REMOTE_SOCKET_STATUS_CONN_ERR;
  }
  // A 120-byte buffer lets snprintf report any text over 118 characters; such a text is refused
  // here, before connecting, so the copy built in OnSeeded is never cut.
  char login[kMaxLoginText + 2];
  const int length = std::snprintf(login, sizeof(login),
                                   "ctrl,SN=%s,UserName=%s,key=%u,Shadowlane=1", sn, user, key);
  if (length < 0 || static_cast<size_t>(length) > kMaxLoginText) {
    trace::Log("%s, login text longer than %zu characters", "ClientMgr::TcpConnect", kMaxLoginText);
    return REMOTE_SOCKET_STATUS_CONN_ERR;
  }

  // The handlers capture this and run on the loop thread, so the object must outlive the loop; the
  // destructor's TcpDisconnect stops it.
  ServerLink::Handlers handlers;
  handlers.connected = [this] { SetStatus(REMOTE_SOCKET_STATUS_CONN_OK); };
  handlers.connectFailed = [this](const asio::error_code& error) {
    trace::Log("%s, connect service error, error code=%d, error message=%s", "ClientMgr::SerConn",
               error.value(), error.message().c_str());
    SetStatus(REMOTE_SOCKET_STATUS_CONN_ERR);
  };
  handlers.seeded = [this] { OnSeeded(); };
  handlers.frame = [this](const FrameView& frame) { OnFrame(frame); };
  handlers.lost = [this](ServerLink::Loss why) { OnLost(why); };
  auto link = ServerLink::Create(loop_.context(), std::move(handlers));
  {
    std::lock_guard<std::mutex> guard(linkLock_);
    link_ = link;
  }
  // NO_INIT is set before connecting so that the wait below sees a login under way.
  link->SetStatus(REMOTE_SOCKET_STATUS_NO_INIT);
  link->Connect(tcp::endpoint(address, relay::RelayServerPort()));
  if (!loop_.Start()) {
    trace::Log("%s, network thread did not start", "ClientMgr::TcpConnect");
    return REMOTE_SOCKET_STATUS_NO_INIT;
  }

  // Returns whatever status holds when it leaves the login statuses or the wait ends; any result
  // but NOERROR, including a login still under way, closes the link and stops the loop.
  const int32_t status = link->WaitWhile(LoginUnderWay, LoginWait());
  if (status != REMOTE_STATUS_NOERROR) {
    loop_.Run([link] { link->Close(); });
    loop_.Stop();
  }
  trace::Log("%s, status=%s", "ClientMgr::TcpConnect", StatusName(status));
  trace::Log("%s", "");
  return status;
}

// Clearing forwarding_ first keeps new Forward passes from reading. The drain polls on the loop
// thread every 2 ms for up to kDrainMs, and stops early if Run fails because the loop is no longer
// running. The final notify wakes Open and AwaitReply so they see the link down.
void ClientMgr::TcpDisconnect() {
  forwarding_ = false;
  std::shared_ptr<ServerLink> link = Link();
  if (link) {
    // The close frames just handed over go out first, for a bounded time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    for (;;) {
      bool drained = true;
      if (!loop_.Run([&] {
            std::lock_guard<std::mutex> guard(outgoingLock_);
            drained = !link->open() || (outgoing_.empty() && link->queued() == 0);
          }))
        break;
      if (drained || std::chrono::steady_clock::now() > end) break;
      platform::SleepMs(2);
    }
    loop_.Run([link] { link->Close(); });
  }
  loop_.Stop();
  std::lock_guard<std::mutex> guard(deviceLock_);
  deviceChanged_.notify_all();
}

// The notify is made under deviceLock_, so a waiter in Open or AwaitReply cannot miss a status
// change between its check and its wait.
void ClientMgr::SetStatus(int32_t status) {
  if (auto link = Link()) link->SetStatus(status);
  std::lock_guard<std::mutex> guard(deviceLock_);
  deviceChanged_.notify_all();
}

// The server's seed has arrived. The login text was checked for length in TcpConnect, so this copy
// fits.
void ClientMgr::OnSeeded() {
  SetStatus(REMOTE_SOCKET_STATUS_CONN_RET);
  char login[kMaxLoginText + 2];
  std::snprintf(login, sizeof(login), "ctrl,SN=%s,UserName=%s,key=%u,Shadowlane=1", sn_.c_str(),
                user_.c_str(), key_);
  link_->SendLogin(login, true);
}

// Every kind of loss sets DISCONN, which wakes any request that is waiting; the switch only picks
// the log words.
void ClientMgr::OnLost(ServerLink::Loss why) {
  SetStatus(REMOTE_SOCKET_STATUS_DISCONN);
  switch (why) {
    case ServerLink::Loss::ReadFailed:
      trace::Log("%s, service read error, error code=%d, error message=%s", "ClientMgr::SerRead",
                 -1, "read failed or end of stream");
      break;
    case ServerLink::Loss::BadFrame:
      trace::Log("%s, crc check failed", "ClientMgr::SerRead");
      break;
    case ServerLink::Loss::WriteFailed:
    case ServerLink::Loss::Overflow:
      trace::Log("%s, service write error, error code=%d, error message=%s", "ClientMgr::SerWrite",
                 -1,
                 why == ServerLink::Loss::Overflow ? "write queue over its bound" : "write failed");
      break;
  }
}

void ClientMgr::OnFrame(const FrameView& frame) {
  if (!frame.hasMinimumLength()) return;
  switch (frame.type()) {
    case relay::RELAY_MSG_LOGIN: {
      relay::ControllerLoginAnswer answer;
      if (!relay::ReadControllerLoginAnswer(frame, answer)) return;
      // Code 0 stores the peer texts before the status becomes NOERROR, so a caller woken by that
      // status reads them filled; 1 means the peer was not found, 2 a wrong key, and anything else
      // reads as a disconnect.
      if (answer.code == 0) {
        {
          std::lock_guard<std::mutex> guard(peerLock_);
          peerUser_ = answer.user;
          peerAddress_ = answer.address;
        }
        SetStatus(REMOTE_STATUS_NOERROR);
      } else if (answer.code == 1) {
        SetStatus(REMOTE_SOCKET_STATUS_NO_FIND);
      } else if (answer.code == 2) {
        SetStatus(REMOTE_SOCKET_STATUS_ERR_KEY);
      } else {
        SetStatus(REMOTE_SOCKET_STATUS_DISCONN);
      }
      return;
    }
    case relay::RELAY_MSG_PING:
      // The frame echoes our microsecond stamp at offset 5; for example, sent at 1,000,000 and
      // back at 1,045,000 gives 45 ms.
      ownPing_ = static_cast<uint32_t>((relay::UnixMicros() - frame.u64At(5)) / 1000);
      return;
    case relay::RELAY_MSG_PEER_GONE:
      SetStatus(REMOTE_SOCKET_STATUS_NO_FIND);
      return;
    case relay::RELAY_MSG_TCP_DATA:
      // Only data from the VCI address and port feeds the device stream.
      if (frame.address() == relay::kVciAddress && frame.port() == relay::kVciPort) {
        OnDeviceData(frame.data(), frame.dataLength());
      }
      return;
    case relay::RELAY_MSG_PEER_PING: {
      peerPing_ = frame.u32At(5);
      // A ping whose predecessor has not left yet is skipped, and so is its
      // pin question: a peer that pings faster than we write queues nothing.
      if (!link_->SendPing(relay::UnixMicros())) return;
      // A pin of 0 means no voltage question is asked.
      const uint32_t pin = ignitionPin_;
      if (pin != 0) SendPinVoltageRequest(pin);
      return;
    }
    default:
      return;  // 2, 4, 16, 17, 18, 20, 22 and unknown types are skipped
  }
}

// --------------------------------------------------------- device frames

bool ClientMgr::SendRequestLocked(uint32_t command, const std::vector<uint8_t>& body, bool awaited,
                                  uint32_t msgs) {
  // The caller holds deviceLock_. After one missed reply, every request fails until Open resets
  // replyMissed_. Each frame takes the next msgId_ whether or not it is awaited.
  if (!deviceOpen_ || streamFailed_ || replyMissed_) return false;
  if (frame::kHeadSize + body.size() > frame::kMaxFrameLength) return false;
  std::vector<uint8_t> bytes = frame::BuildFrame(command, msgId_++, body);
  codec_.Encode(bytes.data(), bytes.size());
  if (awaited) {
    awaiting_ = true;
    awaitedCommand_ = command;
    replyStored_ = false;
    storedReply_.clear();
  }
  PostFrame(relay::RELAY_MSG_TCP_DATA, std::move(bytes), msgs);
  return true;
}

// Only frames with msgs above 0 count towards outgoingMsgBytes_ and can be dropped. pumpPosted_
// keeps at most one Pump posted at a time.
void ClientMgr::PostFrame(uint8_t type, std::vector<uint8_t> data, uint32_t msgs) {
  bool post = false;
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> guard(outgoingLock_);
    if (msgs > 0) outgoingMsgBytes_ += data.size();
    outgoing_.push_back(Outgoing{type, std::move(data), msgs});
    // The oldest local messages go first when the link is behind; requests
    // and their order stay.
    for (auto it = outgoing_.begin();
         outgoingMsgBytes_ > kMaxWaitingMsgBytes && it != outgoing_.end();) {
      if (it->msgs == 0) {
        ++it;
        continue;
      }
      outgoingMsgBytes_ -= it->data.size();
      dropped += it->msgs;
      it = outgoing_.erase(it);
    }
    post = !pumpPosted_;
    pumpPosted_ = true;
  }
  // Logs only when the drop count was zero before this call.
  if (dropped > 0 && droppedLocal_.fetch_add(dropped) == 0) {
    trace::Log("%s, relay link behind, local messages dropped", "ClientMgr::QueueMsgs");
  }
  if (post) asio::post(loop_.context(), [this] { Pump(); });
}

// Runs on the loop thread and hands frames to the link one at a time. When the link is congested
// it stops and resumes through WhenDrained. A Pump posted meanwhile by PostFrame sees pumpWaiting_
// and returns at once.
void ClientMgr::Pump() {
  std::shared_ptr<ServerLink> link = Link();
  for (;;) {
    Outgoing next;
    {
      std::lock_guard<std::mutex> guard(outgoingLock_);
      if (outgoing_.empty() || pumpWaiting_) {
        pumpPosted_ = false;
        return;
      }
      if (link && link->open() && link->Congested()) {
        pumpWaiting_ = true;  // held until the link has drained
        pumpPosted_ = false;
      } else {
        next = std::move(outgoing_.front());
        outgoing_.pop_front();
        if (next.msgs > 0) outgoingMsgBytes_ -= next.data.size();
      }
    }
    if (pumpWaiting_) {
      link->WhenDrained([this] {
        {
          std::lock_guard<std::mutex> guard(outgoingLock_);
          pumpWaiting_ = false;
        }
        Pump();
      });
      return;
    }
    // With no link the frame is taken off the queue and discarded.
    if (link) {
      link->SendAddressFrame(next.type, relay::kVciAddress, relay::kVciPort, next.data.data(),
                             next.data.size());
    }
  }
}

// wait_for releases deviceLock_ while waiting, which lets OnDeviceData store the reply. awaiting_
// is cleared in every case, so a late reply is not stored. A timeout with the link still up sets
// replyMissed_, which blocks further requests until Open.
uint32_t ClientMgr::AwaitReply(std::unique_lock<std::mutex>& lock, const char* name, uint32_t* id) {
  std::shared_ptr<ServerLink> link = Link();
  auto linkDown = [&] { return !link || link->status() != REMOTE_STATUS_NOERROR; };
  const bool done = deviceChanged_.wait_for(
      lock, ReplyWait(), [&] { return replyStored_ || streamFailed_ || linkDown(); });
  awaiting_ = false;
  if (!done || !replyStored_) {
    if (linkDown()) {
      trace::Log("%s, status=%s", name,
                 StatusName(link ? link->status() : REMOTE_SOCKET_STATUS_CONN_ERR));
    } else if (!done) {
      replyMissed_ = true;
      trace::Log("%s, no reply in time", name);
    }
    return ERR_DEVICE_NOT_CONNECTED;
  }
  replyStored_ = false;
  // A reply too short to hold a result reads as ERR_FAILED; a successful reply asked for an id
  // must also carry 4 data bytes.
  const uint32_t result = U32At(storedReply_, frame::kOffResult, ERR_FAILED);
  if (id && result == STATUS_NOERROR) {
    if (storedReply_.size() < frame::kOffReplyData + 4) return ERR_FAILED;
    *id = wire::ReadLE32(storedReply_.data() + frame::kOffReplyData);
  }
  storedReply_.clear();
  return result;
}

// requestLock_ allows one awaited request at a time, since there is a single awaitedCommand_ and
// stored reply; it is always taken before deviceLock_.
uint32_t ClientMgr::Exchange(uint32_t command, const std::vector<uint8_t>& body, const char* name,
                             uint32_t* id) {
  std::lock_guard<std::mutex> one(requestLock_);
  std::unique_lock<std::mutex> lock(deviceLock_);
  if (!SendRequestLocked(command, body, true)) return ERR_DEVICE_NOT_CONNECTED;
  return AwaitReply(lock, name, id);
}

// Resets the device state and asks the relay to open the TCP link to the VCI. It then waits for
// OnDeviceData to collect the seed. Only after that are the codec keyed, msgId_ restarted and
// channels cleared. The device id is always 1.
uint32_t ClientMgr::Open(uint32_t* deviceId) {
  std::shared_ptr<ServerLink> link = Link();
  {
    std::lock_guard<std::mutex> guard(deviceLock_);
    deviceOpen_ = false;
    seeded_ = false;
    seed_ = frame::SeedCollector();
    stream_ = std::make_unique<frame::FrameStream>(frame::kMaxFrameLength);
    streamFailed_ = false;
    replyMissed_ = false;
  }
  PostFrame(relay::RELAY_MSG_TCP_OPEN, {});
  std::unique_lock<std::mutex> lock(deviceLock_);
  auto linkDown = [&] { return !link || link->status() != REMOTE_STATUS_NOERROR; };
  deviceChanged_.wait_for(lock, ReplyWait(), [&] { return seeded_ || linkDown(); });
  if (!seeded_) {
    if (linkDown()) {
      trace::Log("%s, status=%s", "ClientMgr::Open",
                 StatusName(link ? link->status() : REMOTE_SOCKET_STATUS_CONN_ERR));
    } else {
      trace::Log("%s, no seed from the remote VCI", "ClientMgr::Open");
    }
    return ERR_DEVICE_NOT_CONNECTED;
  }
  trace::Log("crc=0x%X", seed_.Seed());
  codec_.RandomArray(seed_.Seed());
  msgId_ = 0;
  awaiting_ = false;
  replyStored_ = false;
  storedReply_.clear();
  channels_.clear();
  ignitionOn_ = false;
  deviceOpen_ = true;
  if (deviceId) *deviceId = 1;
  return STATUS_NOERROR;
}

// Only id 1 exists. The close command is not awaited, and the result is success even when the
// device was already unusable.
uint32_t ClientMgr::Close(uint32_t deviceId) {
  if (deviceId != 1) return ERR_INVALID_DEVICE_ID;
  std::lock_guard<std::mutex> guard(deviceLock_);
  SendRequestLocked(frame::CMD_CLOSE, {}, false);
  PostFrame(relay::RELAY_MSG_TCP_CLOSE, {});
  deviceOpen_ = false;
  awaiting_ = false;
  replyStored_ = false;
  storedReply_.clear();
  channels_.clear();
  return STATUS_NOERROR;
}

// On success the channel is registered, so OnDeviceData starts queueing its received messages.
uint32_t ClientMgr::Connect(uint32_t protocolId, uint32_t baudRate, uint32_t pinCount,
                            const uint32_t* pins, uint32_t* channelId) {
  if (uint32_t c = passthru::CheckConnect(protocolId, pinCount, pins, channelId)) return c;
  // The remote channel is always opened with these flags.
  const auto body = wire::EncodeRequest(
      wire::ConnectRequest{protocolId, kChannelFlags, baudRate, {pins, pins + pinCount}});
  uint32_t id = 0;
  const uint32_t result = Exchange(frame::CMD_CONNECT, body, "ClientMgr::Connect", &id);
  if (result == STATUS_NOERROR) {
    *channelId = id;
    std::lock_guard<std::mutex> guard(deviceLock_);
    channels_[id];
  }
  return result;
}

// The channel is forgotten before the request, so no more messages queue for it whatever the reply
// says.
uint32_t ClientMgr::Disconnect(uint32_t channelId) {
  {
    std::lock_guard<std::mutex> guard(deviceLock_);
    channels_.erase(channelId);
  }
  return Exchange(frame::CMD_DISCONNECT, wire::EncodeRequest(wire::ChannelRequest{channelId}),
                  "ClientMgr::Disconnect");
}

uint32_t ClientMgr::StartMsgFilter(uint32_t channelId, const PASSTHRU_MSG& mask,
                                   const PASSTHRU_MSG& pattern, uint32_t* filterId) {
  if (uint32_t c = passthru::CheckFilter(&mask, &pattern, filterId)) return c;
  const auto body = wire::EncodeRequest(
      wire::FilterRequest{channelId, PASS_FILTER, passthru::MsgOf(mask), passthru::MsgOf(pattern)});
  return Exchange(frame::CMD_START_FILTER, body, "ClientMgr::StartMsgFilter", filterId);
}

uint32_t ClientMgr::Ioctl_SET_CONFIG(uint32_t channelId, const SCONFIG_LIST& list) {
  if (uint32_t c = passthru::CheckConfig(&list)) return c;
  const auto body = wire::EncodeRequest(wire::IoctlRequest<wire::ConfigListRequest>{
      channelId, SET_CONFIG, {passthru::PairsOf(list)}});
  return Exchange(frame::CMD_IOCTL, body, "ClientMgr::Ioctl_SET_CONFIG");
}

// Not awaited. count is passed as msgs, so under backlog this frame is one that PostFrame may
// drop. A count of 0 succeeds without sending.
uint32_t ClientMgr::QueueMsgs(uint32_t channelId, const PASSTHRU_MSG* msgs, uint32_t count) {
  if (count == 0) return STATUS_NOERROR;
  if (uint32_t c = passthru::CheckQueuedMsgs(msgs, count)) return c;
  const auto body =
      wire::EncodeRequest(wire::QueueMsgsRequest{channelId, passthru::MsgsOf(msgs, count)});
  std::lock_guard<std::mutex> guard(deviceLock_);
  return SendRequestLocked(frame::CMD_QUEUE_MSGS, body, false, count) ? STATUS_NOERROR
                                                                      : ERR_DEVICE_NOT_CONNECTED;
}

// A message larger than its caller's buffer is dropped and counted, not delivered, and the loop
// goes on. For example, with *count 4 and two queued messages of which one is too large, one moves
// and *count becomes 1. Moving none gives ERR_BUFFER_EMPTY; a link not in NOERROR gives -2.
int32_t ClientMgr::ReadMsgs(uint32_t channelId, PASSTHRU_MSG* msgs, uint32_t* count) {
  std::lock_guard<std::mutex> guard(deviceLock_);
  auto it = channels_.find(channelId);
  if (it == channels_.end()) return ERR_INVALID_CHANNEL_ID;
  if (status() != REMOTE_STATUS_NOERROR) return -2;
  if (!msgs || !count) return ERR_NULL_PARAMETER;
  Channel& channel = it->second;
  uint32_t moved = 0;
  while (moved < *count && !channel.queue.empty()) {
    QueuedMsg& m = channel.queue.front();
    PASSTHRU_MSG& out = msgs[moved];
    const uint32_t length = static_cast<uint32_t>(m.data.size());
    if (!out.DataBuffer || length > out.DataBufferSize) {
      ++dropped_;  // never cut, never written past the buffer
    } else {
      out.ProtocolID = m.ProtocolID;
      out.MsgHandle = m.MsgHandle;
      out.RxStatus = m.RxStatus;
      out.TxFlags = m.TxFlags;
      out.Timestamp = m.Timestamp;
      out.DataLength = length;
      out.ExtraDataIndex = passthru::DeliveredExtraDataIndex(m.ProtocolID, m.RxStatus, length);
      if (length) std::memcpy(out.DataBuffer, m.data.data(), length);
      ++moved;
    }
    channel.bytes -= m.data.size();
    channel.queue.pop_front();
  }
  *count = moved;
  return moved == 0 ? static_cast<int32_t>(ERR_BUFFER_EMPTY) : 0;
}

// Runs on the loop thread. Until the seed is complete, bytes feed the seed collector. Bytes behind
// the seed are kept only when the device is already open; otherwise they are lost, since the codec
// is keyed in Open.
void ClientMgr::OnDeviceData(const uint8_t* data, size_t length) {
  Ignition ignition = Ignition::None;
  bool received = false;
  {
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!stream_ || streamFailed_) return;
    if (!seeded_) {
      // The remote VCI's seed comes first; bytes behind it are frames.
      if (!seed_.Feed(data, length)) return;
      seeded_ = true;
      deviceChanged_.notify_all();
      const std::vector<uint8_t> rest = seed_.TakeRest();
      if (rest.empty() || !deviceOpen_) return;
      stream_->Append(rest.data(), rest.size());
    } else {
      stream_->Append(data, length);
    }
    if (!deviceOpen_) return;  // the codec is set by Open
    std::vector<uint8_t> f;
    for (;;) {
      const frame::FrameStream::Result result = stream_->Next(codec_, f);
      if (result == frame::FrameStream::Result::NeedMore) break;
      if (result != frame::FrameStream::Result::Frame) {
        // No resynchronisation: the device link is broken for good.
        streamFailed_ = true;
        trace::Log("decode failed!");
        deviceChanged_.notify_all();
        break;
      }
      const uint32_t command = wire::ReadLE32(f.data() + frame::kOffCommand);
      if (command == frame::CMD_RX_MSGS) {
        wire::ForEachRxRecord(
            f.data() + frame::kHeadSize, f.size() - frame::kHeadSize,
            [&](const wire::RxRecordView& r) {
              auto it = channels_.find(r.channel);
              if (it == channels_.end()) return;  // not a channel of ours
              Channel& channel = it->second;
              QueuedMsg m{r.protocol,  r.msgHandle,
                          r.rxStatus,  r.protocol == FD_CAN ? PASSTHRU_FD_CAN_TXFLAGS : 0u,
                          r.timestamp, std::vector<uint8_t>(r.data, r.data + r.dataLength)};
              channel.bytes += m.data.size();
              channel.queue.push_back(std::move(m));
              // Per-channel bounds: the oldest messages are dropped until the queue is within both
              // the count and the byte limit.
              while (channel.queue.size() > kMaxQueuedMsgs || channel.bytes > kMaxQueuedBytes) {
                channel.bytes -= channel.queue.front().data.size();
                channel.queue.pop_front();
                ++dropped_;
              }
              received = true;
            });
      } else if (command == frame::CMD_READ_PIN_VOLTAGE) {
        // Needs a successful result and at least 28 bytes. A reading above 1000 counts as on, and
        // only a change of state is reported to the host.
        if (U32At(f, frame::kOffResult, 1) != STATUS_NOERROR || f.size() < 28) continue;
        const bool on = wire::ReadLE32(f.data() + frame::kOffReplyData) > 1000;
        if (on && !ignitionOn_) ignition = Ignition::On;
        if (!on && ignitionOn_) ignition = Ignition::Off;
        ignitionOn_ = on;
      } else if (awaiting_ && !replyStored_ && command == awaitedCommand_) {
        // Only the reply to the request that waits: a reply to a request
        // nobody waits for (queued messages) is never taken for another.
        storedReply_ = std::move(f);
        f = std::vector<uint8_t>();
        replyStored_ = true;
        deviceChanged_.notify_all();
      }
    }
  }
  // The host is called with no lock of ours held.
  if (ignition == Ignition::On) host_.IgnitionOn(ignitionPin_);
  if (ignition == Ignition::Off) host_.IgnitionOff();
  if (received) ScheduleForward();
}

void ClientMgr::SendPinVoltageRequest(uint32_t pin) {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!deviceOpen_ || streamFailed_) return;
    bytes = frame::BuildFrame(frame::CMD_READ_PIN_VOLTAGE, msgId_++,
                              wire::EncodeRequest(wire::ValueRequest{pin}));
    codec_.Encode(bytes.data(), bytes.size());
  }
  link_->SendAddressFrame(relay::RELAY_MSG_TCP_DATA, relay::kVciAddress, relay::kVciPort,
                          bytes.data(), bytes.size());
}

// ------------------------------------------------------------ forwarding

void ClientMgr::SetForwarding(bool on) {
  // Turning forwarding on posts a pass, so messages already queued are moved without waiting for
  // new data.
  forwarding_ = on;
  if (on) asio::post(loop_.context(), [this] { ScheduleForward(); });
}

// Collapses many reads into one pending Forward; the flag is set and cleared only by work on the
// loop thread.
void ClientMgr::ScheduleForward() {
  // Once per batch of reads: the forward runs after the read in progress.
  if (forwardPosted_ || !forwarding_) return;
  forwardPosted_ = true;
  asio::post(loop_.context(), [this] {
    forwardPosted_ = false;
    Forward();
  });
}

// For each local and remote pair it reads batches of up to kDeliveryMsgs until ReadMsgs returns
// nonzero (empty queue, unknown channel or link down). Each batch resets the messages to point at
// their own slices of deliveryBuffers_.
void ClientMgr::Forward() {
  if (!forwarding_) return;
  for (const auto& [local, remote] : host_.ForwardedChannels()) {
    for (;;) {
      for (uint32_t i = 0; i < kDeliveryMsgs; ++i) {
        delivery_[i] = PASSTHRU_MSG{};
        delivery_[i].DataBuffer =
            deliveryBuffers_.data() + static_cast<size_t>(i) * kDeliveryBufferSize;
        delivery_[i].DataBufferSize = kDeliveryBufferSize;
      }
      uint32_t count = kDeliveryMsgs;
      if (ReadMsgs(remote, delivery_.data(), &count) != 0) break;
      host_.QueueLocal(local, delivery_.data(), count);
    }
  }
}

// -------------------------------------------------------------- getters

int32_t ClientMgr::status() const {
  // Before any link exists the status reads as a connection error.
  std::shared_ptr<ServerLink> link = Link();
  return link ? link->status() : REMOTE_SOCKET_STATUS_CONN_ERR;
}

// Like the two counters below, this reads 0 while no link exists.
int64_t ClientMgr::lastReceive() const {
  std::shared_ptr<ServerLink> link = Link();
  return link ? link->lastReceive() : 0;
}

uint64_t ClientMgr::bytesSent() const {
  std::shared_ptr<ServerLink> link = Link();
  return link ? link->bytesSent() : 0;
}

uint64_t ClientMgr::bytesRead() const {
  std::shared_ptr<ServerLink> link = Link();
  return link ? link->bytesRead() : 0;
}

// Copies under peerLock_, because OnFrame writes these texts on the loop thread; a null pointer is
// skipped.
void ClientMgr::PeerTexts(std::string* address, std::string* user) const {
  std::lock_guard<std::mutex> guard(peerLock_);
  if (address) *address = peerAddress_;
  if (user) *user = peerUser_;
}

}  // namespace korvain::shadowlane
