// The relay side of Shadowlane: one link to the relay server, logged in as
// the controlling side of a remote VCI, and the J2534 client of that VCI,
// whose device frames travel inside relay frames of types 17, 18 and 19
// addressed to 169.254.100.1:38881.
//
// Threads: the requests run on the caller's thread and wait for their reply
// without holding any lock the other threads take; QueueMsgs also runs on
// the pass-through library's receive thread.  Everything that touches the
// socket runs on the link's event loop (requests are handed to it in call
// order), where received frames are taken apart, remote messages are moved
// to the local channels and the ignition is followed through the host.  No
// lock of this object is held while the host is called.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "passthru/J2534.h"
#include "relay/common/EventLoop.h"
#include "relay/common/ServerLink.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"

namespace korvain::shadowlane {

// What the ClientMgr asks of the object that owns it.  Called on the event
// loop's thread, with no lock of the ClientMgr held.
class ClientHost {
 public:
  // (local channel, remote channel) pairs in local order while forwarding
  // is on; nothing while it is off.
  virtual std::vector<std::pair<uint32_t, uint32_t>> ForwardedChannels() = 0;
  // Queues messages on a local channel.
  virtual void QueueLocal(uint32_t localChannel, PASSTHRU_MSG* msgs, uint32_t count) = 0;
  // The remote pin voltage rose above 1000 mV / fell back.
  virtual void IgnitionOn(uint32_t pin) = 0;
  virtual void IgnitionOff() = 0;

 protected:
  ~ClientHost() = default;
};

class ClientMgr {
 public:
  // Messages kept per remote channel until they are read; the oldest go.
  static constexpr size_t kMaxQueuedMsgs = 8192;
  static constexpr size_t kMaxQueuedBytes = 16u << 20;
  // Bytes of local messages waiting for the relay link; past this the
  // oldest waiting messages are dropped (a CAN bus faster than the uplink).
  static constexpr size_t kMaxWaitingMsgBytes = 1u << 20;
  // Flags of every channel Shadowlane opens, on either side; a remote
  // channel is always opened with them.
  static constexpr uint32_t kChannelFlags = 0x800900;
  // Messages moved to a local channel per call, and their buffer size.
  static constexpr uint32_t kDeliveryMsgs = 100;
  static constexpr uint32_t kDeliveryBufferSize = 1024;

  explicit ClientMgr(ClientHost& host);
  ~ClientMgr();
  ClientMgr(const ClientMgr&) = delete;
  ClientMgr& operator=(const ClientMgr&) = delete;

  // --- relay link
  // Connects and logs in; returns when the login has an outcome or after the
  // login wait.  A status of korvain::relay::shadow.
  int32_t TcpConnect(const char* serverIp, const char* sn, const char* user, uint32_t key);
  // Lets queued frames go out (briefly), closes the link, stops the loop.
  void TcpDisconnect();

  // --- the remote VCI; J2534 statuses
  uint32_t Open(uint32_t* deviceId);
  uint32_t Close(uint32_t deviceId);
  uint32_t Connect(uint32_t protocolId, uint32_t baudRate, uint32_t pinCount, const uint32_t* pins,
                   uint32_t* channelId);
  uint32_t Disconnect(uint32_t channelId);
  uint32_t StartMsgFilter(uint32_t channelId, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                          uint32_t* filterId);
  uint32_t Ioctl_SET_CONFIG(uint32_t channelId, const SCONFIG_LIST& list);
  // Sends without waiting for the reply.
  uint32_t QueueMsgs(uint32_t channelId, const PASSTHRU_MSG* msgs, uint32_t count);
  // Moves up to *count queued messages of a remote channel into `msgs`
  // (each buffer DataBufferSize bytes; a longer message is dropped, never
  // cut or written past the buffer).  0, 2 (no such channel), 16 (nothing
  // queued) or -2 (not logged in).
  int32_t ReadMsgs(uint32_t channelId, PASSTHRU_MSG* msgs, uint32_t* count);

  void SetIgnitionPin(uint32_t pin) { ignitionPin_ = pin; }
  // Starts (true) or ends remote-to-local forwarding.
  void SetForwarding(bool on);

