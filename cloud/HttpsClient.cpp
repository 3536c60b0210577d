/*
 * Builds the HTTP or HTTPS client for one exchange and turns its outcome into an ExchangeFailure.
 * MakeClient sets the client's own time-outs one second beyond the watch's and installs the
 * watch's socket options. Classify then lets the watch's verdict outrank the library's error code.
 */
#include "cloud/HttpsClient.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvain::cloud {

namespace {
// How far behind the watch the client's own time-outs lie.
constexpr int kBackstopMs = 1000;
}  // namespace

// This only checks that the file opens for reading; its contents are not parsed here. An empty
// name passes, meaning no CA file is set.
bool CaFileUsable(const std::string& caFile) {
  if (caFile.empty()) return true;
  const int fd = ::open(caFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::unique_ptr<httplib::ClientImpl> MakeClient(const std::string& host, unsigned short port,
                                                bool tls, int timeoutMs, const std::string& caFile,
                                                ExchangeWatch& watch) {
  if (host.empty() || port == 0) return nullptr;
  std::unique_ptr<httplib::ClientImpl> client;
  if (tls) {
    auto secure = std::make_unique<httplib::SSLClient>(host, port);
    if (!secure->is_valid()) return nullptr;
    secure->enable_server_certificate_verification(true);
    if (!caFile.empty()) secure->set_ca_cert_path(caFile.c_str());
    client = std::move(secure);
  } else {
    client = std::make_unique<httplib::ClientImpl>(host, port);
  }
  if (!client->is_valid()) return nullptr;
  // For timeoutMs 10000 the backstop is 11000 ms, set as 11 s and 0 µs; for 1500 it is 2500 ms,
  // set as 2 s and 500000 µs.
  const int backstopMs = timeoutMs + kBackstopMs;
  const time_t sec = backstopMs / 1000;
  const time_t usec = static_cast<time_t>(backstopMs % 1000) * 1000;
  client->set_connection_timeout(sec, usec);
  client->set_read_timeout(sec, usec);
  client->set_write_timeout(sec, usec);
  // Each connection carries one request and redirects are not followed, so a 3xx answer comes back
  // to the caller as it is.
  client->set_keep_alive(false);
  client->set_follow_location(false);
  client->set_socket_options(watch.Follow());
  return client;
}

ExchangeFailure Classify(httplib::Error error, const ExchangeWatch& watch) {
  // The watch's verdicts come first, so a read error caused by the watch ending the exchange still
  // counts as kTimeout, kCanceled or kReceive.
  if (watch.TimedOut()) return ExchangeFailure::kTimeout;
  if (watch.ended() == ExchangeWatch::End::kCanceled) return ExchangeFailure::kCanceled;
  if (watch.ended() == ExchangeWatch::End::kTooLarge) return ExchangeFailure::kReceive;
  switch (error) {
    case httplib::Error::Success:
      return ExchangeFailure::kNone;
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
      return ExchangeFailure::kConnect;
    case httplib::Error::ConnectionTimeout:
      return ExchangeFailure::kTimeout;
    case httplib::Error::SSLLoadingCerts:
      return ExchangeFailure::kSetup;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLServerVerification:
      return ExchangeFailure::kTls;
    case httplib::Error::Write:
      return ExchangeFailure::kSend;
    case httplib::Error::Read:
      return ExchangeFailure::kReceive;
    case httplib::Error::Canceled:
      return ExchangeFailure::kCanceled;
    default:
      return ExchangeFailure::kReceive;
  }
}

}  // namespace korvain::cloud
