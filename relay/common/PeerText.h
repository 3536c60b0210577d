// Texts from a peer are parsed from a bounded, NUL-terminated copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvain::relay {

// Copies at most `length` bytes (stopping at a NUL) into a string.
std::string BoundedText(const uint8_t* data, size_t length);

// Copies `text` into a caller buffer of `size` bytes, cut to fit, NUL-terminated.
void CopyOut(char* buffer, size_t size, const std::string& text);

// Dotted text of a host-order IPv4 address ("169.254.100.1" for 0xA9FE6401).
std::string DottedAddress(uint32_t address);

// Upper-case hexadecimal bytes "%02X " of at most the first 100 bytes.
std::string HexDump(const uint8_t* data, size_t length);

}  // namespace korvain::relay