  // --- any thread
  int32_t status() const;
  // Monotonic time (100-ns units) of the last received bytes; 0 before any.
  int64_t lastReceive() const;
  uint64_t bytesSent() const;
  uint64_t bytesRead() const;
  uint32_t ownPing() const { return ownPing_.load(); }
  uint32_t peerPing() const { return peerPing_.load(); }
  void PeerTexts(std::string* address, std::string* user) const;
  // Remote messages dropped (queue bounds, oversized for the delivery).
  uint64_t droppedMsgs() const { return dropped_.load(); }
  // Local messages dropped because the relay link was behind.
  uint64_t droppedLocalMsgs() const { return droppedLocal_.load(); }

 private:
  struct QueuedMsg {
    uint32_t ProtocolID, MsgHandle, RxStatus, TxFlags, Timestamp;
    std::vector<uint8_t> data;
  };
  struct Channel {
    std::deque<QueuedMsg> queue;
    size_t bytes = 0;
  };
  enum class Ignition { None, On, Off };

  // Loop thread.
  void SetStatus(int32_t status);
  void OnSeeded();
  void OnFrame(const relay::FrameView& frame);
  void OnLost(relay::ServerLink::Loss why);
  void OnDeviceData(const uint8_t* data, size_t length);
  void ScheduleForward();
  void Forward();
  void SendPinVoltageRequest(uint32_t pin);

  // Builds, encodes and hands a request to the loop; `awaited` marks the
  // reply slot for its command first.  False when the device link is not
  // usable.  Caller holds deviceLock_.
  bool SendRequestLocked(uint32_t command, const std::vector<uint8_t>& body, bool awaited,
                         uint32_t msgs = 0);
  // Waits for the reply of the request just sent; its result and, with
  // `id`, the identifier at offset 24.
  uint32_t AwaitReply(std::unique_lock<std::mutex>& lock, const char* name, uint32_t* id);
  // Sends an awaited request and waits for its reply.
  uint32_t Exchange(uint32_t command, const std::vector<uint8_t>& body, const char* name,
                    uint32_t* id = nullptr);
  // Hands a frame for the remote VCI to the loop, in call order; `msgs` > 0
  // marks local messages, which may be dropped while the link is behind.
  void PostFrame(uint8_t type, std::vector<uint8_t> data, uint32_t msgs = 0);
  // Loop thread: sends waiting frames while the link takes them.
  void Pump();
  std::shared_ptr<relay::ServerLink> Link() const;

  ClientHost& host_;
  relay::EventLoop loop_;
  mutable std::mutex linkLock_;  // link_ itself (read by the getters)
  std::shared_ptr<relay::ServerLink> link_;
  std::string sn_, user_;
  uint32_t key_ = 0;

  mutable std::mutex peerLock_;
  std::string peerAddress_, peerUser_;
  std::atomic<uint32_t> ownPing_{0};
  std::atomic<uint32_t> peerPing_{0};
  std::atomic<uint32_t> ignitionPin_{0};
  std::atomic<bool> forwarding_{false};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> droppedLocal_{0};
  // Frames for the remote VCI on their way to the link, oldest first.
  struct Outgoing {
    uint8_t type = 0;
    std::vector<uint8_t> data;
    uint32_t msgs = 0;  // local messages in it; 0: a request, never dropped
  };
  std::mutex outgoingLock_;
  std::deque<Outgoing> outgoing_;
  size_t outgoingMsgBytes_ = 0;
  bool pumpPosted_ = false;
  bool pumpWaiting_ = false;    // loop thread: a WhenDrained is pending
  bool forwardPosted_ = false;  // loop thread
  std::vector<PASSTHRU_MSG> delivery_;
  std::vector<uint8_t> deliveryBuffers_;

  // The device link; deviceLock_ guards everything below, deviceChanged_
  // wakes the waits for the seed and for replies.
  std::mutex requestLock_;  // one awaited request at a time
  mutable std::mutex deviceLock_;
  std::condition_variable deviceChanged_;
  frame::FrameCodec codec_;
  frame::SeedCollector seed_;
  bool seeded_ = false;
  std::unique_ptr<frame::FrameStream> stream_;
  bool streamFailed_ = false;
  bool deviceOpen_ = false;
  // A reply that never came breaks the device link until the next Open, so
  // a late reply can never answer a later request.
  bool replyMissed_ = false;
  uint32_t msgId_ = 0;
  bool awaiting_ = false;
  uint32_t awaitedCommand_ = 0;
  std::vector<uint8_t> storedReply_;
  bool replyStored_ = false;
  std::map<uint32_t, Channel> channels_;
  bool ignitionOn_ = false;
};

}  // namespace korvain::shadowlane
