#include "wire/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define KORVAIN_CRC32C_X86 1
#endif

namespace korvain::wire {

namespace {

std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : (c >> 1);
    t[i] = c;
  }
  return t;
}

const std::array<uint32_t, 256> kTable = MakeTable();

bool DetectHardware() {
#ifdef KORVAIN_CRC32C_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

}  // namespace

uint32_t Crc32cTable(uint32_t seed, const uint8_t* data, size_t count) {
  uint32_t crc = seed;
  for (size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
  return crc;
}

#ifdef KORVAIN_CRC32C_X86
#if defined(__x86_64__)
namespace {

// The register after `bytes` zero bytes, as four table lookups: the update is
// linear, so the image of a register is the XOR of the images of its bytes.
struct ZeroShift {
  uint32_t table[4][256];
};

__attribute__((target("sse4.2"))) ZeroShift MakeZeroShift(size_t bytes) {
  uint32_t bit[32];
  for (int b = 0; b < 32; ++b) {
    uint64_t crc = 1u << b;
    for (size_t i = 0; i < bytes; i += 8) crc = _mm_crc32_u64(crc, 0);
    bit[b] = static_cast<uint32_t>(crc);
  }
  ZeroShift z{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t v = 0; v < 256; ++v)
      for (int b = 0; b < 8; ++b)
        if (v & (1u << b)) z.table[k][v] ^= bit[8 * k + b];
  return z;
}

inline uint32_t Shift(const ZeroShift& z, uint32_t crc) {
  return z.table[0][crc & 0xFF] ^ z.table[1][(crc >> 8) & 0xFF] ^ z.table[2][(crc >> 16) & 0xFF] ^
         z.table[3][crc >> 24];
}

// Stream lengths of the three-way rounds (multiples of 8).
constexpr size_t kLongStream = 1024;
constexpr size_t kShortStream = 128;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Rounds of three streams of `stream` bytes each, while they fit: the
// instruction takes three cycles to give its result but starts one every
// cycle, so three independent registers keep it busy.  Each round joins
// them as crc(A B C) = shift(shift(crc(A), |B|) ^ crc(B), |C|) ^ crc(C),
// B and C computed from a zero register.
__attribute__((target("sse4.2"))) uint64_t ThreeWay(uint64_t crc, const uint8_t*& data,
                                                    size_t& count, size_t stream,
                                                    const ZeroShift& shift) {
  while (count >= 3 * stream) {
    uint64_t b = 0, c = 0;
    for (size_t i = 0; i < stream; i += 8) {
      crc = _mm_crc32_u64(crc, Load64(data + i));
      b = _mm_crc32_u64(b, Load64(data + stream + i));
      c = _mm_crc32_u64(c, Load64(data + 2 * stream + i));
    }
    crc = Shift(shift, static_cast<uint32_t>(crc)) ^ b;
    crc = Shift(shift, static_cast<uint32_t>(crc)) ^ c;
    data += 3 * stream;
    count -= 3 * stream;
  }
  return crc;
}

}  // namespace
#endif

// The CRC32 instruction is the same register update as the table (reflected
// Castagnoli polynomial, no inversion of its own), eight bytes at a time;
// long buffers go in three interleaved streams.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t seed, const uint8_t* data,
                                                          size_t count) {
  uint32_t crc = seed;
  while (count > 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
    crc = _mm_crc32_u8(crc, *data++);
    --count;
  }
#if defined(__x86_64__)
  uint64_t wide = crc;
  if (count >= 3 * kShortStream) {
    static const ZeroShift longShift = MakeZeroShift(kLongStream);
    static const ZeroShift shortShift = MakeZeroShift(kShortStream);
    wide = ThreeWay(wide, data, count, kLongStream, longShift);
    wide = ThreeWay(wide, data, count, kShortStream, shortShift);
  }
  while (count >= 8) {
    wide = _mm_crc32_u64(wide, Load64(data));
    data += 8;
    count -= 8;
  }
  crc = static_cast<uint32_t>(wide);
#endif
  while (count >= 4) {
    uint32_t word;
    std::memcpy(&word, data, 4);
    crc = _mm_crc32_u32(crc, word);
    data += 4;
    count -= 4;
  }
  while (count > 0) {
    crc = _mm_crc32_u8(crc, *data++);
    --count;
  }
  return crc;
}
#else
uint32_t Crc32cHardware(uint32_t seed, const uint8_t* data, size_t count) {
  return Crc32cTable(seed, data, count);
}
#endif

bool Crc32cHardwareAvailable() {
  static const bool available = DetectHardware();
  return available;
}

uint32_t Crc32c(uint32_t seed, const uint8_t* data, size_t count) {
  return Crc32cHardwareAvailable() ? Crc32cHardware(seed, data, count)
                                   : Crc32cTable(seed, data, count);
}

}  // namespace korvain::wire
