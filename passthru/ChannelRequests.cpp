// Channel and message requests: each lays out one request frame, runs the
// exchange and copies the reply's data back, keeping the channel list in step.
#include <cstring>

#include "passthru/WireMsg.h"
#include "passthru/passthruAPI.h"

namespace korvain::passthru {

using frame::kOffReplyData;

namespace {

constexpr size_t kTextOut = 80;  // caller's text buffers

// Copies a NUL-terminated text of at most `max` bytes (terminator included).
void CopyText(char* out, const char* text, size_t textLength, size_t max) {
  const size_t n = std::min(textLength, max - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// On result 0, the identifier the reply carries at offset 24 goes to `out`;
// a reply too short to hold it is a failure and leaves `out` alone.
uint32_t TakeId(uint32_t result, const std::vector<uint8_t>& reply, uint32_t* out) {
  if (result != STATUS_NOERROR) return result;
  uint32_t id = 0;
  if (!Reply(reply).U32(kOffReplyData, id)) return ERR_FAILED;
  *out = id;
  return STATUS_NOERROR;
}

// The result of a reply frame, or ERR_FAILED when it carries none.
uint32_t ResultOf(const std::vector<uint8_t>& reply) {
  uint32_t r = ERR_FAILED;
  Reply(reply).U32(frame::kOffResult, r);
  return r;
}

}  // namespace

uint32_t passthruAPI::Connect(uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                              const RESOURCE_STRUCT& res, uint32_t* pChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (ProtocolID == 0 || ProtocolID == 9 || ProtocolID == 11) return ERR_PROTOCOL_ID_NOT_SUPPORTED;
  if (!pChannelID) return ERR_NULL_PARAMETER;
  if (res.NumOfResources && !res.ResourceListPtr) return ERR_NULL_PARAMETER;
  if (res.NumOfResources > wire::kMaxResources) return ERR_EXCEEDED_LIMIT;
  Body b;
  b.U32(ProtocolID).U32(Flags).U32(BaudRate).U32(res.NumOfResources);
  for (uint32_t i = 0; i < res.NumOfResources; ++i) b.U32(res.ResourceListPtr[i]);
  std::vector<uint8_t> reply;
  // The channel is listed as the reply is taken, before any record after it.
  const ReplyHook add = [this](const std::vector<uint8_t>& f) {
    uint32_t id = 0;
    if (ResultOf(f) == STATUS_NOERROR && Reply(f).U32(kOffReplyData, id))
      channels_.emplace_front().SetIds(id, id);
  };
  return TakeId(Exchange(frame::CMD_CONNECT, b.bytes(), reply, &add), reply, pChannelID);
}

uint32_t passthruAPI::Disconnect(uint32_t ChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  {
    std::lock_guard<DeviceLock> g(lock_);
    channels_.remove_if([&](const CHANNEL& c) { return c.PhysicalChannelID == ChannelID; });
  }
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_DISCONNECT, Body().U32(ChannelID).bytes(), reply);
}

uint32_t passthruAPI::LogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID,
                                     uint32_t Flags, const void* pChannelDescriptor,
                                     uint32_t* pChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pChannelID) return ERR_NULL_PARAMETER;
  Body b;
  b.U32(PhysicalChannelID).U32(ProtocolID).U32(Flags);
  switch (ProtocolID) {
    case ISO15765_LOGICAL: {
      if (!pChannelDescriptor) return ERR_NULL_PARAMETER;
      const auto* d = static_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(pChannelDescriptor);
      b.U32(d->LocalTxFlags)
          .U32(d->RemoteTxFlags)
          .Bytes(d->LocalAddress, 5)
          .Bytes(d->RemoteAddress, 5);
      break;  // 46 bytes
    }
    case IP4_LOGICAL:
    case TCP_CLIENT_LOGICAL:
      if (!pChannelDescriptor) return ERR_NULL_PARAMETER;
      b.Bytes(pChannelDescriptor, PASSTHRU_IP_DESCRIPTOR_BYTES).Zeros(8);  // 48 bytes
      break;
    case UDP_LOGICAL:
      // As long as what is written into it: 28 + 12 descriptor bytes.
      if (!pChannelDescriptor) return ERR_NULL_PARAMETER;
      b.Bytes(pChannelDescriptor, PASSTHRU_IP_DESCRIPTOR_BYTES);  // 40 bytes
      break;
    default:
      break;  // 28 bytes
  }
  std::vector<uint8_t> reply;
  const ReplyHook add = [this, PhysicalChannelID](const std::vector<uint8_t>& f) {
    uint32_t id = 0;
    if (ResultOf(f) == STATUS_NOERROR && Reply(f).U32(kOffReplyData, id))
      channels_.emplace_front().SetIds(PhysicalChannelID, id);
  };
  return TakeId(Exchange(frame::CMD_LOGICAL_CONNECT, b.bytes(), reply, &add), reply, pChannelID);
}

