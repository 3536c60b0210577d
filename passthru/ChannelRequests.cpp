// Channel and message requests: each lays out one request frame, runs the
// exchange and copies the reply's data back, keeping the channel list in step.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "passthru/WireMsg.h"
#include "passthru/passthruAPI.h"

namespace korvain::passthru {

using frame::kOffReplyData;

namespace {

constexpr size_t kTextOut = 80;  // caller's text buffers

// Copies a NUL-terminated text of at most `max` bytes (terminator included).
void CopyText(char* out, const char* text, size_t textLength, size_t max) {
  // Leaves room for the terminator, so max must be at least 1: a 100-byte text with max 80 keeps
  // 79 bytes and a NUL.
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
  const uint32_t* pins = res.ResourceListPtr;
  // Any nonzero code from CheckConnect is returned as is, before a request is built or the device
  // is asked.
  if (uint32_t c = CheckConnect(ProtocolID, res.NumOfResources, pins, pChannelID)) return c;
  const auto body = wire::EncodeRequest(
      wire::ConnectRequest{ProtocolID, Flags, BaudRate, {pins, pins + res.NumOfResources}});
  std::vector<uint8_t> reply;
  // The channel is listed as the reply is taken, before any record after it.
  const ReplyHook add = [this](const std::vector<uint8_t>& f) {
    uint32_t id = 0;
    if (ResultOf(f) == STATUS_NOERROR && Reply(f).U32(kOffReplyData, id))
      channels_.emplace_front().SetIds(id, id);
  };
  // TakeId runs after Exchange, so pChannelID is written only when the reply reports success and
  // holds an identifier, the same two conditions the hook tests.
  return TakeId(Exchange(frame::CMD_CONNECT, body, reply, &add), reply, pChannelID);
}

uint32_t passthruAPI::Disconnect(uint32_t ChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  {
    // The list entries go before the device is asked, so they are dropped even when the exchange
    // fails. Every entry whose PhysicalChannelID matches ChannelID is removed.
    std::lock_guard<DeviceLock> g(lock_);
    channels_.remove_if([&](const CHANNEL& c) { return c.PhysicalChannelID == ChannelID; });
  }
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_DISCONNECT, wire::EncodeRequest(wire::ChannelRequest{ChannelID}),
                  reply);
}

uint32_t passthruAPI::LogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID,
                                     uint32_t Flags, const void* pChannelDescriptor,
                                     uint32_t* pChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  // pChannelID is checked before the descriptor, for every protocol.
  if (!pChannelID) return ERR_NULL_PARAMETER;
  wire::LogicalConnectRequest request{PhysicalChannelID, ProtocolID, Flags, {}};
  std::vector<uint8_t>& descriptor = request.Descriptor.Bytes;
  // Only read in the cases that first check pChannelDescriptor for null; other protocols send an
  // empty descriptor and ignore the pointer.
  const auto* given = static_cast<const uint8_t*>(pChannelDescriptor);
  switch (ProtocolID) {
    case ISO15765_LOGICAL: {
      if (!pChannelDescriptor) return ERR_NULL_PARAMETER;
      const auto* d = static_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(pChannelDescriptor);
      wire::Iso15765Descriptor iso{d->LocalTxFlags, d->RemoteTxFlags, {}, {}};
      std::copy(std::begin(d->LocalAddress), std::end(d->LocalAddress), iso.LocalAddress.begin());
      std::copy(std::begin(d->RemoteAddress), std::end(d->RemoteAddress),
                iso.RemoteAddress.begin());
      descriptor = wire::EncodeRequest(iso);  // 46 bytes
      break;
    }
    case IP4_LOGICAL:
    case TCP_CLIENT_LOGICAL:
      if (!pChannelDescriptor) return ERR_NULL_PARAMETER;
      descriptor.assign(given, given + PASSTHRU_IP_DESCRIPTOR_BYTES);
      // The caller's bytes are followed by eight zero bytes.
      descriptor.resize(PASSTHRU_IP_DESCRIPTOR_BYTES + 8, 0);  // 48 bytes
      break;
    case UDP_LOGICAL:
      // As long as what is written into it: 28 + 12 descriptor bytes.
      if (!pChannelDescriptor) return ERR_NULL_PARAMETER;
      descriptor.assign(given, given + PASSTHRU_IP_DESCRIPTOR_BYTES);  // 40 bytes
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
  return TakeId(Exchange(frame::CMD_LOGICAL_CONNECT, wire::EncodeRequest(request), reply, &add),
                reply, pChannelID);
}

uint32_t passthruAPI::LogicalDisconnect(uint32_t ChannelID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  {
    std::lock_guard<DeviceLock> g(lock_);
    // Only the first entry with this ChannelID is erased. As in Disconnect, this happens before
    // the exchange and whatever its outcome.
    for (auto it = channels_.begin(); it != channels_.end(); ++it)
      if (it->ChannelID == ChannelID) {
        channels_.erase(it);
        break;
      }
  }
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_LOGICAL_DISCONNECT,
                  wire::EncodeRequest(wire::ChannelRequest{ChannelID}), reply);
}

