/*
 * Turns a VciDescription into the description area's text and back: one "key = value" line per
 * field, ended by CR LF. Control characters are stripped from values, so no value can break a
 * line. Parsing finds each key at a line start and reads up to the next CR LF. A missing key gives
 * an empty string, and numeric fields go through ReadDecimal.
 */
#include "wire/VciDescription.h"

#include <cstring>

namespace korvain::wire {

namespace {

void AppendLine(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += " = ";
  out += WithoutControlCharacters(value);
  out += "\r\n";
}

}  // namespace

std::string WithoutControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL are dropped, CR and LF among them; bytes from 0x80 up stay, so
    // UTF-8 text survives.
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  return out;
}

std::string FormatDescription(const VciDescription& d) {
  std::string out;
  out.reserve(256);
  AppendLine(out, kKeySN, d.SN);
  AppendLine(out, kKeyTestIP, d.testIP);
  AppendLine(out, kKeyVciIP, d.vciIP);
  AppendLine(out, kKeyFirmwareVersion, d.FirmwareVersion);
  AppendLine(out, kKeySoftVer, d.softVer);
  AppendLine(out, kKeyVbatt, std::to_string(d.vbatt));
  AppendLine(out, kKeyPortNumber, d.portNumber);
  AppendLine(out, kKeyKey, d.key);
  AppendLine(out, kKeyDllVersion, d.DllVersion);
  AppendLine(out, kKeyStatus, std::to_string(d.status));
  AppendLine(out, kKeyConnType, d.connType);
  return out;
}

std::string DescriptionText(const uint8_t* bytes, size_t size) {
  const char* c = reinterpret_cast<const char*>(bytes);
  return std::string(c, ::strnlen(c, size));
}

namespace {

// First place where a line of `text` starts with `pattern`: a key is looked
// for only at line starts, never inside another line's value.
size_t FindAtLineStart(std::string_view text, std::string_view pattern) {
  // A hit counts only at the start or right after LF: for "SN = " in "testSN = 1\r\nSN = 2", the
  // hit at 4 is skipped and 12 returned.
  for (size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> DescriptionValue(std::string_view text, std::string_view key,
                                            bool bareEquals) {
  std::string pattern(key);
  pattern += " = ";
  size_t at = FindAtLineStart(text, pattern);
  // The unspaced "key=" form is tried only when the spaced form is absent and the caller asks for
  // it.
  if (at == std::string_view::npos && bareEquals) {
    pattern.assign(key);
    pattern += '=';
    at = FindAtLineStart(text, pattern);
  }
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + pattern.size();
  const size_t end = text.find("\r\n", start);
  // Without a CR LF after it, the value runs to the end of the text.
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

VciDescription ParseDescription(std::string_view text) {
  auto get = [&](const char* key) { return DescriptionValue(text, key).value_or(std::string()); };
  VciDescription d;
  d.SN = get(kKeySN);
  d.testIP = get(kKeyTestIP);
  d.vciIP = get(kKeyVciIP);
  d.FirmwareVersion = get(kKeyFirmwareVersion);
  d.softVer = get(kKeySoftVer);
  d.vbatt = ReadDecimal(get(kKeyVbatt));
  d.portNumber = get(kKeyPortNumber);
  d.key = get(kKeyKey);
  d.DllVersion = get(kKeyDllVersion);
  d.status = ReadDecimal(get(kKeyStatus));
  d.connType = get(kKeyConnType);
  return d;
}

uint32_t ReadDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Saturates at the u32 maximum instead of wrapping, so "99999999999" gives 4294967295; the
    // first non-digit ends it, so "12.6" gives 12.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace korvain::wire
