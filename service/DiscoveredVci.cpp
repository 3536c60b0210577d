/*
 * Fills and reads the record's fixed-size text fields. SetField writes the cleaned text, cut to
 * fit, and zero-fills the rest of the field. FormatDescription reads each field up to its first
 * NUL or its full width and hands the values to the wire formatter.
 */
#include "service/DiscoveredVci.h"

#include <cstring>

#include "wire/VciDescription.h"

namespace korvain::service {

DiscoveredVci EmptyVci() {
  DiscoveredVci v;
  std::memset(&v, 0, sizeof v);
  return v;
}

void SetField(char* field, size_t size, const std::string& value) {
  if (size == 0) return;
  const std::string clean = wire::WithoutControlCharacters(value);
  // For a 20-byte field and a 25-character value, n is 19, so 19 characters are copied and byte 19
  // is zeroed.
  const size_t n = clean.size() < size - 1 ? clean.size() : size - 1;
  std::memcpy(field, clean.data(), n);
  std::memset(field + n, 0, size - n);
}

namespace {

template <size_t N>
std::string Text(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

}  // namespace

std::string FormatDescription(const DiscoveredVci& v) {
  wire::VciDescription d;
  d.SN = Text(v.SN);
  d.testIP = Text(v.testIP);
  d.vciIP = Text(v.vciIP);
  d.FirmwareVersion = Text(v.FirmwareVersion);
  d.softVer = Text(v.softVer);
  d.vbatt = v.vbatt;
  d.portNumber = Text(v.portNumber);
  d.key = Text(v.key);
  d.DllVersion = Text(v.DllVersion);
  d.status = v.status;
  d.connType = Text(v.connType);
  return wire::FormatDescription(d);
}

}  // namespace korvain::service
