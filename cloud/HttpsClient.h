// The one way the cloud client opens an HTTP(S) connection: certificate and
// host-name checks always on, the CA file of the settings (or the system's
// roots), time-outs kept by an ExchangeWatch, no redirects followed by the
// library, and the classification of a failed exchange.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "platform/ExchangeWatch.h"

namespace korvain::cloud {

using platform::ExchangeWatch;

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
// `watch` follows its sockets and keeps its time-out; the client's own
// time-outs lie a second behind as a backstop.
std::unique_ptr<httplib::ClientImpl> MakeClient(const std::string& host, unsigned short port,
                                                bool tls, int timeoutMs, const std::string& caFile,
                                                ExchangeWatch& watch);

// What a failed send() means: a time-out when the watch ended the exchange
// for time, else what the library reports.
ExchangeFailure Classify(httplib::Error error, const ExchangeWatch& watch);

}  // namespace korvain::cloud
