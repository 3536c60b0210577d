// Extracting an archive with the 7-Zip program, one of the outside programs
// the system runs: bounded, and refused as a whole when anything in it would
// land outside its destination.
//
// 7-Zip is started through the guard's check (Process::OpenTrustedProgram:
// the program that passed it is the one that runs, a wrapper script only
// with its interpreter), with an argument vector, in the destination folder
// by descriptor.
//
// Nothing here logs or throws; a failure says why in `why`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/PathGuard.h"

namespace korvain::platform {

// The most parts an item's path in an archive may have ("a/b/c" has three):
// as deep as an extraction is counted and made writable by its owner only.
constexpr int kMaxExtractDepth = 128;

// "7za" beside the running program when there is one, else the setting
// "SevenZipProgram" (default /usr/bin/7zz, the program itself: a wrapper
// script would run what it names unchecked).
std::string SevenZipProgram();

// Bounds of an extraction.
struct ExtractLimits {
  int timeoutMs = -1;          // listing and extraction each; < 0: none
  int64_t maxBytes = -1;       // listed item sizes and bytes written in all; < 0: none
  std::function<bool()> stop;  // asked every few tens of ms; true ends 7-Zip
};

// Extracts `archive` into the folder open at `destinationFd` (the caller
// keeps it) with SevenZipProgram() ("x", archive, "-o.", "-y", run in that
// very folder by descriptor; the bytes are counted through it too, so what
// is filled is the folder the caller opened and checked, whatever its path
// names meanwhile).
// The archive is listed first ("l -slt", in that folder too: 7-Zip never
// runs in the caller's current folder) and refused as a whole when the
// listing is not whole (cut at the output bound, 7-Zip failed, or its last
// item not ended), when an item would land outside the destination
// (absolute name, drive letter, ".." part) or lies deeper than
// kMaxExtractDepth parts (its own reason), or is a link (symbolic or hard,
// in any archive kind 7-Zip reads) or other special file, or when the
// listed sizes pass `limits.maxBytes` (added without overflow).  With
// `maxBytes`, 7-Zip runs with a file-size limit of the bytes left of it
// (what the destination already holds counted): no file it writes grows
// past that, a write past it ends 7-Zip.  The extraction ends (7-Zip
// killed) past the time-out, on a stop, or as soon as the destination holds
// more than `maxBytes` or a folder deeper than the listing allowed (counted
// every 200 ms and at the end, through descriptors, each with its own
// reason); and 7-Zip never runs on alone: it is killed when the
// calling thread or process ends, however it ends
// (RunLimits::endWithCaller).  On failure what was written stays in the destination:
// extract into a fresh folder and drop it on failure.  When the guard
// refuses the 7-Zip program, `refused` (when given) says where and why.
bool ExtractArchiveAt(const std::string& archive, int destinationFd, const ExtractLimits& limits,
                      std::string* why = nullptr, GuardRefusal* refused = nullptr);

}  // namespace korvain::platform
