// Percent-encoding of a query value (RFC 3986), shared by the clients of the
// web API and of the mapping service.
#pragma once

#include <cstring>
#include <string>

namespace korvain::wire {

// Letters, digits, "-", ".", "_", "~" and the characters of `alsoKept`
// stay; every other byte becomes "%" and two upper-case hexadecimal digits.
inline std::string PercentEncode(const std::string& text, const char* alsoKept = "") {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || (c != 0 && std::strchr(alsoKept, c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace korvain::wire
