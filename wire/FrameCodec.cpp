#include "wire/FrameCodec.h"

#include "wire/BaseTable.h"
#include "wire/Bytes.h"
#include "wire/Crc32c.h"
#include "wire/DeviceFrame.h"

namespace korvain::frame {

FrameCodec::FrameCodec() {
  for (int i = 0; i < 256; ++i) forward_[i] = inverse_[i] = static_cast<uint8_t>(i);
}

FrameCodec::FrameCodec(uint32_t seed, const std::array<uint8_t, 256>& baseTable) {
  RandomArray(seed, baseTable);
}

void FrameCodec::RandomArray(uint32_t seed) { RandomArray(seed, BaseTable()); }

void FrameCodec::RandomArray(uint32_t seed, const std::array<uint8_t, 256>& baseTable) {
  seed_ = seed;
  forward_ = baseTable;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t j = (seed + (seed % (i + 1))) & 0xFF;
    const uint8_t t = forward_[i];
    forward_[i] = forward_[j];
    forward_[j] = t;
  }
  for (int i = 0; i < 256; ++i) inverse_[forward_[i]] = static_cast<uint8_t>(i);
}

uint32_t FrameCodec::Crc32c(const uint8_t* bytes, size_t count) const {
  return wire::Crc32c(seed_, bytes, count);
}

void FrameCodec::Encode(uint8_t* frame, size_t length) const {
  if (length < kHeadSize) return;
  WriteLE32(frame + kOffCheck, seed_);
  WriteLE32(frame + kOffCheck, Crc32c(frame, length));
  for (size_t k = 4; k < length; ++k) frame[k] = forward_[frame[k]];
}

bool FrameCodec::Decode(uint8_t* frame, size_t length) const {
  if (length < kHeadSize) return false;
  for (size_t k = 4; k < length; ++k) frame[k] = inverse_[frame[k]];
  const uint32_t received = ReadLE32(frame + kOffCheck);
  WriteLE32(frame + kOffCheck, seed_);
  const uint32_t c = Crc32c(frame, length);
  WriteLE32(frame + kOffCheck, received);
  return c == received;
}

}  // namespace korvain::frame
