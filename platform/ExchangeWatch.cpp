#include "platform/ExchangeWatch.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace korvain::platform {

namespace {

constexpr auto kCheckEvery = std::chrono::milliseconds(20);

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