uint32_t passthruAPI::BatchCreate15765(uint32_t ChannelID, uint32_t number,
                                       const BatchCreate15765Item* pIn, uint32_t* pOut) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  // A count of zero allows null arrays. The null check comes before the limit check, so a null
  // array with too large a count gives ERR_NULL_PARAMETER.
  if (number && (!pIn || !pOut)) return ERR_NULL_PARAMETER;
  if (number > wire::kMaxBatchChannels) return ERR_EXCEEDED_LIMIT;
  wire::BatchCreateRequest request{ChannelID, std::vector<wire::BatchItem>(number)};
  for (uint32_t i = 0; i < number; ++i) {
    const auto& it = pIn[i];
    request.Items[i] =
        wire::BatchItem{it.flag,  it.txFlag,    it.RxFlag, it.txCANID,  it.RxCANID, it.bs,
                        it.stmin, it.canfdSize, it.pad,    it.txCanExt, it.rxCanExt};
  }
  std::vector<uint8_t> reply;
  // The new identifiers follow the result directly, from offset 24.
  const ReplyHook add = [this, ChannelID, number](const std::vector<uint8_t>& f) {
    Reply rp(f);
    // The 64-bit product keeps the length test from wrapping for any 32-bit count, and nothing is
    // listed unless every identifier fits. Example: three items need 12 bytes from offset 24, read
    // at 24, 28 and 32.
    if (ResultOf(f) != STATUS_NOERROR || !rp.Has(kOffReplyData, 4ull * number)) return;
    // Each new channel goes to the front, so the batch ends up in the list in reverse order.
    for (uint32_t i = 0; i < number; ++i)
      channels_.emplace_front().SetIds(ChannelID, wire::ReadLE32(rp.At(kOffReplyData + 4ull * i)));
  };
  uint32_t r = Exchange(frame::CMD_BATCH_CREATE_15765, wire::EncodeRequest(request), reply, &add);
  if (r != STATUS_NOERROR) return r;
  Reply rp(reply);
  // The same length test again, since the hook only fills the list; a short reply leaves pOut
  // untouched.
  if (!rp.Has(kOffReplyData, 4ull * number)) return ERR_FAILED;
  for (uint32_t i = 0; i < number; ++i) pOut[i] = wire::ReadLE32(rp.At(kOffReplyData + 4ull * i));
  return STATUS_NOERROR;
}

uint32_t passthruAPI::BatchFree15765(uint32_t number, const uint32_t* pChannel) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (number && !pChannel) return ERR_NULL_PARAMETER;
  if (number > wire::kMaxBatchChannels) return ERR_EXCEEDED_LIMIT;
  const auto body = wire::EncodeRequest(wire::BatchFreeRequest{{pChannel, pChannel + number}});
  {
    std::lock_guard<DeviceLock> g(lock_);
    // Removes every list entry whose ChannelID appears in pChannel, before the exchange.
    channels_.remove_if([&](const CHANNEL& c) {
      for (uint32_t i = 0; i < number; ++i)
        if (pChannel[i] == c.ChannelID) return true;
      return false;
    });
  }
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_BATCH_FREE_15765, body, reply);
}

