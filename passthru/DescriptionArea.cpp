#include "passthru/DescriptionArea.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace korvain::passthru {

namespace {

uint32_t ParseDotted(const std::string& text) {
  struct in_addr a;
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
  return a.s_addr;
}

}  // namespace

uint32_t DescriptionAreaAddress() {
  auto area = platform::SharedArea::Open(wire::kDescriptionAreaName, wire::kAreaSize,
                                         platform::SharedArea::Access::Read);
  if (!area) return 0;
  // A private copy: the area is written by another process.
  const std::string text = wire::DescriptionText(area->data(), wire::kAreaSize);
  area.reset();
  // Blanks around the equals sign are optional here.
  auto value = wire::DescriptionValue(text, wire::kKeyVciIP, true);
  if (!value) return 0;
  // At most 15 characters, ended at the first carriage return.
  std::string v = value->substr(0, 15);
  v.resize(std::min(v.find('\r'), v.size()));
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
