// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), seeded, no final XOR.
// Shared by the device frame and the relay frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvain::wire {

uint32_t Crc32c(uint32_t seed, const uint8_t* data, size_t count);

}  // namespace korvain::wire
