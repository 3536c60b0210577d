// The system's default proxy for HTTPS requests.
//
// On Linux that is the process environment, as curl and most programs read
// it: `https_proxy` (else `HTTPS_PROXY`) names the proxy as
// "[http://][USER[:PASSWORD]@]HOST[:PORT]" (port 1080 when none is given;
// USER and PASSWORD percent-decoded), and `no_proxy` (else `NO_PROXY`) is a
// comma-separated list of hosts reached directly: "*" for every host, else
// a host name or address that matches itself and, as a domain, every name
// below it (a leading "." or "*." is ignored, so "example.org" and
// ".example.org" both cover "a.example.org"); a ":PORT" on an entry is
// ignored, names compare without regard to case.  Only a plain-HTTP proxy is
// offered (the tunnel to the server is made with CONNECT through it).
#pragma once

#include <string>

namespace korvain::platform {

struct HttpsProxy {
  bool use = false;   // requests to the host go through the proxy
  bool valid = true;  // false: https_proxy is set but cannot be used
  std::string host;   // proxy host (an IPv6 address without brackets)
  int port = 0;
  std::string user;      // empty: no proxy authentication
  std::string password;  // secret: never logged
};

// The proxy for a connection to `host` (a name or an address, IPv6 without
// brackets), read from the environment at the call.
HttpsProxy HttpsProxyFor(const std::string& host);

}  // namespace korvain::platform
