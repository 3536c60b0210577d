// Vehicle messages inside device frames, little-endian throughout.
//
// Message (requests that carry messages, the fast-init answer): a 28-byte head
//   0 ProtocolID, 4 MsgHandle, 8 RxStatus, 12 TxFlags, 16 Timestamp,
//   20 DataLength, 24 ExtraDataIndex
// then DataLength data bytes.  These are the first seven fields of
// PASSTHRU_MSG in their order.
//
// Received-message record (body of a CMD_RX_MSGS frame from offset 16, one
// record after another): a 24-byte head
//   0 record length (24 + data), 4 channel, 8 protocol, 12 timestamp,
//   16 MsgHandle, 20 RxStatus
// then the data.  A length below 23 or past the frame ends the list; a
// record of length 23 is stepped over without a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/Bytes.h"

namespace korvain::wire {

// ---------------------------------------------------------------- message

constexpr size_t kMsgHeadSize = 28;

struct MsgFields {
  uint32_t ProtocolID = 0;
  uint32_t MsgHandle = 0;
  uint32_t RxStatus = 0;
  uint32_t TxFlags = 0;
  uint32_t Timestamp = 0;
  uint32_t DataLength = 0;
  uint32_t ExtraDataIndex = 0;
};

// Appends the head (DataLength as given) and `head.DataLength` bytes of `data`.
inline void AppendMsg(std::vector<uint8_t>& out, const MsgFields& head, const uint8_t* data) {
  const size_t at = out.size();
  out.resize(at + kMsgHeadSize + head.DataLength);
  uint8_t* p = out.data() + at;
  WriteLE32(p, head.ProtocolID);
  WriteLE32(p + 4, head.MsgHandle);
  WriteLE32(p + 8, head.RxStatus);
  WriteLE32(p + 12, head.TxFlags);
  WriteLE32(p + 16, head.Timestamp);
  WriteLE32(p + 20, head.DataLength);
  WriteLE32(p + 24, head.ExtraDataIndex);
  if (head.DataLength) std::memcpy(p + kMsgHeadSize, data, head.DataLength);
}

// Reads the message at `p` with `available` bytes behind it; false when the
// head or its data do not fit.  The data starts at p + kMsgHeadSize.
inline bool ReadMsg(const uint8_t* p, size_t available, MsgFields& head) {
  if (available < kMsgHeadSize) return false;
  head.ProtocolID = ReadLE32(p);
  head.MsgHandle = ReadLE32(p + 4);
  head.RxStatus = ReadLE32(p + 8);
  head.TxFlags = ReadLE32(p + 12);
  head.Timestamp = ReadLE32(p + 16);
  head.DataLength = ReadLE32(p + 20);
  head.ExtraDataIndex = ReadLE32(p + 24);
  return head.DataLength <= available - kMsgHeadSize;
}

// ---------------------------------------------------------------- record

constexpr size_t kRxRecordHeadSize = 24;

struct RxRecord {
  uint32_t channel = 0;
  uint32_t protocol = 0;
  uint32_t timestamp = 0;
  uint32_t msgHandle = 0;
  uint32_t rxStatus = 0;
  std::vector<uint8_t> data;
};

// One record inside a received body; `data` points into the body.
struct RxRecordView {
  uint32_t channel = 0;
  uint32_t protocol = 0;
  uint32_t timestamp = 0;
  uint32_t msgHandle = 0;
  uint32_t rxStatus = 0;
  const uint8_t* data = nullptr;
  uint32_t dataLength = 0;
};

inline void AppendRxRecord(std::vector<uint8_t>& body, const RxRecord& r) {
  const size_t at = body.size();
  body.resize(at + kRxRecordHeadSize + r.data.size());
  uint8_t* p = body.data() + at;
  WriteLE32(p, static_cast<uint32_t>(kRxRecordHeadSize + r.data.size()));
  WriteLE32(p + 4, r.channel);
  WriteLE32(p + 8, r.protocol);
  WriteLE32(p + 12, r.timestamp);
  WriteLE32(p + 16, r.msgHandle);
  WriteLE32(p + 20, r.rxStatus);
  if (!r.data.empty()) std::memcpy(p + kRxRecordHeadSize, r.data.data(), r.data.size());
}

// Calls `fn(const RxRecordView&)` for each record of `body` in order.
template <class F>
void ForEachRxRecord(const uint8_t* body, size_t size, F&& fn) {
  size_t off = 0;
  while (size - off >= kRxRecordHeadSize) {
    const uint8_t* r = body + off;
    const uint32_t length = ReadLE32(r);
    if (length < kRxRecordHeadSize - 1 || length > size - off) break;
    if (length >= kRxRecordHeadSize) {
      RxRecordView v;
      v.channel = ReadLE32(r + 4);
      v.protocol = ReadLE32(r + 8);
      v.timestamp = ReadLE32(r + 12);
      v.msgHandle = ReadLE32(r + 16);
      v.rxStatus = ReadLE32(r + 20);
      v.data = r + kRxRecordHeadSize;
      v.dataLength = length - static_cast<uint32_t>(kRxRecordHeadSize);
      fn(v);
    }
    off += length;
  }
}

}  // namespace korvain::wire
