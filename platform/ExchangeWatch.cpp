#include "platform/ExchangeWatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace korvain::platform {

namespace {

constexpr auto kCheckEvery = std::chrono::milliseconds(20);

// A name lookup under way, shared by its worker and its asker, who may
// leave before it ends.
struct PendingLookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;               // under lock
  std::vector<std::string> addresses;  // under lock
};

bool IsNumeric(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The addresses of `host` for a stream connection, as the library would
// look them up, as numeric texts without repeats.
std::vector<std::string> LookUp(const std::string& host) {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return addresses;
  for (const addrinfo* a = result; a; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
        0)
      continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  ::freeaddrinfo(result);
  return addresses;
}

}  // namespace

ExchangeWatch::ExchangeWatch(std::chrono::milliseconds idle, Clock::time_point deadline,
                             uint64_t maxBody, Cancel cancel)
    : idle_(idle), deadline_(deadline), maxBody_(maxBody), cancel_(std::move(cancel)) {
  thread_ = std::thread([this] { Run(); });
}

ExchangeWatch::~ExchangeWatch() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

httplib::SocketOptions ExchangeWatch::Follow() {
  return [this](int socket) {
    httplib::default_socket_options(socket);
    std::lock_guard<std::mutex> lock(m_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    followedAt_ = Clock::now();
    if (end_.load() != End::kNone) Cut();
  };
}

void ExchangeWatch::EndWith(End e) {
  End none = End::kNone;
  end_.compare_exchange_strong(none, e);
}

bool ExchangeWatch::Running() {
  if (end_.load() != End::kNone) return false;
  End e = End::kNone;
  if (cancel_ && cancel_())
    e = End::kCanceled;
  else if (Clock::now() >= deadline_)
    e = End::kDeadline;
  if (e == End::kNone) return true;
  EndWith(e);
  return false;
}

bool ExchangeWatch::Take(uint64_t length) {
  if (!Running()) return false;
  if (length > maxBody_ - taken_) {
    EndWith(End::kTooLarge);
    return false;
  }
  taken_ += length;
  return true;
}

std::vector<std::string> ExchangeWatch::Lookup(const std::string& host) {
  if (!Running() || host.empty()) return {};
  if (IsNumeric(host)) return {host};
  // The worker holds the lookup's state and a copy of the name: nothing of
  // this exchange, which may be gone when the lookup ends.
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, host] {
      std::vector<std::string> found = LookUp(host);
      std::lock_guard<std::mutex> guard(pending->lock);
      pending->addresses = std::move(found);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock<std::mutex> lock(pending->lock);
  while (!pending->finished) {
    if (!Running()) return {};
    pending->done.wait_until(lock, std::min(Clock::now() + kCheckEvery, deadline_));
  }
  return std::move(pending->addresses);
}

bool ExchangeWatch::Reach(const std::string& host,
                          const std::function<bool(const std::string&)>& attempt,
                          httplib::Error& error) {
  const std::vector<std::string> addresses = Lookup(host);
  if (addresses.empty()) {
    error = httplib::Error::Connection;
    return false;
  }
  for (size_t i = 0;; ++i) {
    if (attempt(addresses[i])) return true;
    const bool unreached =
        error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout;
    if (!unreached || i + 1 == addresses.size() || !Running()) return false;
    error = httplib::Error::Success;
  }
}

ExchangeWatch::End ExchangeWatch::Check() const {
  if (cancel_ && cancel_()) return End::kCanceled;
  if (Clock::now() >= deadline_) return End::kDeadline;
  if (fd_ < 0 || idle_.count() <= 0) return End::kNone;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return End::kNone;
  if (info.tcpi_state == TCP_SYN_SENT)  // connecting since the socket was made
    return Clock::now() - followedAt_ >= idle_ ? End::kIdle : End::kNone;
  if (info.tcpi_state != TCP_ESTABLISHED) return End::kNone;
  // Time since bytes last moved either way.
  const auto quiet = std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent);
  return std::chrono::milliseconds(quiet) >= idle_ ? End::kIdle : End::kNone;
}

// Ends the connection under the client: a made one is shut down both ways,
// one still being made is dissolved.
void ExchangeWatch::Cut() {
  if (fd_ < 0) return;
  if (::shutdown(fd_, SHUT_RDWR) != 0) {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    (void)::connect(fd_, &unspecified, sizeof unspecified);
  }
}

void ExchangeWatch::Run() {
  std::unique_lock<std::mutex> lock(m_);
  while (!stop_) {
    if (end_.load() == End::kNone) {
      const End e = Check();
      if (e != End::kNone) {
        EndWith(e);
        Cut();
      }
    } else {
      // Ended from the exchange's side (cap, or a cancel or deadline seen
      // there): the connection goes too.
      Cut();
    }
    wake_.wait_for(lock, kCheckEvery);
  }
}

}  // namespace korvain::platform
