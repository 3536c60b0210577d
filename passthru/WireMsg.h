// Request bodies: little-endian fields and messages in their wire form
// (wire/DeviceMessages.h), and bounded reads from replies.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "passthru/J2534.h"
#include "wire/ArgumentBounds.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceMessages.h"

namespace korvain::passthru {

// Fields of a request body are appended in order; offsets in the frame are
// the body offset plus the 16-byte head.
class Body {
 public:
  Body& U32(uint32_t v) {
    wire::AppendLE32(b_, v);
    return *this;
  }
  Body& Bytes(const void* p, size_t n) {
    const auto* q = static_cast<const uint8_t*>(p);
    if (n) b_.insert(b_.end(), q, q + n);
    return *this;
  }
  Body& Zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  Body& Msg(const PASSTHRU_MSG& m) {
    wire::AppendMsg(b_,
                    wire::MsgFields{m.ProtocolID, m.MsgHandle, m.RxStatus, m.TxFlags, m.Timestamp,
                                    m.DataLength, m.ExtraDataIndex},
                    m.DataBuffer);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// A caller's message is usable when its data pointer covers DataLength bytes
// (as far as the caller says: DataBufferSize, when given, bounds DataLength).
inline uint32_t CheckMsg(const PASSTHRU_MSG* m) {
  if (!m) return ERR_NULL_PARAMETER;
  if (m->DataLength && !m->DataBuffer) return ERR_NULL_PARAMETER;
  if (m->DataBufferSize && m->DataLength > m->DataBufferSize) return ERR_INVALID_MSG;
  if (m->DataLength > wire::kMaxArgumentBytes) return ERR_EXCEEDED_LIMIT;
  return STATUS_NOERROR;
}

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
