// Small helpers for the file-backed stand-ins (registry, INI files, /proc).
#pragma once

#include <string>
#include <sys/types.h>

namespace korvain::platform {

// ASCII case-insensitive comparison, as Windows names compare.
bool SameNoCase(const std::string& a, const std::string& b);

// Writes `text` to a temporary file beside `path`, syncs it and renames it
// over `path`, so readers see the old or the new content, never a part.
// The file gets `mode`.  False (and `path` untouched) on any failure.
bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode);

}  // namespace korvain::platform
