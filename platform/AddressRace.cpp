/*
 * Picks which of several addresses one connection should use: the constructor makes the first
 * address current, Tick is called repeatedly while the exchange's own connection is under way, and
 * Failed or Connected is called when that connection ends. Tick polls the probe sockets without
 * waiting, starts one more probe every kRaceEvery, and moves on when a probe wins or the current
 * address runs out of time. Every move closes all probes first, so a probe's slot k always means
 * the address current_ + 1 + k.
 */
#include "platform/AddressRace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace korvain::platform {

namespace {

// A non-blocking connection to `address`:`port` under way; -1 when none
// could be started.
int StartProbe(const std::string& address, int port) {
  // Either family fits in sockaddr_storage; `length` tells connect which one was filled in.
  sockaddr_storage to{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return -1;
  }
  const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // EINPROGRESS is the usual answer of a non-blocking connect; Tick reads the outcome later
  // through poll and SO_ERROR.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

AddressRace::AddressRace(std::vector<std::string> addresses, int port, Clock::time_point deadline,
                         std::chrono::milliseconds idle)
    : addresses_(std::move(addresses)), port_(port), deadline_(deadline), idle_(idle) {
  MoveTo(0);
}

AddressRace::~AddressRace() { CloseProbes(); }

void AddressRace::MoveTo(size_t index) {
  current_ = index;
  const size_t left = addresses_.size() - index;
  if (left > 1) {
    // Example: a deadline 6 s away with 3 addresses left gives a 2 s share, capped at kAddressTry
    // and at a nonzero idle_. The 1 ms floor keeps a passed deadline from giving zero, which would
    // mean no bound.
    const Clock::duration share = (deadline_ - Clock::now()) / static_cast<int>(left);
    bound_ = std::min<Clock::duration>(share, kAddressTry);
    if (idle_.count() > 0) bound_ = std::min<Clock::duration>(bound_, idle_);
    bound_ = std::max<Clock::duration>(bound_, std::chrono::milliseconds(1));
  } else {
    // The last address gets idle_; when that is zero, there is no bound and only the deadline ends
    // the wait.
    bound_ = idle_;
  }
}

void AddressRace::CloseProbes() {
  for (int fd : probes_) {
    if (fd >= 0) ::close(fd);
  }
  probes_.clear();
  winner_ = -1;
}

void AddressRace::Connected() { CloseProbes(); }

AddressRace::Step AddressRace::Tick(Clock::duration connecting) {
  // A probe that connected wins; one that failed is dropped.
  for (size_t k = 0; k < probes_.size() && winner_ < 0; ++k) {
    if (probes_[k] < 0) continue;
    pollfd p{probes_[k], POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(probes_[k], SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      winner_ = static_cast<int>(current_ + 1 + k);
    } else {
      ::close(probes_[k]);
      probes_[k] = -1;
    }
  }
  if (winner_ >= 0) {
    const size_t next = static_cast<size_t>(winner_);
    // CloseProbes resets winner_, so the index is copied to `next` first.
    CloseProbes();
    MoveTo(next);
    return Step::kSwitch;
  }
  // The next address beside the others, once its turn has come.
  const size_t nextProbe = current_ + 1 + probes_.size();
  // Example: with two probes running, the third starts once `connecting` reaches 3 × 250 = 750 ms.
  if (nextProbe < addresses_.size() &&
      connecting >= kRaceEvery * static_cast<int>(probes_.size() + 1))
    probes_.push_back(StartProbe(addresses_[nextProbe], port_));
  // The address under way has had its time.
  if (bound_.count() > 0 && connecting >= bound_) {
    if (!MoreLeft()) return Step::kGiveUp;
    CloseProbes();
    MoveTo(current_ + 1);
    return Step::kSwitch;
  }
  return Step::kWait;
}

bool AddressRace::Failed() {
  // A zero duration starts no probe and reaches no bound, so this call only picks up a probe that
  // has already connected.
  if (Tick(Clock::duration(0)) == Step::kSwitch) return true;
  if (!MoreLeft()) return false;
  CloseProbes();
  MoveTo(current_ + 1);
  return true;
}

}  // namespace korvain::platform
