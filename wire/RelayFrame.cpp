/*
 * Builds, seals and reads relay frames. Each builder writes the little-endian total length, the
 * type and the payload, then seals with the seeded CRC-32C over every byte before the last four;
 * Reseal redoes only that seal. FrameReader's vector size is its room, with unread bytes in
 * [offset_, end_). Next hands out views into that vector, so Compact, which slides unread bytes to
 * the front, must follow use of the views.
 */
#include "wire/RelayFrame.h"

#include <cstring>

#include "wire/Bytes.h"
#include "wire/Crc32c.h"

namespace korvain::relay {

using wire::ReadLE16;
using wire::ReadLE32;
using wire::WriteLE16;
using wire::WriteLE32;

// Totals are the 9-byte overhead plus fixed fields: 17 = 9 + 8 for both ping types, 13 = 9 + 4 for
// peer ping and DoIP mode, and 15 = 9 + 4 address + 2 port for address frames.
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

void EncodeFrame(uint8_t* out, uint32_t seed, uint8_t type, const uint8_t* payload, size_t length) {
  // A 3-byte payload gives total 12: length at 0..3, type at 4, payload at 5..7, check value at
  // 8..11.
  const uint32_t total = static_cast<uint32_t>(length + kFrameOverhead);
  WriteLE32(out, total);
  out[4] = type;
  if (length) std::memcpy(out + 5, payload, length);
  WriteLE32(out + total - 4, wire::Crc32c(seed, out, total - 4));
}

void EncodeAddressFrame(uint8_t* out, uint32_t seed, uint8_t type, uint32_t address, uint16_t port,
                        const uint8_t* data, size_t length) {
  const uint32_t total = static_cast<uint32_t>(length + kAddressHead);
  WriteLE32(out, total);
  out[4] = type;
  WriteLE32(out + 5, address);
  WriteLE16(out + 9, port);
  if (length) std::memcpy(out + 11, data, length);
  WriteLE32(out + total - 4, wire::Crc32c(seed, out, total - 4));
}

void AppendFrame(Bytes& out, uint32_t seed, uint8_t type, const uint8_t* payload, size_t length) {
  const size_t start = out.size();
  out.resize(start + length + kFrameOverhead);
  EncodeFrame(out.data() + start, seed, type, payload, length);
}

Bytes BuildFrame(uint32_t seed, uint8_t type, const uint8_t* payload, size_t length) {
  Bytes out;
  AppendFrame(out, seed, type, payload, length);
  return out;
}

Bytes BuildAddressFrame(uint32_t seed, uint8_t type, uint32_t address, uint16_t port,
                        const uint8_t* data, size_t length) {
  Bytes out(length + kAddressHead);
  EncodeAddressFrame(out.data(), seed, type, address, port, data, length);
  return out;
}

void Reseal(uint32_t seed, uint8_t* frame, size_t length) {
  // A frame too short to hold a check value is left unchanged.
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
  if (count == 0) return;
  std::memcpy(Space(count), data, count);
  Commit(count);
}

uint8_t* FrameReader::Space(size_t count) {
  // Compacting first reuses the room of frames already taken; the vector then grows only by what
  // is still short.
  if (buffer_.size() - end_ < count) {
    Compact();
    // Grown once to what the link needs; its room is reused from then on.
    if (buffer_.size() - end_ < count) buffer_.resize(end_ + count);
  }
  return buffer_.data() + end_;
}

FrameReader::Result FrameReader::Next(FrameView& out) {
  const size_t left = end_ - offset_;
  if (left < 4) return Result::NeedMore;
  const uint8_t* p = buffer_.data() + offset_;
  const uint32_t length = ReadLE32(p);
  // The length is checked before waiting for the rest, so a corrupt length reports Broken at once.
  // Broken leaves offset_ where it was, so calling Next again returns Broken again.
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
  if (end_ > offset_) std::memmove(buffer_.data(), buffer_.data() + offset_, end_ - offset_);
  end_ -= offset_;
  offset_ = 0;
}

void FrameReader::Clear() {
  // Only the indices reset; the vector keeps its size as room for later reads.
  offset_ = 0;
  end_ = 0;
}

}  // namespace korvain::relay
