// The library's single device object: the link to the VCI (open, close, the
// receive thread, the poll `StateMachine`, the request exchange), the channel
// list with its receive queues, callback delivery and select, and the
// channel, message and ioctl requests built on the exchange.
//
// Threads and locks:
// - One thread at a time reads the socket: the holder of the reader token.
//   While nobody else wants it, the receive thread holds it: it sleeps in
//   the kernel until bytes or the wake-up eventfd (written by close, unload
//   and a link failure) arrive, drains the socket until it would block,
//   splits frames, hands each reply to the request waiting for it and queues
//   received records; then it delivers them through the callback with the
//   device lock held.
// - A caller whose request is the only one in flight, while the receive
//   thread sleeps (so no delivery is pending), takes the token: it sends its
//   request and reads the socket itself until its reply is in, taking every
//   frame exactly as the receive thread would (received messages reach the
//   queues and the callback, on this caller's thread), then hands the token
//   back.  Its round trip wakes no other thread of this library.  The
//   receive thread's interest in the socket is switched off meanwhile, so
//   it is not woken by the bytes the caller reads.
// - A request made from inside the callback runs on the token holder's
//   thread and reads the socket itself until its own reply is there.
// - Other requests join one queue and are served in arrival order, one on
//   the wire at a time (the VCI answers one request after the other).  A
//   caller whose request finds the wire free sends it itself under the short
//   send lock; otherwise the reader sends it the moment the previous reply
//   arrives, before it wakes that reply's caller, so the link never waits
//   for a thread to wake.  These callers wait without the device lock, each
//   on a wake-up word of its own (futex), and see their reply without any
//   lock.
// - A reply that does not come within the reply time-out breaks the link:
//   the socket is shut down and closed, the device is in its failed state,
//   so no later reply can be taken for a request that did not send it.
// - Lock order: device lock, then request lock or send lock; the request
//   and send locks are never held together.  The reader lock is taken last
//   and alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "passthru/DeviceSocket.h"
#include "passthru/J2534.h"
#include "platform/NamedMutex.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"
#include "wire/SharedAreas.h"

namespace korvain::passthru {

using Clock = std::chrono::steady_clock;

constexpr const char* kDeviceMutexName = wire::kDeviceMarkerName;
constexpr uint32_t kDeviceId = 1;
// Settings (milliseconds) bounding the waits of the link.
constexpr const char* kSeedTimeoutSetting = "PassThruSeedTimeoutMs";
constexpr const char* kReplyTimeoutSetting = "PassThruReplyTimeoutMs";
constexpr int kDefaultSeedTimeoutMs = 5000;
constexpr int kDefaultReplyTimeoutMs = 10000;
// Messages kept per channel while no callback takes them (oldest dropped),
// bounded by count and by the bytes they hold.
constexpr size_t kMaxQueuedPerChannel = 8192;
constexpr size_t kMaxQueuedBytesPerChannel = 16 * 1024 * 1024;

// Recursive device lock that knows its owner, so a thread inside a callback
// (which runs with the lock held) is never made to wait for the receive thread.
class DeviceLock {
 public:
  void lock() {
    m_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id());
    m_.unlock();
  }
  bool HeldByMe() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  std::recursive_mutex m_;
  int depth_ = 0;
  std::atomic<std::thread::id> owner_{};
};

struct QueuedMsg {
  uint32_t ProtocolID = 0, MsgHandle = 0, RxStatus = 0, TxFlags = 0, Timestamp = 0;
  uint32_t DataLength = 0, ExtraDataIndex = 0;
  std::vector<uint8_t> data;
};

// A channel's received messages, oldest first.  Pushing past the bounds
// drops the oldest messages.
class MsgQueue {
 public:
  void push_back(QueuedMsg&& m) {
    bytes_ += m.data.size();
    q_.push_back(std::move(m));
    while (q_.size() > 1 &&
           (q_.size() > kMaxQueuedPerChannel || bytes_ > kMaxQueuedBytesPerChannel))
      pop_front();
  }
  void pop_front() {
    bytes_ -= q_.front().data.size();
    q_.pop_front();
  }
  QueuedMsg& front() { return q_.front(); }
  bool empty() const { return q_.empty(); }
  size_t size() const { return q_.size(); }
  size_t bytes() const { return bytes_; }
  void clear() {
    q_.clear();
    bytes_ = 0;
  }

 private:
  std::deque<QueuedMsg> q_;
  size_t bytes_ = 0;
};

// A received message not yet copied anywhere: its data stay in the receive
// buffer until it is delivered or queued, within the poll that took it.
struct PendingMsg {
  uint32_t ProtocolID = 0, MsgHandle = 0, RxStatus = 0, Timestamp = 0, DataLength = 0;
  const uint8_t* data = nullptr;
};

