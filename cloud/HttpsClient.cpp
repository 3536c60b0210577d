#include "cloud/HttpsClient.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvain::cloud {

bool CaFileUsable(const std::string& caFile) {
  if (caFile.empty()) return true;
  const int fd = ::open(caFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::unique_ptr<httplib::ClientImpl> MakeClient(const std::string& host, unsigned short port,
                                                bool tls, int timeoutMs,
                                                const std::string& caFile) {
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
  const time_t sec = timeoutMs / 1000;
  const time_t usec = static_cast<time_t>(timeoutMs % 1000) * 1000;
  client->set_connection_timeout(sec, usec);
  client->set_read_timeout(sec, usec);
  client->set_write_timeout(sec, usec);
  client->set_keep_alive(false);
  client->set_follow_location(false);
  return client;
}

ExchangeFailure Classify(httplib::Error error, std::chrono::milliseconds elapsed, int timeoutMs) {
  // A step that waited its whole time-out has a small margin of scheduling.
  const bool ranOut = elapsed.count() + 50 >= timeoutMs;
  switch (error) {
    case httplib::Error::Success:
      return ExchangeFailure::kNone;
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
      return ranOut ? ExchangeFailure::kTimeout : ExchangeFailure::kConnect;
    case httplib::Error::ConnectionTimeout:
      return ExchangeFailure::kTimeout;
    case httplib::Error::SSLLoadingCerts:
      return ExchangeFailure::kSetup;
    case httplib::Error::SSLConnection:
      return ranOut ? ExchangeFailure::kTimeout : ExchangeFailure::kTls;
    case httplib::Error::SSLServerVerification:
      return ExchangeFailure::kTls;
    case httplib::Error::Write:
      return ranOut ? ExchangeFailure::kTimeout : ExchangeFailure::kSend;
    case httplib::Error::Read:
      return ranOut ? ExchangeFailure::kTimeout : ExchangeFailure::kReceive;
    case httplib::Error::Canceled:
      return ExchangeFailure::kCanceled;
    default:
      return ExchangeFailure::kReceive;
  }
}

}  // namespace korvain::cloud
