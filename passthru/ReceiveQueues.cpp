// Received messages: record intake into per-channel queues, delivery through
// the callback, and select.
#include <chrono>
#include <cstring>

#include "passthru/WireMsg.h"
#include "passthru/passthruAPI.h"
#include "passthru/trace/PassThruTrace.h"
#include "platform/SysInfo.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceMessages.h"

namespace korvain::passthru {

namespace {

// Appends a copy of the message to the channel's queue.
void QueueCopy(CHANNEL& ch, const PendingMsg& p) {
  QueuedMsg m;
  m.ProtocolID = p.ProtocolID;
  m.Timestamp = p.Timestamp;
  m.MsgHandle = p.MsgHandle;
  m.RxStatus = p.RxStatus;
  m.TxFlags = 0;
  m.DataLength = m.ExtraDataIndex = p.DataLength;
  m.data.assign(p.data, p.data + p.DataLength);
  ch.queue.push_back(std::move(m));
}

}  // namespace

void passthruAPI::IntakeRecords(const uint8_t* f, size_t length) {
  if (length < frame::kHeadSize) return;
  // With a callback to take them, the messages stay in the receive buffer
  // until delivery copies them into the slots; a channel that already has
  // queued messages, or a poll made from inside the callback, queues them.
  const bool inPlace = callback_.load() != nullptr && !delivering_;
  CHANNEL* last = nullptr;
  wire::ForEachRxRecord(
      f + frame::kHeadSize, length - frame::kHeadSize, [&](const wire::RxRecordView& r) {
        CHANNEL* ch = last && last->ChannelID == r.channel ? last : FindChannel(r.channel);
        if (!ch) return;
        last = ch;
        const PendingMsg m{r.protocol, r.msgHandle, r.rxStatus, r.timestamp, r.dataLength, r.data};
        if (inPlace && ch->queue.empty()) {
          ch->pending.push_back(m);
          pendingAny_ = true;
        } else {
          QueueCopy(*ch, m);
        }
      });
}

void passthruAPI::QueuePending() {
  if (!pendingAny_) return;
  for (auto& c : channels_) {
    for (size_t i = c.pendingNext; i < c.pending.size(); ++i) QueueCopy(c, c.pending[i]);
    c.pending.clear();
    c.pendingNext = 0;
  }
  pendingAny_ = false;
}

void passthruAPI::DeliverReceivedMsgs() {
  // One delivery at a time: a callback that re-enters the library polls the
  // link, but the messages it receives wait for this loop, so the slots it
  // is reading are never overwritten under it.
  if (delivering_) return;
  PASSTHRU_CALLBACK cb = callback_.load();
  if (!cb) return;  // kept queued (bounded) until a callback takes them
  delivering_ = true;
  for (;;) {
    cb = callback_.load();
    if (!cb || !running_) break;
    CHANNEL* ch = nullptr;
    for (auto& c : channels_)
      if (c.HasMessages()) {
        ch = &c;
        break;
      }
    if (!ch) break;
    const uint32_t channelId = ch->ChannelID;
    uint32_t count = 0;
    // Queued messages first, then the ones still in the receive buffer: the
    // order the VCI sent them.
    auto fill = [&](const uint8_t* data, uint32_t protocol, uint32_t handle, uint32_t rxStatus,
                    uint32_t txFlags, uint32_t timestamp, uint32_t dataLength,
                    uint32_t extraDataIndex) {
      PASSTHRU_MSG& s = slots_[count];
      auto& buf = slotBuffers_[count];
      if (buf.size() < dataLength) buf.resize(dataLength);
      s.ProtocolID = protocol;
      s.MsgHandle = handle;
      s.RxStatus = rxStatus;
      s.TxFlags = txFlags;
      s.Timestamp = timestamp;
      s.DataLength = dataLength;
      s.ExtraDataIndex = extraDataIndex;
      s.DataBuffer = buf.data();
      s.DataBufferSize = 0;
      if (dataLength) std::memcpy(buf.data(), data, dataLength);
      if (IsIso15765Logical(s.ProtocolID))
        s.ExtraDataIndex = DeliveredExtraDataIndex(s.ProtocolID, s.RxStatus, s.DataLength);
      if (s.ProtocolID == FD_CAN) s.TxFlags |= PASSTHRU_FD_CAN_TXFLAGS;
      ++count;
    };
    while (count < PASSTHRU_MAX_MSGS_PER_CALLBACK && !ch->queue.empty()) {
      QueuedMsg& m = ch->queue.front();
      fill(m.data.data(), m.ProtocolID, m.MsgHandle, m.RxStatus, m.TxFlags, m.Timestamp,
           m.DataLength, m.ExtraDataIndex);
      ch->queue.pop_front();
    }
    while (count < PASSTHRU_MAX_MSGS_PER_CALLBACK && ch->pendingNext < ch->pending.size()) {
      const PendingMsg& p = ch->pending[ch->pendingNext++];
      fill(p.data, p.ProtocolID, p.MsgHandle, p.RxStatus, 0, p.Timestamp, p.DataLength,
           p.DataLength);
    }
    trace::Delivery(channelId, slots_.data(), count);
    cb(channelId, slots_.data(), count);
  }
  delivering_ = false;
}

void passthruAPI::ClearRxQueue(uint32_t ChannelID) {
  std::lock_guard<DeviceLock> g(lock_);
  if (CHANNEL* ch = FindChannel(ChannelID)) {
    ch->queue.clear();
    ch->pending.clear();
    ch->pendingNext = 0;
  }
}

uint32_t passthruAPI::Select(SCHANNELSET* pChannelSet, uint32_t /*SelectType*/, uint32_t Timeout) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pChannelSet) return ERR_NULL_PARAMETER;
  if (pChannelSet->ChannelCount == 0) return STATUS_NOERROR;
  if (!pChannelSet->ChannelList) return ERR_NULL_PARAMETER;
  const uint32_t count = pChannelSet->ChannelCount;
  const uint32_t threshold = pChannelSet->ChannelThreshold;
  std::vector<uint32_t> ready;
  uint64_t seen = 0;
  // Counts under the device lock; false when the link is gone.
  auto countReady = [&] {
    {
      std::lock_guard<std::mutex> r(rxMutex_);
      seen = rxSeq_;
    }
    std::lock_guard<DeviceLock> g(lock_);
    if (!alive_ || !running_) return false;
    ready.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = pChannelSet->ChannelList[i];
      CHANNEL* ch = FindChannel(id);
      if (ch && ch->HasMessages()) ready.push_back(id);
    }
    return true;
  };
  if (!countReady()) return ERR_DEVICE_NOT_CONNECTED;
  if (Timeout != 0 && threshold != 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
    const bool reader = IsReader();
    while (ready.size() < threshold && std::chrono::steady_clock::now() < deadline) {
      if (reader) {
        // Inside the callback: this thread is the reader, so it reads.
        if (!StateMachine(1)) return ERR_DEVICE_NOT_CONNECTED;
      } else {
        std::unique_lock<std::mutex> r(rxMutex_);
        rxCv_.wait_until(r, deadline, [&] { return rxSeq_ != seen; });
      }
      if (!countReady()) return ERR_DEVICE_NOT_CONNECTED;
    }
  }
  const uint32_t result = (Timeout != 0 && ready.size() < threshold) ? ERR_TIMEOUT : STATUS_NOERROR;
  pChannelSet->ChannelCount = static_cast<uint32_t>(ready.size());
  for (size_t i = 0; i < ready.size(); ++i) pChannelSet->ChannelList[i] = ready[i];
  return result;
}

}  // namespace korvain::passthru
