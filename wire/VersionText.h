// Version numbers as the VCI, the cloud, the registry and the programs write
// them, compared as the main program compares them: the text after the last
// "V" or "v", up to four dot-separated decimal parts w.x.y.z, weighted
// w*10^9 + x*10^6 + y*10^3 + z.  Qt-free, for the main program and the
// discovery service alike.
#pragma once

#include <cstdint>
#include <string>

namespace korvain::wire {

// Leading decimal number of a text as the C run-time's atoi reads it
// (blanks, an optional sign, digits), without its undefined behaviour: a
// value outside the 32-bit range is held at INT32_MIN or INT32_MAX.
int32_t LeadingInt(const std::string& text);

// The weighted number of a dotted version text ("1.1.28.2" -> 1001028002,
// "2.0" -> 2000, "7" -> 7).  Of five or more parts only the first of the
// remaining leading text counts.  Arithmetic wraps modulo 2^64 and never
// overflows a signed type.
int64_t VersionTextToNumber(const std::string& text);

// True when `other` is a newer version than `current` (numbers compared
// unsigned; equal gives false).  Each text is first cut to what follows its
// last "V", then to what follows its last "v".
bool IsNewerVersion(const std::string& current, const std::string& other);

}  // namespace korvain::wire
