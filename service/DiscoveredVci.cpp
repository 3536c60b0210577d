#include "service/DiscoveredVci.h"

#include <cstdio>
#include <cstring>

namespace korvain::service {

DiscoveredVci EmptyVci() {
  DiscoveredVci v;
  std::memset(&v, 0, sizeof v);
  return v;
}

std::string WithoutControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  return out;
}

void SetField(char* field, size_t size, const std::string& value) {
  if (size == 0) return;
  const std::string clean = WithoutControlCharacters(value);
  const size_t n = clean.size() < size - 1 ? clean.size() : size - 1;
  std::memcpy(field, clean.data(), n);
  std::memset(field + n, 0, size - n);
}

std::string FormatDescription(const DiscoveredVci& v) {
  char buf[1024];
  const int n = std::snprintf(
      buf, sizeof buf,
      "SN = %s\r\ntestIP = %s\r\nvciIP = %s\r\nFirmwareVersion = %s\r\nsoftVer = %s\r\nvbatt = "
      "%u\r\nportNumber = %s\r\nkey = %s\r\nDllVersion = %s\r\nstatus = %u\r\nconnType = %s\r\n",
      v.SN, v.testIP, v.vciIP, v.FirmwareVersion, v.softVer, v.vbatt, v.portNumber, v.key,
      v.DllVersion, v.status, v.connType);
  if (n < 0) return std::string();
  return std::string(buf,
                     static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

}  // namespace korvain::service
