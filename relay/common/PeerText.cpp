#include "relay/common/PeerText.h"

#include <cstdio>
#include <cstring>

namespace korvain::relay {

std::string BoundedText(const uint8_t* data, size_t length) {
  const void* nul = std::memchr(data, 0, length);
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : length;
  return std::string(reinterpret_cast<const char*>(data), n);
}

void CopyOut(char* buffer, size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string DottedAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

std::string HexDump(const uint8_t* data, size_t length) {
  std::string out;
  const size_t n = length < 100 ? length : 100;
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof(hex), "%02X ", data[i]);
    out += hex;
  }
  return out;
}

}  // namespace korvain::relay
