// The one way the cloud client opens an HTTP(S) connection: certificate and
// host-name checks always on, the CA file of the settings (or the system's
// roots), explicit time-outs, no redirects followed by the library, and the
// classification of a failed exchange.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

namespace korvain::cloud {

enum class ExchangeFailure {
  kNone,
  kSetup,     // the client could not be set up (CA file unreadable, bad TLS context)
  kConnect,   // no TCP connection (refused, unreachable, no such host)
  kTls,       // TLS handshake or certificate / host-name check failed
  kSend,      // writing the request failed
  kReceive,   // reading the answer failed (closed early, cut body)
  kTimeout,   // an exchange step ran past its time-out
  kCanceled,  // the caller's body receiver stopped the transfer
};

// True when `caFile` is empty (system roots) or names a readable file.
bool CaFileUsable(const std::string& caFile);

// A client for host:port; over TLS when `tls`.  Null when it cannot be made.
std::unique_ptr<httplib::ClientImpl> MakeClient(const std::string& host, unsigned short port,
                                                bool tls, int timeoutMs, const std::string& caFile);

// What a failed send() means; `elapsed` is the time the exchange took, so
// that a TLS handshake or a read that ran into the time-out counts as one.
ExchangeFailure Classify(httplib::Error error, std::chrono::milliseconds elapsed, int timeoutMs);

}  // namespace korvain::cloud