struct CHANNEL {
  uint32_t PhysicalChannelID = 0;
  uint32_t ChannelID = 0;
  MsgQueue queue;
  // Messages after the queued ones, taken in place by the current poll.
  std::vector<PendingMsg> pending;
  size_t pendingNext = 0;
  void SetIds(uint32_t physical, uint32_t id) {
    PhysicalChannelID = physical;
    ChannelID = id;
  }
  bool HasMessages() const { return !queue.empty() || pendingNext < pending.size(); }
};

class passthruAPI {
 public:
  passthruAPI();
  ~passthruAPI();
  passthruAPI(const passthruAPI&) = delete;
  passthruAPI& operator=(const passthruAPI&) = delete;

  void SetCallback(PASSTHRU_CALLBACK cb) { callback_.store(cb); }

  // Device link.
  uint32_t Open(const char* pName, uint32_t* pDeviceID);
  uint32_t Close(uint32_t DeviceID);
  bool ScoketIsOpen() const { return alive_.load() && running_.load(); }
  uint32_t ScanForDevices(uint32_t* pDeviceCount);
  uint32_t GetNextDevice(SDEVICE* psDevice);
  bool DeviceOpen() const { return alive_.load(); }

  // Channel and message requests.
  uint32_t Connect(uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                   const RESOURCE_STRUCT& res, uint32_t* pChannelID);
  uint32_t Disconnect(uint32_t ChannelID);
  uint32_t LogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                          const void* pChannelDescriptor, uint32_t* pChannelID);
  uint32_t LogicalDisconnect(uint32_t ChannelID);
  uint32_t BatchCreate15765(uint32_t ChannelID, uint32_t number, const BatchCreate15765Item* pIn,
                            uint32_t* pOut);
  uint32_t BatchFree15765(uint32_t number, const uint32_t* pChannel);
  uint32_t StartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                            uint32_t TimeInterval);
  uint32_t StopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
  uint32_t StartMsgFilter(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMask,
                          const PASSTHRU_MSG* pPattern, uint32_t* pFilterID);
  uint32_t StopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
  uint32_t QueueMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs);
  uint32_t SetProgrammingVoltage(const RESOURCE_STRUCT& res, uint32_t Voltage);
  uint32_t ReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
  static uint32_t GetLastError(char* pErrorDescription);

  // Channel ioctls go to the VCI as CMD_IOCTL, device ioctls as commands of
  // their own; other identifiers are refused without a frame.
  uint32_t Ioctl(uint32_t ControlTarget, uint32_t IoctlID, void* pInput, void* pOutput);
  // Drops the messages queued for the channel (after the VCI cleared its own).
  void ClearRxQueue(uint32_t ChannelID);

  // Which of the listed channels hold received messages; with a Timeout and a
  // threshold, waits until that many do or the time is up.
  uint32_t Select(SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout);

  static const char* VersionText();

 private:
  // Runs on the receive thread, with the device lock held, when the reply of
  // the request that gave it arrives and before any later frame is taken:
  // the channel list follows a connect before records of the new channel
  // are read.
  using ReplyHook = std::function<void(const std::vector<uint8_t>&)>;

  // One wake-up of the link, by the holder of the reader token: waits up to
  // `waitMs` (-1: no limit) for bytes or the wake-up event, takes the bytes
  // there (TakeAvailable).  False when the link failed or is being stopped.
  bool StateMachine(int waitMs, const std::atomic<bool>* until = nullptr);
  // Takes every byte there, in rounds: hands replies to their request,
  // queues records and delivers them.  Stops after the round in which
  // `until` (when given) became true.  With `waitFirst` the first read
  // sleeps in the kernel until bytes come (or a slice of the socket's
  // passes).  False when the link failed or is being stopped.
  bool TakeAvailable(const std::atomic<bool>* until, bool waitFirst = false);
  // Splits the buffered bytes into frames, takes them and delivers what
  // arrived.  False when the stream is broken.
  bool TakeFrames();
  // Ends the link from a requesting thread (reply time-out, failed send).
  void FailLink();
  // Wakes every waiting request (the link went down); request lock held.
  void WakeWaitersLocked();
  void Wake();
  void ReceiveLoop();
  void JoinFinishedThread();
  bool OnReceiveThread() const { return threadId_.load() == std::this_thread::get_id(); }

  // Reader token.  Parked: the receive thread sleeps and is woken by bytes
  // (its socket interest is one-shot and renewed after each wake-up).
  // Receiving: the receive thread reads.  Caller: a requesting thread reads;
  // the receive thread's interest is off.  Closed: the link is ending.
  enum class Reader { Parked, Receiving, Caller, Closed };
  bool IsReader() const { return readerThread_.load() == std::this_thread::get_id(); }
  // Takes the token for this caller when the receive thread sleeps.
  bool TakeReaderToken();
  // Hands the token back to the receive thread, whose interest is renewed.
  void ReturnReaderToken();
  // The receive thread's interest in the socket: bytes (one wake-up), or
  // none; readerMutex_ held.
  void WatchSocketLocked(bool bytes);
  void TakeFrame(const uint8_t* frame, size_t length, bool& records);
  void HandReply(const uint8_t* frame, size_t length);
  void IntakeRecords(const uint8_t* frame, size_t length);
  // Copies the messages still pending into their channels' queues, before
  // the receive buffer they point into changes.
  void QueuePending();
  void DeliverReceivedMsgs();

  // Request exchange: sends `command` with `body`, waits for the reply with
  // the same command.  Returns the link status (8 on failure or time-out,
  // ERR_FAILED for a reply without a result) or the reply's result; the
  // whole reply frame is left in `reply`.
  uint32_t Exchange(uint32_t command, const std::vector<uint8_t>& body, std::vector<uint8_t>& reply,
                    const ReplyHook* onReply = nullptr);

  CHANNEL* FindChannel(uint32_t ChannelID);

  std::atomic<PASSTHRU_CALLBACK> callback_{nullptr};
  platform::NamedMutex deviceMutex_;
  frame::FrameCodec codec_;           // set by open before the receive thread starts
  DeviceSocket socket_;               // closed only under sendMutex_
  DeviceLock lock_;                   // channel list, queues and delivery
  std::atomic<bool> running_{false};  // the link is up and read
  std::atomic<bool> alive_{false};    // a device is open and its thread reads
  std::atomic<bool> stop_{false};     // asked to stop by close or unload
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  int wakeFd_ = -1;
  int epollFd_ = -1;  // the receive thread's wait: the socket and wakeFd_
  std::mutex readerMutex_;
  std::condition_variable readerCv_;
  Reader reader_ = Reader::Closed;               // readerMutex_
  std::atomic<std::thread::id> readerThread_{};  // the thread that reads now
  std::list<CHANNEL> channels_;
  frame::FrameStream stream_;  // the reader only
  bool pendingAny_ = false;    // some channel holds pending messages
  uint32_t replyTimeoutMs_ = kDefaultReplyTimeoutMs;
  bool delivering_ = false;

  // One request of the exchange; lives on its caller's stack until the
  // caller has left the queue and no other thread writes its frame.
  struct Request {
    std::vector<uint8_t> frame;  // wire form once `ready`
    uint32_t command = 0;
    const ReplyHook* hook = nullptr;
    bool ready = false;             // encoded: may go on the wire
    bool onWire = false;            // sent or being sent
    bool busy = false;              // another thread still uses it (its frame, hook or reply)
    bool readsItself = false;       // its caller reads the socket: no wake-up is needed
    bool finishSend = false;        // the receive thread sent only part of the frame:
    size_t finishFrom = 0;          //   the caller sends the rest from here
    std::atomic<uint32_t> wake{0};  // changes, under requestMutex_, to wake its caller
    Clock::time_point sentAt;       // when it went on the wire
    std::atomic<bool> done{false};  // `reply` holds the reply
    std::vector<uint8_t> reply;
  };

  // Request exchange state, under requestMutex_.
  std::mutex requestMutex_;
  std::atomic<uint64_t> generation_{0};  // one per open: requests of an earlier link give up
  std::deque<Request*> requests_;        // arrival order; the front is on the wire when wireBusy_
  bool wireBusy_ = false;
  bool hookRunning_ = false;
  uint32_t nextMsgId_ = 0;
  bool linkDown_ = true;

  // Puts `r` on the wire when it is the oldest request, ready, and the wire
  // is free; requestMutex_ held.  The claimer then sends its frame.
  bool ClaimLocked(Request& r);
  // Writes a claimed request's frame from byte `from`, unless the link of
  // `generation` is gone.  With `sentNow` the write never waits (the
  // receive thread must go on reading) and reports how much went out.
  // False when the link failed.
  bool SendClaimed(Request& r, uint64_t generation, size_t from, uint32_t timeoutMs,
                   size_t* sentNow);

  std::mutex sendMutex_;

  // Received-record arrivals, for select.
  std::mutex rxMutex_;
  std::condition_variable rxCv_;
  uint64_t rxSeq_ = 0;

  // Serialises open and close against each other.
  std::mutex lifeMutex_;

  // Delivery array: slots whose buffers grow to the longest message seen.
  std::array<PASSTHRU_MSG, PASSTHRU_MAX_MSGS_PER_CALLBACK> slots_{};
  std::array<std::vector<uint8_t>, PASSTHRU_MAX_MSGS_PER_CALLBACK> slotBuffers_;
};

// The library-wide instance (created at load, deleted at unload).
passthruAPI& Api();

}  // namespace korvain::passthru