uint32_t passthruAPI::StartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                       uint32_t* pMsgID, uint32_t TimeInterval) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pMsgID) return ERR_NULL_PARAMETER;
  // CheckMsg vets pMsg before MsgOf reads *pMsg.
  if (uint32_t c = CheckMsg(pMsg)) return c;
  const auto body =
      wire::EncodeRequest(wire::PeriodicRequest{ChannelID, TimeInterval, MsgOf(*pMsg)});
  std::vector<uint8_t> reply;
  return TakeId(Exchange(frame::CMD_START_PERIODIC, body, reply), reply, pMsgID);
}

// Nothing is checked or kept locally; the result is that of Exchange alone.
uint32_t passthruAPI::StopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_STOP_PERIODIC,
                  wire::EncodeRequest(wire::StopRequest{ChannelID, MsgID}), reply);
}

uint32_t passthruAPI::StartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                     const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     uint32_t* pFilterID) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  // A nonzero code from CheckFilter returns before either message is read.
  if (uint32_t c = CheckFilter(pMask, pPattern, pFilterID)) return c;
  const auto body = wire::EncodeRequest(
      wire::FilterRequest{ChannelID, FilterType, MsgOf(*pMask), MsgOf(*pPattern)});
  std::vector<uint8_t> reply;
  return TakeId(Exchange(frame::CMD_START_FILTER, body, reply), reply, pFilterID);
}

uint32_t passthruAPI::StopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_STOP_FILTER,
                  wire::EncodeRequest(wire::StopRequest{ChannelID, FilterID}), reply);
}

uint32_t passthruAPI::QueueMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pNumMsgs) return ERR_NULL_PARAMETER;
  const uint32_t n = *pNumMsgs;
  if (uint32_t c = CheckQueuedMsgs(pMsg, n)) return c;
  const auto body = wire::EncodeRequest(wire::QueueMsgsRequest{ChannelID, MsgsOf(pMsg, n)});
  std::vector<uint8_t> reply;
  uint32_t r = Exchange(frame::CMD_QUEUE_MSGS, body, reply);
  // On success or time-out, the reply may say how many messages the device took, and the count is
  // only ever lowered. Example: 5 asked and 3 taken gives *pNumMsgs = 3; a taken of 5 or more, or
  // no count, leaves it at 5.
  if (r == STATUS_NOERROR || r == ERR_TIMEOUT) {
    uint32_t taken = 0;
    if (Reply(reply).U32(kOffReplyData, taken) && taken < n) *pNumMsgs = taken;
  }
  return r;
}

uint32_t passthruAPI::SetProgrammingVoltage(const RESOURCE_STRUCT& res, uint32_t Voltage) {
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (res.NumOfResources && !res.ResourceListPtr) return ERR_NULL_PARAMETER;
  // Only the first listed pin is sent; with no resources, the pin is 0.
  const uint32_t pin = res.NumOfResources ? res.ResourceListPtr[0] : 0;
  std::vector<uint8_t> reply;
  return Exchange(frame::CMD_SET_PROG_VOLTAGE,
                  wire::EncodeRequest(wire::ProgVoltageRequest{pin, Voltage}), reply);
}

uint32_t passthruAPI::ReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
  // The library's own version is given whether a device is open or not.
  const char* dll = VersionText();
  // Written before the alive and null checks, so a caller with a null firmware or API buffer still
  // gets this one.
  if (pDllVersion) CopyText(pDllVersion, dll, std::strlen(dll), kTextOut);
  if (!alive_) return ERR_DEVICE_NOT_CONNECTED;
  if (!pFirmwareVersion || !pDllVersion || !pApiVersion) return ERR_NULL_PARAMETER;
  std::vector<uint8_t> reply;
  const uint32_t r = Exchange(frame::CMD_READ_VERSION, {}, reply);
  // A not-connected result with no reply returns before the API and firmware buffers are touched.
  if (r == ERR_DEVICE_NOT_CONNECTED && reply.empty()) return r;
  CopyText(pApiVersion, "05.00", 5, kTextOut);
  // Firmware text is taken from a not-supported reply too. strnlen bounds it to the bytes the
  // reply has, so a text without a terminator is cut at the end of the frame.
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
  // No device state is consulted, so every call with a non-null buffer gets the same text and
  // STATUS_NOERROR.
  CopyText(pErrorDescription, "not err", 7, kTextOut);
  return STATUS_NOERROR;
}

}  // namespace korvain::passthru
