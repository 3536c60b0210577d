// Version numbers as the VCI, the cloud, the registry and the program write
// them: the text after the last "V" or "v", up to four dot-separated decimal
// parts w.x.y.z, weighted w*10^9 + x*10^6 + y*10^3 + z.  The numbers and the
// comparison are wire/VersionText.h's, which the service compares with too.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace korvain::app {

// Leading decimal number of a text as the C run-time's atoi reads it
// (blanks, an optional sign, digits), without its undefined behaviour: a
// value outside the 32-bit range is held at INT32_MIN or INT32_MAX.
int32_t leadingInt(const std::string& text);

// The weighted number of a dotted version text ("1.1.28.2" -> 1001028002,
// "2.0" -> 2000, "7" -> 7).  Of five or more parts only the first of the
// remaining leading text counts.  Arithmetic wraps modulo 2^64 and never
// overflows a signed type.
int64_t versionTextToNumber(const std::string& text);

// True when `other` is a newer version than `current` (numbers compared
// unsigned; equal gives false).  Each text is first cut to what follows its
// last "V", then to what follows its last "v".
bool isNewerVersion(const std::string& current, const std::string& other);

// Whether a version text from outside is one at all: one to four
// dot-separated parts of one to nine decimal digits ("1.1.29.0", "1.2.3"),
// nothing else.
bool isVersionText(const std::string& text);

// "MT7628 V2.0.1 " -> "V2.0.1"; "build 7" -> "7"; "1.0.5" unchanged.
QString normalizeVersionText(const QString& text);

// "v01.002.3" -> "V1.2.3"; "V1.2." -> "V1.2.0"; "1..2" -> "1.0.2"; "V7" -> "7".
QString formatVersionText(const QString& text);

}  // namespace korvain::app
