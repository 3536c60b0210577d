#include "wire/FrameCodec.h"

#include <algorithm>
#include <cstring>

#include "wire/BaseTable.h"
#include "wire/Bytes.h"
#include "wire/Crc32c.h"
#include "wire/DeviceFrame.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVAIN_SUBSTITUTE_X86 1
#endif

namespace korvain::frame {

namespace {

// Bytes a transform takes in one go: substitution and check on the same
// block, while it is in the cache.
constexpr size_t kCodecBlock = 4096;

void SubstituteTable(const uint8_t* table, uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; ++k) p[k] = table[p[k]];
}

#ifdef KORVAIN_SUBSTITUTE_X86
// 64 bytes at a time: two 128-byte lookups (index bits 0-6), chosen by each
// byte's top bit.  The same mapping as the table loop.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void SubstituteVbmi(const uint8_t* table,
                                                                           uint8_t* p, size_t n) {
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  size_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __m512i x = _mm512_loadu_si512(p + k);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_storeu_si512(p + k, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
  SubstituteTable(table, p + k, n - k);
}

bool VbmiAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

// Replaces each byte by its entry in `table`, with the byte-permute
// instruction where the CPU has it (checked once), else one lookup a byte.
void Substitute(const uint8_t* table, uint8_t* p, size_t n) {
#ifdef KORVAIN_SUBSTITUTE_X86
  static const bool vbmi = VbmiAvailable();
  if (vbmi && n >= 64) return SubstituteVbmi(table, p, n);
#endif
  SubstituteTable(table, p, n);
}

}  // namespace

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
  // One pass over the frame: each block is added to the check and then
  // substituted while it is still in the cache; the head last, once the
  // check is in it.
  WriteLE32(frame + kOffCheck, seed_);
  uint32_t c = Crc32c(frame, kHeadSize);
  for (size_t at = kHeadSize; at < length; at += kCodecBlock) {
    const size_t n = std::min(kCodecBlock, length - at);
    c = wire::Crc32c(c, frame + at, n);
    Substitute(forward_.data(), frame + at, n);
  }
  WriteLE32(frame + kOffCheck, c);
  SubstituteTable(forward_.data(), frame + 4, kHeadSize - 4);
}

bool FrameCodec::Decode(uint8_t* frame, size_t length) const {
  if (length < kHeadSize) return false;
  // One pass over the frame: each block is substituted back and added to
  // the check while it is still in the cache.
  const uint8_t* inv = inverse_.data();
  for (size_t k = 4; k < kHeadSize; ++k) frame[k] = inv[frame[k]];
  const uint32_t received = ReadLE32(frame + kOffCheck);
  uint8_t head[kHeadSize];
  std::memcpy(head, frame, kHeadSize);
  WriteLE32(head + kOffCheck, seed_);
  uint32_t c = Crc32c(head, kHeadSize);
  for (size_t at = kHeadSize; at < length; at += kCodecBlock) {
    const size_t n = std::min(kCodecBlock, length - at);
    uint8_t* p = frame + at;
    Substitute(inv, p, n);
    c = wire::Crc32c(c, p, n);
  }
  return c == received;
}

}  // namespace korvain::frame