uint32_t passthruAPI::LogicalDisconnect(uint32_t ChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  {
    std::lock_guard<DeviceLock> g(lock_);
    for (auto it = channels_.begin(); it != channels_.end(); ++it)
      if (it->ChannelID == ChannelID) {
        channels_.erase(it);
        break;
      }
  }
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_LOGICAL_DISCONNECT, Body().U32(ChannelID).bytes(), reply);
}

uint32_t passthruAPI::BatchCreate15765(uint32_t ChannelID, uint32_t number,
                                       const BatchCreate15765Item* pIn, uint32_t* pOut) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (number && (!pIn || !pOut)) return ERR_NULL_PARAMETER;
  if (number > wire::kMaxBatchChannels) return ERR_EXCEEDED_LIMIT;
  Body b;
  b.U32(ChannelID).U32(number);
  for (uint32_t i = 0; i < number; ++i) {
    const auto& it = pIn[i];
    b.U32(it.flag).U32(it.txFlag).U32(it.RxFlag).U32(it.txCANID).U32(it.RxCANID);
    b.U32(it.bs).U32(it.stmin).U32(it.canfdSize);
    uint8_t tail[4];
    wire::WriteLE16(tail, it.pad);
    tail[2] = it.txCanExt;
    tail[3] = it.rxCanExt;
    b.Bytes(tail, 4);
  }
  std::vector<uint8_t> reply;
  // The new identifiers follow the result directly, from offset 24.
  const ReplyHook add = [this, ChannelID, number](const std::vector<uint8_t>& f) {
    Reply rp(f);
    if (ResultOf(f) != STATUS_NOERROR || !rp.Has(kOffReplyData, 4ull * number)) return;
    for (uint32_t i = 0; i < number; ++i)
      channels_.emplace_front().SetIds(ChannelID, wire::ReadLE32(rp.At(kOffReplyData + 4ull * i)));
  };
  uint32_t r = Exchange(frame::CMD_BATCH_CREATE_15765, b.bytes(), reply, &add);
  if (r != STATUS_NOERROR) return r;
  Reply rp(reply);
  if (!rp.Has(kOffReplyData, 4ull * number)) return ERR_FAILED;
  for (uint32_t i = 0; i < number; ++i) pOut[i] = wire::ReadLE32(rp.At(kOffReplyData + 4ull * i));
  return STATUS_NOERROR;
}

uint32_t passthruAPI::BatchFree15765(uint32_t number, const uint32_t* pChannel) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (number && !pChannel) return ERR_NULL_PARAMETER;
  if (number > wire::kMaxBatchChannels) return ERR_EXCEEDED_LIMIT;
  Body b;
  b.U32(number);
  for (uint32_t i = 0; i < number; ++i) b.U32(pChannel[i]);
  {
    std::lock_guard<DeviceLock> g(lock_);
    channels_.remove_if([&](const CHANNEL& c) {
      for (uint32_t i = 0; i < number; ++i)
        if (pChannel[i] == c.ChannelID) return true;
      return false;
    });
  }
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_BATCH_FREE_15765, b.bytes(), reply);
}

