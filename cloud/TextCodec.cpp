/*
 * Turns NUL-terminated 8-bit text into wide text, and wide text into UTF-8. CharToWide uses the
 * UTF-8 decoder in this file for code pages 0 and 65001 and iconv for every other page. When iconv
 * has no converter for the page, it falls back to the same UTF-8 decoder. On each path, bad input
 * becomes U+FFFD instead of failing.
 */
#include "cloud/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvain::cloud {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes one sequence at a time from its lead byte. A bad lead byte, a cut sequence, a wrong
// continuation byte, an overlong form, a surrogate or a value above U+10FFFF each give one U+FFFD
// and a one-byte step. Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9, while C0 80 gives two
// U+FFFD (an overlong form, then a lone continuation byte).
std::wstring FromUtf8(const unsigned char* s, size_t n) {
  std::wstring out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      len = 1, cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out += kReplacement;
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(cp);
    i += len;
  }
  return out;
}

std::wstring FromCodePage(const char* text, size_t n, unsigned int codePage) {
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = ::iconv_open("WCHAR_T", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return FromUtf8(reinterpret_cast<const unsigned char*>(text), n);
  }
  std::wstring out;
  // Each pass converts into this buffer and appends what was written. E2BIG just loops for another
  // pass; other errors skip one byte.
  std::vector<wchar_t> buffer(n + 1);
  char* in = const_cast<char*>(text);
  size_t inLeft = n;
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer.data());
    size_t outLeft = buffer.size() * sizeof(wchar_t);
    const size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), (buffer.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // An invalid or cut sequence: one replacement character, skip a byte.
      out += kReplacement;
      ++in;
      --inLeft;
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::wstring CharToWide(const char* text, unsigned int codePage) {
  if (!text) return std::wstring();
  const size_t n = std::strlen(text);
  if (codePage == 0 || codePage == 65001) {
    return FromUtf8(reinterpret_cast<const unsigned char*>(text), n);
  }
  return FromCodePage(text, n, codePage);
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    uint32_t cp = static_cast<uint32_t>(w);
    // Example: U+00E9 becomes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace korvain::cloud
