// Conversions between 8-bit text in a Windows code page and wide text.
#pragma once

#include <string>

namespace korvain::cloud {

// `text` (NUL-terminated; null gives an empty result) read in code page
// `codePage`: 0 (the system's code page, UTF-8 here) and 65001 are UTF-8,
// any other is converted through iconv ("CP<n>"); bytes that do not convert
// become U+FFFD.
std::wstring CharToWide(const char* text, unsigned int codePage);

// Wide text as UTF-8.
std::string WideToUtf8(const std::wstring& text);

}  // namespace korvain::cloud
