// A web address split as scheme://host[:port]/path, and the percent-encoding
// of query values.
#pragma once

#include <string>

namespace korvain::cloud {

struct UrlParts {
  bool valid = false;
  std::string scheme;  // lower case: "http" or "https"
  std::string host;    // without brackets for an IPv6 literal
  unsigned short port = 0;
  std::string path;  // from the first '/' on, query included; "/" when absent

  bool https() const { return scheme == "https"; }
  // "host" or "host:port" (the port only when it is not the scheme's own).
  std::string HostAndPort() const;
  // The whole address again: scheme://host[:port]/path.
  std::string Text() const;

  // Only "http" and "https" addresses with a host, an optional decimal port
  // (1 to 65535), no user part, and no blank or control character anywhere
  // are valid; the default port is 80 or 443 by scheme.
  static UrlParts Parse(const std::string& url);
};

// RFC 3986: letters, digits, "-", ".", "_", "~" and "@" stay; every other
// byte becomes "%" and two upper-case hexadecimal digits.
std::string PercentEncode(const std::string& value);

}  // namespace korvain::cloud
