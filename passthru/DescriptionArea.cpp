#include "passthru/DescriptionArea.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "platform/SharedArea.h"

namespace korvain::passthru {

namespace {

uint32_t ParseDotted(const std::string& text) {
  struct in_addr a;
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return a.s_addr;
}

}  // namespace

uint32_t DescriptionAreaAddress() {
  auto area =
      platform::SharedArea::Open(kDescriptionAreaName, 1024, platform::SharedArea::Access::Read);
  if (!area) return 0;
  // A NUL-terminated private copy: the area is written by another process.
  char text[1025];
  std::memcpy(text, area->data(), 1024);
  text[1024] = '\0';
  area.reset();
  const char* value = nullptr;
  if (const char* p = std::strstr(text, "vciIP = "))
    value = p + 8;
  else if (const char* q = std::strstr(text, "vciIP="))
    value = q + 6;
  if (!value) return 0;
  std::string v(value, strnlen(value, 15));
  const size_t cr = v.find('\r');
  if (cr != std::string::npos) v.resize(cr);
  return ParseDotted(v);
}

uint32_t AddressFromOpenName(const char* name, bool& named) {
  named = false;
  if (!name) return 0;
  // Bounded look at the caller's text.
  const std::string s(name, strnlen(name, 256));
  const size_t at = s.find("IP=");
  if (at == std::string::npos) return 0;
  named = true;
  return ParseDotted(s.substr(at + 3));
}

}  // namespace korvain::passthru
