// Version texts and how they are ordered, Qt-free, for the main program and
// the discovery service alike.  Two rules:
//  - firmware and program versions as the VCI, the cloud and the programs
//    write them: the text after the last "V" or "v", up to four
//    dot-separated decimal parts w.x.y.z, weighted
//    w*10^9 + x*10^6 + y*10^3 + z (IsNewerVersion);
//  - vehicle-driver package versions as the server and the packages' signed
//    records name them: dot-separated decimal parts compared from the left,
//    the one rule of the driver page and of the service
//    (CompareDriverVersions).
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

// The order of two driver package versions: negative when `a` is older than
// `b`, zero when they are the same, positive when `a` is newer.  Each text
// reads as the longest run from its start of decimal parts (each after
// optional blanks and an optional "+", at most 2^31 - 1) joined by single
// dots; whatever follows does not count ("1.2.0-rc1" is 1.2.0, "V1.2" has
// no part).  The parts are compared from the left; when one text runs out
// of parts first, the one with more parts is the newer whatever they hold
// ("1.0" is newer than "1", "1.2.0" than "1.2").
int CompareDriverVersions(const std::string& a, const std::string& b);

}  // namespace korvain::wire
