#include "wire/RelayFrame.h"

#include "wire/Bytes.h"
#include "wire/Crc32c.h"

namespace korvain::relay {

using wire::ReadLE16;
using wire::ReadLE32;
using wire::WriteLE16;
using wire::WriteLE32;

uint32_t MinimumLength(uint8_t type) {
  switch (type) {
    case RELAY_MSG_PING:
    case RELAY_MSG_SERVER_PING:
      return 17;
    case RELAY_MSG_PEER_PING:
    case RELAY_MSG_DOIP_MODE:
      return 13;
    case RELAY_MSG_UDP:
    case RELAY_MSG_TCP_OPEN:
    case RELAY_MSG_TCP_CLOSE:
    case RELAY_MSG_TCP_DATA:
    case RELAY_MSG_PEER_CLOSED:
      return kAddressHead;
    default:
      return kFrameOverhead;
  }
}

void AppendFrame(Bytes& out, uint32_t seed, uint8_t type, const uint8_t* payload, size_t length) {
  const size_t start = out.size();
  const uint32_t total = static_cast<uint32_t>(length + kFrameOverhead);
  out.resize(start + total);
  uint8_t* p = out.data() + start;
  WriteLE32(p, total);
  p[4] = type;
  if (length) std::copy(payload, payload + length, p + 5);
  WriteLE32(p + total - 4, wire::Crc32c(seed, p, total - 4));
}

Bytes BuildFrame(uint32_t seed, uint8_t type, const uint8_t* payload, size_t length) {
  Bytes out;
  AppendFrame(out, seed, type, payload, length);
  return out;
}

Bytes BuildAddressFrame(uint32_t seed, uint8_t type, uint32_t address, uint16_t port,
                        const uint8_t* data, size_t length) {
  Bytes payload(6 + length);
  WriteLE32(payload.data(), address);
  WriteLE16(payload.data() + 4, port);
  if (length) std::copy(data, data + length, payload.begin() + 6);
  return BuildFrame(seed, type, payload.data(), payload.size());
}

void Reseal(uint32_t seed, uint8_t* frame, size_t length) {
  if (length < kFrameOverhead) return;
  WriteLE32(frame + length - 4, wire::Crc32c(seed, frame, length - 4));
}

uint32_t FrameView::u32At(size_t offset) const { return ReadLE32(bytes + offset); }

uint64_t FrameView::u64At(size_t offset) const {
  return static_cast<uint64_t>(ReadLE32(bytes + offset)) |
         (static_cast<uint64_t>(ReadLE32(bytes + offset + 4)) << 32);
}

uint16_t FrameView::port() const { return ReadLE16(bytes + 9); }

void FrameReader::Append(const uint8_t* data, size_t count) {
  buffer_.insert(buffer_.end(), data, data + count);
}

FrameReader::Result FrameReader::Next(FrameView& out) {
  const size_t left = buffer_.size() - offset_;
  if (left < 4) return Result::NeedMore;
  const uint8_t* p = buffer_.data() + offset_;
  const uint32_t length = ReadLE32(p);
  if (length < kFrameOverhead || length > kMaxRelayFrame) return Result::Broken;
  if (left < length) return Result::NeedMore;
  if (wire::Crc32c(seed_, p, length - 4) != ReadLE32(p + length - 4)) return Result::Broken;
  out.bytes = p;
  out.length = length;
  offset_ += length;
  return Result::Frame;
}

void FrameReader::Compact() {
  if (offset_ == 0) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
  offset_ = 0;
}

void FrameReader::Clear() {
  buffer_.clear();
  offset_ = 0;
}

}  // namespace korvain::relay
