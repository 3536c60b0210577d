// The one client of the mapping service for the relay libraries: a GET on
// the base address of the setting "MappingServiceUrl", https with the
// server's certificate and host name checked (CA file: setting
// "MappingCaFile", else the system's), plain http only to a loopback host
// (a local stand-in), so no token or code travels a network in the clear.
// The body is read up to 64 KiB after decompression.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvain::relay {

struct MappingAnswer {
  bool ok = false;    // an answer came (any status)
  int status = 0;     // its HTTP status
  std::string body;   // what was read of it
  std::string error;  // why there is none (no secrets in it)
};

// GET `path` (with query) with `headers` (name, value); the values may be
// secrets and are never logged.
MappingAnswer MappingGet(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace korvain::relay
