// The J2534 structures and their wire form: the checks a caller's arguments
// pass before a request is laid out (wire/DeviceRequests.h), the views of
// its messages and lists that the request bodies take, the ExtraDataIndex
// of a delivered message, and bounded reads from reply frames.  Shared by
// the pass-through library and by Shadowlane, which sends the same requests
// to a remote VCI.
#pragma once

#include <cstdint>
#include <vector>

#include "passthru/J2534.h"
#include "wire/ArgumentBounds.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceMessages.h"
#include "wire/DeviceRequests.h"

namespace korvain::passthru {

// ------------------------------------------------------------ checks

// A caller's message is usable when its data pointer covers DataLength bytes
// (as far as the caller says: DataBufferSize, when given, bounds DataLength).
inline uint32_t CheckMsg(const PASSTHRU_MSG* m) {
  if (!m) return ERR_NULL_PARAMETER;
  if (m->DataLength && !m->DataBuffer) return ERR_NULL_PARAMETER;
  if (m->DataBufferSize && m->DataLength > m->DataBufferSize) return ERR_INVALID_MSG;
  if (m->DataLength > wire::kMaxArgumentBytes) return ERR_EXCEEDED_LIMIT;
  return STATUS_NOERROR;
}

// A connect: protocols 0, 9 and 11 are refused without contacting the VCI,
// then the output and the pin list are checked.
inline uint32_t CheckConnect(uint32_t ProtocolID, uint32_t pinCount, const uint32_t* pins,
                             const uint32_t* pChannelID) {
  if (ProtocolID == 0 || ProtocolID == 9 || ProtocolID == 11) return ERR_PROTOCOL_ID_NOT_SUPPORTED;
  if (!pChannelID || (pinCount && !pins)) return ERR_NULL_PARAMETER;
  if (pinCount > wire::kMaxResources) return ERR_EXCEEDED_LIMIT;
  return STATUS_NOERROR;
}

// A filter needs both messages and somewhere to put its identifier.
inline uint32_t CheckFilter(const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                            const uint32_t* pFilterID) {
  if (!pFilterID) return ERR_NULL_PARAMETER;
  if (uint32_t c = CheckMsg(pMask)) return c;
  return CheckMsg(pPattern);
}

inline uint32_t CheckConfig(const SCONFIG_LIST* l) {
  if (!l) return ERR_NULL_PARAMETER;
  if (l->NumOfParams && !l->ConfigPtr) return ERR_NULL_PARAMETER;
  if (l->NumOfParams > wire::kMaxListItems) return ERR_EXCEEDED_LIMIT;
  return STATUS_NOERROR;
}

// The messages of one CMD_QUEUE_MSGS request: each usable, and all of them
// within the longest frame.
inline uint32_t CheckQueuedMsgs(const PASSTHRU_MSG* msgs, uint32_t count) {
  if (count && !msgs) return ERR_NULL_PARAMETER;
  for (uint32_t i = 0; i < count; ++i)
    if (uint32_t c = CheckMsg(&msgs[i])) return c;
  size_t total = frame::kHeadSize + 8;
  for (uint32_t i = 0; i < count; ++i) {
    total += wire::kMsgHeadSize + msgs[i].DataLength;
    if (total > frame::kMaxFrameLength) return ERR_EXCEEDED_LIMIT;
  }
  return STATUS_NOERROR;
}

// How the parameters of a channel ioctl (a CMD_IOCTL request) follow its
// ControlTarget and IoctlID; NotChannelIoctl for every other identifier.
enum class IoctlParams { None, ConfigList, ByteArray, FastInit, Repeat, Value, NotChannelIoctl };

inline IoctlParams ChannelIoctlParams(uint32_t IoctlID) {
  switch (IoctlID) {
    case CLEAR_TX_QUEUE:
    case CLEAR_RX_QUEUE:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case BUS_ON:
    case GET_DATALENGTH_IN_FIRST_PTMSG:
      return IoctlParams::None;
    case GET_CONFIG:
    case SET_CONFIG:
      return IoctlParams::ConfigList;
    case FIVE_BAUD_INIT:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
    case REQUEST_CONNECTION:
    case TEARDOWN_CONNECTION:
    case ASYNC_FIVE_BAUD_INIT:
    case ASYNC_DETECT_BAUDRATE_INIT:
      return IoctlParams::ByteArray;
    case FAST_INIT:
    case ASYNC_FAST_INIT:
      return IoctlParams::FastInit;
    case START_REPEAT_MESSAGE:
      return IoctlParams::Repeat;
    case QUERY_REPEAT_MESSAGE:
    case STOP_REPEAT_MESSAGE:
    case ETH_ACTIVATION_PULLUP:
      return IoctlParams::Value;
    default:
      return IoctlParams::NotChannelIoctl;
  }
}

// ---------------------------------------------------- views for requests

// A checked message in its wire form; the data stay in the caller's buffer.
inline wire::MsgView MsgOf(const PASSTHRU_MSG& m) {
  return wire::MsgView{wire::MsgFields{m.ProtocolID, m.MsgHandle, m.RxStatus, m.TxFlags,
                                       m.Timestamp, m.DataLength, m.ExtraDataIndex},
                       m.DataBuffer};
}

inline std::vector<wire::MsgView> MsgsOf(const PASSTHRU_MSG* msgs, uint32_t count) {
  std::vector<wire::MsgView> views;
  views.reserve(count);
  for (uint32_t i = 0; i < count; ++i) views.push_back(MsgOf(msgs[i]));
  return views;
}

// A checked configuration list.
inline std::vector<wire::ConfigPair> PairsOf(const SCONFIG_LIST& l) {
  std::vector<wire::ConfigPair> pairs(l.NumOfParams);
  for (uint32_t i = 0; i < l.NumOfParams; ++i)
    pairs[i] = wire::ConfigPair{l.ConfigPtr[i].Parameter, l.ConfigPtr[i].Value};
  return pairs;
}

// ------------------------------------------------- delivered messages

// ExtraDataIndex of a delivered message: its DataLength, except 0 for an
// ISO 15765 logical message that holds nothing but its address (4 bytes, or
// 5 with RxStatus bit 0x80).
inline bool IsIso15765Logical(uint32_t protocol) {
  return protocol == ISO15765_LOGICAL || protocol == ISO15765_LOGICAL2 ||
         protocol == ISO15765_LOGICAL3 || protocol == VQ_BMW15765_LOGICAL;
}
inline uint32_t DeliveredExtraDataIndex(uint32_t protocol, uint32_t rxStatus, uint32_t dataLength) {
  if (!IsIso15765Logical(protocol)) return dataLength;
  const uint32_t addressOnly = (rxStatus & PASSTHRU_ADDR_5_BYTES) ? 5 : 4;
  return dataLength == addressOnly ? 0 : dataLength;
}

// --------------------------------------------------------------- replies

// Bounded reads from a reply frame.
class Reply {
 public:
  explicit Reply(const std::vector<uint8_t>& f) : f_(f) {}
  bool Has(size_t offset, size_t n) const { return offset <= f_.size() && n <= f_.size() - offset; }
  bool U32(size_t offset, uint32_t& v) const {
    if (!Has(offset, 4)) return false;
    v = wire::ReadLE32(f_.data() + offset);
    return true;
  }
  const uint8_t* At(size_t offset) const { return f_.data() + offset; }
  size_t size() const { return f_.size(); }

 private:
  const std::vector<uint8_t>& f_;
};

}  // namespace korvain::passthru
