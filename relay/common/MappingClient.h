// The one client of the mapping service, for the relay libraries' lookups
// and the main program's session records: requests on the base address of
// the setting "MappingServiceUrl", https with the server's certificate and
// host name checked (CA file: setting "MappingCaFile", else the program's one
// CA setting "CloudCaFile", else the system's),
// plain http only to a loopback host (a local stand-in), so no token or code
// travels a network in the clear.  Every exchange ends at its deadline
// (setting "MappingDeadlineMs", default 60000), from the start of the call
// to the last byte, however slowly the service sends, and the body is read
// up to a cap after decompression (setting "MappingMaxBytes", default 65536);
// either ends the exchange as a failure without an answer, and so does a
// head (status and header lines) past the cap "HttpHeadMaxBytes" (default
// 65536).  Exchanges go direct (no proxy) through the project's HTTP client
// (platform/HttpExchange.h), which looks the service's name up within the
// deadline and tries its addresses side by side.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wire/MappingRecord.h"

namespace korvain::relay {

struct MappingAnswer {
  bool ok = false;    // an answer came (any status)
  int status = 0;     // its HTTP status
  std::string body;   // what was read of it
  std::string error;  // why there is none (no secrets in it)
};

// Polled (every few milliseconds, on the requesting thread, also while the
// name is looked up) while a request is under way: true ends it at once, as
// a failure without an answer.  Empty: the request runs to its answer or its
// bounds.
using MappingCancel = std::function<bool()>;

// GET `path` (with query) with `headers` (name, value); the values may be
// secrets and are never logged.  Only the deadline ends the exchange (a
// slow answer is waited for up to it), unless `cancelled` ends the request
// first (also while the host name is being looked up).
MappingAnswer MappingGet(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const MappingCancel& cancelled = nullptr);

// POST `body` of `contentType` to `path` with `headers`; the exchange gives
// up when nothing moved for `timeoutMs` (connecting, sending or waiting for
// the answer), and at its deadline.
MappingAnswer MappingPost(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, const std::string& contentType, int timeoutMs);

// The relay-server lookups take only a 200 answer as the service's answer
// (a redirect, an empty 2xx or an error page with a list in it is none).
// For any other status: the words both lookups log and report, "HTTP status
// code = N"; "" for 200.
std::string LookupStatusRefusal(int status);

// The "authorization" header the mapping service expects: the MD5 digest,
// as 32 lower-case hexadecimal digits, of `pattern` whose "%s" places take
// `values` in order (nothing else in it is interpreted; the filled text is
// cut to 127 characters).  Pattern and digest are secrets: never logged.
std::string MappingAuthorization(const std::string& pattern,
                                 const std::vector<std::string>& values);

// The authorization of a session record for serial number `sn`: the
// pattern of the setting "MappingRecordStartAuth" or "MappingRecordEndAuth"
// (one "%s" for the serial number) through MappingAuthorization.
std::string RecordAuthorization(wire::RecordEvent event, const std::string& sn);

}  // namespace korvain::relay
