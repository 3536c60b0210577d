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
// The CRC32 instruction is the same register update as the table (reflected
// Castagnoli polynomial, no inversion of its own), eight bytes at a time.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t seed, const uint8_t* data,
                                                          size_t count) {
  uint32_t crc = seed;
  while (count > 0 && (reinterpret_cast<uintptr_t>(data) & 7) != 0) {
    crc = _mm_crc32_u8(crc, *data++);
    --count;
  }
#if defined(__x86_64__)
  uint64_t wide = crc;
  while (count >= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    wide = _mm_crc32_u64(wide, word);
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