uint32_t passthruAPI::StartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                       uint32_t* pMsgID, uint32_t TimeInterval) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pMsgID) return ERR_NULL_PARAMETER;
  if (uint32_t c = CheckMsg(pMsg)) return c;
  Body b;
  b.U32(ChannelID).U32(TimeInterval).Msg(*pMsg);
  std::vector<uint8_t> reply;
  return TakeId(Exchange(frame::CMD_START_PERIODIC, b.bytes(), reply), reply, pMsgID);
}

uint32_t passthruAPI::StopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_STOP_PERIODIC, Body().U32(ChannelID).U32(MsgID).bytes(), reply);
}

uint32_t passthruAPI::StartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                     const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     uint32_t* pFilterID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pFilterID) return ERR_NULL_PARAMETER;
  if (uint32_t c = CheckMsg(pMask)) return c;
  if (uint32_t c = CheckMsg(pPattern)) return c;
  Body b;
  b.U32(ChannelID).U32(FilterType).Msg(*pMask).Msg(*pPattern);
  std::vector<uint8_t> reply;
  return TakeId(Exchange(frame::CMD_START_FILTER, b.bytes(), reply), reply, pFilterID);
}

uint32_t passthruAPI::StopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_STOP_FILTER, Body().U32(ChannelID).U32(FilterID).bytes(), reply);
}

uint32_t passthruAPI::QueueMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pNumMsgs) return ERR_NULL_PARAMETER;
  const uint32_t n = *pNumMsgs;
  if (n && !pMsg) return ERR_NULL_PARAMETER;
  for (uint32_t i = 0; i < n; ++i)
    if (uint32_t c = CheckMsg(&pMsg[i])) return c;
  Body b;
  b.U32(ChannelID).U32(n);
  size_t total = frame::kHeadSize + 8;
  for (uint32_t i = 0; i < n; ++i) {
    total += wire::kMsgHeadSize + pMsg[i].DataLength;
    if (total > frame::kMaxFrameLength) return ERR_EXCEEDED_LIMIT;
    b.Msg(pMsg[i]);
  }
  std::vector<uint8_t> reply;
  uint32_t r = Exchange(frame::CMD_QUEUE_MSGS, b.bytes(), reply);
  if (r == STATUS_NOERROR || r == ERR_TIMEOUT) {
    uint32_t taken = 0;
    if (Reply(reply).U32(kOffReplyData, taken) && taken < n) *pNumMsgs = taken;
  }
  return r;
}

uint32_t passthruAPI::SetProgrammingVoltage(const RESOURCE_STRUCT& res, uint32_t Voltage) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (res.NumOfResources && !res.ResourceListPtr) return ERR_NULL_PARAMETER;
  const uint32_t pin = res.NumOfResources ? res.ResourceListPtr[0] : 0;
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_SET_PROG_VOLTAGE, Body().U32(pin).U32(Voltage).bytes(), reply);
}

uint32_t passthruAPI::ReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
  // The library's own version is given whether a device is open or not.
  const char* dll = VersionText();
  if (pDllVersion) CopyText(pDllVersion, dll, std::strlen(dll), kTextOut);
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pFirmwareVersion || !pDllVersion || !pApiVersion) return ERR_NULL_PARAMETER;
  std::vector<uint8_t> reply;
  const uint32_t r = Exchange(frame::CMD_READ_VERSION, {}, reply);
  if (r == ERR_DEVICE_NOT_CONNECTED && reply.empty()) return r;
  CopyText(pApiVersion, "05.00", 5, kTextOut);
  if ((r == STATUS_NOERROR || r == ERR_NOT_SUPPORTED) && reply.size() > kOffReplyData) {
    const char* text = reinterpret_cast<const char*>(reply.data() + kOffReplyData);
    const size_t avail = reply.size() - kOffReplyData;
    CopyText(pFirmwareVersion, text, strnlen(text, avail), kTextOut);
  } else {
    pFirmwareVersion[0] = '\0';
  }
  return r;
}

uint32_t passthruAPI::GetLastError(char* pErrorDescription) {
  if (!pErrorDescription) return ERR_NULL_PARAMETER;
  CopyText(pErrorDescription, "not err", 7, kTextOut);
  return STATUS_NOERROR;
}

}  // namespace korvain::passthru
