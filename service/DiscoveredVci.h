// The service's record of one VCI, and the text it publishes for the
// current one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvain::service {

// Steady-clock ticks (100 ns) in one second.
constexpr int64_t kTicksPerSecond = 10000000;

struct DiscoveredVci {
  char SN[20];
  char testIP[16];
  char vciIP[16];
  char softVer[128];
  char FirmwareVersion[128];
  char DllVersion[128];
  char portNumber[16];
  char key[16];
  char connType[32];
  uint32_t status;
  uint32_t vbatt;
  int64_t lastSeen;  // steady clock, 100-ns ticks
};

// An all-zero record.
DiscoveredVci EmptyVci();

// Copies `value` without its control characters (wire/VciDescription.h)
// into a text field of `size` bytes, cut to size - 1 characters and always
// NUL-terminated: a value from a peer never adds a line to the description.
void SetField(char* field, size_t size, const std::string& value);
template <size_t N>
void SetField(char (&field)[N], const std::string& value) {
  SetField(field, N, value);
}

// The description text of the record (wire/VciDescription.h).
std::string FormatDescription(const DiscoveredVci& vci);

}  // namespace korvain::service
