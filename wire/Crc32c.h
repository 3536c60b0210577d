// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), seeded, no final XOR.
// Shared by the device frame and the relay frame.
//
// Crc32c uses the processor's CRC32 instruction (SSE4.2) where the CPU has
// it, checked once at run time, and the 256-entry table otherwise; both give
// the same value for every input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvain::wire {

uint32_t Crc32c(uint32_t seed, const uint8_t* data, size_t count);

// The two ways, for tests and benchmarks.  Crc32cHardware may only be called
// when Crc32cHardwareAvailable() is true.
uint32_t Crc32cTable(uint32_t seed, const uint8_t* data, size_t count);
uint32_t Crc32cHardware(uint32_t seed, const uint8_t* data, size_t count);
bool Crc32cHardwareAvailable();

}  // namespace korvain::wire
