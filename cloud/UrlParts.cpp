/*
 * Splits and rebuilds http and https addresses. Parse checks the whole text and, at the first rule
 * broken, returns a default UrlParts with valid false; it fills every field only once all checks
 * pass. HostAndPort and Text put the pieces back, bracketing IPv6 hosts and leaving out default
 * ports.
 */
#include "cloud/UrlParts.h"

#include "wire/PercentEncode.h"

namespace korvain::cloud {

namespace {

bool IsUnsafe(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

std::string UrlParts::HostAndPort() const {
  // A colon can only be in the host when Parse took it from brackets, so it marks an IPv6 literal:
  // host ::1 with port 8443 gives [::1]:8443.
  const bool literal6 = host.find(':') != std::string::npos;
  std::string out = literal6 ? "[" + host + "]" : host;
  const unsigned short own = https() ? 443 : 80;
  if (port != own) out += ":" + std::to_string(port);
  return out;
}

std::string UrlParts::Text() const { return scheme + "://" + HostAndPort() + path; }

UrlParts UrlParts::Parse(const std::string& url) {
  UrlParts parts;
  for (unsigned char c : url) {
    if (IsUnsafe(c)) return parts;
  }
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return parts;
  std::string scheme = url.substr(0, schemeEnd);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http" && scheme != "https") return parts;

  const size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.empty() || authority.find('@') != std::string::npos) return parts;

  std::string host;
  std::string portText;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return parts;
    host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return parts;
      portText = after.substr(1);
      if (portText.empty()) return parts;
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return parts;
    }
  }
  if (host.empty()) return parts;
  unsigned long port = scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    // Five digits at most, so the sum cannot overflow before the 1-to-65535 range check; 08080 is
    // taken as 8080.
    if (portText.size() > 5) return parts;
    port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return parts;
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return parts;
  }

  std::string path = url.substr(authorityEnd);
  const size_t fragment = path.find('#');
  if (fragment != std::string::npos) path.resize(fragment);
  if (path.empty() || path[0] != '/') path = "/" + path;

  parts.valid = true;
  parts.scheme = scheme;
  parts.host = host;
  parts.port = static_cast<unsigned short>(port);
  parts.path = path;
  return parts;
}

// Passes "@" as an extra character to leave unencoded.
std::string PercentEncode(const std::string& value) { return wire::PercentEncode(value, "@"); }

}  // namespace korvain::cloud
