/*
 * Builds and parses the five-line signed record. SignedText checks package, version and digest and
 * renders the first four lines. Encode appends the hex signature and applies the size bound.
 * Decode splits a file into lines and reads each value by its key. It then re-encodes the result
 * and accepts it only when that matches the input byte for byte, so every check of SignedText and
 * Encode also holds for what Decode returns.
 */
#include "wire/DriverPackageSignature.h"

#include <vector>

#include "wire/DriverPackages.h"

namespace korvain::wire {

namespace {

// The longest version text IsDriverVersionText takes.
constexpr size_t kMaxVersionChars = 64;
constexpr const char* kHexDigits = "0123456789abcdef";

bool LowerHex(const std::string& text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Two digits a byte, high nibble first: 0xA3 gives "a3".
std::string ToHex(const std::string& bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0f];
  }
  return hex;
}

// `hex` is lower-case hex of an even length.
std::string FromHex(const std::string& hex) {
  std::string bytes(hex.size() / 2, '\0');
  // Right only for "0"-"9" and "a"-"f", which Decode makes sure of with LowerHex before calling.
  const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
  return bytes;
}

// The value of `line` after its key and one blank; false when the line is
// not that key's.
bool ValueOf(const std::string& line, const char* key, std::string& value) {
  const std::string prefix = std::string(key) + " ";
  // A line shorter than the prefix compares unequal, so it is no match rather than an out-of-range
  // read.
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  return true;
}

}  // namespace

bool IsDriverVersionText(const std::string& text) {
  if (text.empty() || text.size() > kMaxVersionChars || text[0] == '.') return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-' || c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string DriverPackageSignature::SignedText() const {
  if (!IsDriverPackageName(package) || !IsDriverVersionText(version) ||
      sha256.size() != kSha256HexDigits || !LowerHex(sha256))
    return std::string();
  return std::string(kDriverSignatureHeader) + "\npackage " + package + "\nversion " + version +
         "\nsha256 " + sha256 + "\n";
}

std::string DriverPackageSignature::Encode() const {
  const std::string text = SignedText();
  if (text.empty() || signature.empty()) return std::string();
  const std::string record = text + "signature " + ToHex(signature) + "\n";
  return record.size() <= kMaxDriverSignatureBytes ? record : std::string();
}

bool DriverPackageSignature::Decode(const std::string& bytes, DriverPackageSignature& out) {
  // With the last byte a "\n", the find in the loop below always finds one, so `end` is never
  // npos.
  if (bytes.size() > kMaxDriverSignatureBytes || bytes.empty() || bytes.back() != '\n')
    return false;
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    const size_t end = bytes.find('\n', start);
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  DriverPackageSignature record;
  std::string hex;
  // Exactly five lines in the set order. An odd-length or empty signature hex is refused here,
  // before FromHex pairs its digits.
  if (lines.size() != 5 || lines[0] != kDriverSignatureHeader ||
      !ValueOf(lines[1], "package", record.package) ||
      !ValueOf(lines[2], "version", record.version) ||
      !ValueOf(lines[3], "sha256", record.sha256) || !ValueOf(lines[4], "signature", hex) ||
      hex.empty() || hex.size() % 2 != 0 || !LowerHex(hex))
    return false;
  record.signature = FromHex(hex);
  // Only what Encode() makes, byte for byte.
  if (record.Encode() != bytes) return false;
  // `out` is touched only once the record has passed every check.
  out = record;
  return true;
}

}  // namespace korvain::wire
