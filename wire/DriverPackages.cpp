/*
 * Checks the two kinds of name that become registry keys, folder names and file names. Package
 * names take letters, digits, "_" and "-"; program names also take ".", but not first. Each must
 * keep within its byte bound.
 */
#include "wire/DriverPackages.h"

namespace korvain::wire {

namespace {

// Plain ASCII ranges, so the result does not depend on the locale or on the sign of char.
bool LetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool IsDriverPackageName(const std::string& name) {
  if (name.empty() || name.size() > kMaxDriverPackageNameBytes) return false;
  for (const char c : name)
    if (!LetterOrDigit(c) && c != '_' && c != '-') return false;
  return true;
}

bool IsDriverProgramName(const std::string& name) {
  if (name.empty() || name.size() > kMaxDriverProgramNameBytes || name[0] == '.') return false;
  for (const char c : name)
    if (!LetterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace korvain::wire
