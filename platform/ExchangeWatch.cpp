#include "platform/ExchangeWatch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/Settings.h"

namespace korvain::platform {

namespace {

constexpr auto kCheckEvery = std::chrono::milliseconds(20);
constexpr const char* kHeadCapSetting = "HttpHeadMaxBytes";
constexpr int kHeadCapDefault = 64 * 1024;

// A name lookup under way, shared by its worker and its asker, who may
// leave before it ends.
struct PendingLookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;               // under lock
  bool leftBehind = false;             // under lock: the asker has gone
  std::vector<std::string> addresses;  // under lock
};

// The kernel's tcp_info goes on past the part the C library declares; the
// count of bytes received follows three other 64-bit counters.
struct WideTcpInfo {
  tcp_info base;
  uint64_t pacingRate;
  uint64_t maxPacingRate;
  uint64_t bytesAcked;
  uint64_t bytesReceived;
};
static_assert(offsetof(WideTcpInfo, pacingRate) == 104, "tcp_info as the kernel lays it out");

// Lookups left behind and still running, process-wide (never freed: a
// worker may count down after everything else has gone).
std::atomic<int>* const gLeftBehind = new std::atomic<int>(0);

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

uint64_t ExchangeWatch::HeadCap() {
  const int cap = Settings::GetInt(kHeadCapSetting, kHeadCapDefault);
  return static_cast<uint64_t>(cap > 0 ? cap : kHeadCapDefault);
}

int ExchangeWatch::LeftBehind() { return gLeftBehind->load(); }

ExchangeWatch::ExchangeWatch(std::chrono::milliseconds idle, Clock::time_point deadline,
                             uint64_t maxBody, Cancel cancel, uint64_t maxHead)
    : idle_(idle),
      deadline_(deadline),
      maxBody_(maxBody),
      cancel_(std::move(cancel)),
      maxHead_(maxHead),
      connectBound_(idle) {
  thread_ = std::thread([this] { Run(); });
}

ExchangeWatch::~ExchangeWatch() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  EndRace();
  if (fd_ >= 0) ::close(fd_);
}

httplib::SocketOptions ExchangeWatch::Follow() {
  return [this](int socket) {
    httplib::default_socket_options(socket);
    std::lock_guard<std::mutex> lock(m_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    followedAt_ = Clock::now();
    inBody_.store(false);  // a new connection reads a new head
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

void ExchangeWatch::BodyStarts() { inBody_.store(true); }

bool ExchangeWatch::Take(uint64_t length) {
  inBody_.store(true);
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
  if (gLeftBehind->load() >= kMaxLeftBehind) return {};
  auto pending = std::make_shared<PendingLookup>();
  std::atomic<int>* const leftBehind = gLeftBehind;
  try {
    std::thread([pending, host, leftBehind] {
      std::vector<std::string> found = LookUp(host);
      std::lock_guard<std::mutex> guard(pending->lock);
      pending->addresses = std::move(found);
      pending->finished = true;
      if (pending->leftBehind) leftBehind->fetch_sub(1);
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  std::unique_lock<std::mutex> lock(pending->lock);
  while (!pending->finished) {
    if (!Running()) {
      pending->leftBehind = true;
      leftBehind->fetch_add(1);
      return {};
    }
    pending->done.wait_until(lock, std::min(Clock::now() + kCheckEvery, deadline_));
  }
  return std::move(pending->addresses);
}

bool ExchangeWatch::Reach(const std::string& host, int port,
                          const std::function<bool(const std::string&)>& attempt,
                          httplib::Error& error) {
  const std::vector<std::string> addresses = Lookup(host);
  if (addresses.empty()) {
    error = httplib::Error::Connection;
    return false;
  }
  for (size_t i = 0;;) {
    const size_t left = addresses.size() - i;
    {
      std::lock_guard<std::mutex> lock(m_);
      moreAddresses_ = left > 1;
      addressDropped_ = false;
      raceWinner_ = -1;
      racePort_ = port;
      raceAddresses_.assign(addresses.begin() + static_cast<std::ptrdiff_t>(i + 1),
                            addresses.end());
      if (moreAddresses_) {
        const auto share =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()) /
            static_cast<int>(left);
        connectBound_ = std::max(std::chrono::milliseconds(1), std::min(share, kAddressTry));
        if (idle_.count() > 0) connectBound_ = std::min(connectBound_, idle_);
      } else {
        connectBound_ = idle_;
      }
    }
    const bool sent = attempt(addresses[i]);
    bool dropped = false;
    size_t next = i + 1;
    {
      std::lock_guard<std::mutex> lock(m_);
      EndRace();
      dropped = addressDropped_;
      if (raceWinner_ >= 0) next = i + 1 + static_cast<size_t>(raceWinner_);
      raceAddresses_.clear();
      moreAddresses_ = false;
      connectBound_ = idle_;
    }
    if (sent) return true;
    const bool unreached = dropped || error == httplib::Error::Connection ||
                           error == httplib::Error::ConnectionTimeout;
    if (!unreached || next >= addresses.size() || !Running()) return false;
    error = httplib::Error::Success;
    i = next;
  }
}

int ExchangeWatch::Race(Clock::duration connecting) {
  // A probe that connected wins.
  for (size_t k = 0; k < probes_.size(); ++k) {
    if (probes_[k] < 0) continue;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(probes_[k], IPPROTO_TCP, TCP_INFO, &info, &length) != 0) continue;
    if (info.tcpi_state == TCP_ESTABLISHED) return static_cast<int>(k);
    if (info.tcpi_state != TCP_SYN_SENT) {  // refused or unreachable
      ::close(probes_[k]);
      probes_[k] = -1;
    }
  }
  // The next address beside the others, once its turn has come.
  if (racePort_ <= 0 || racePort_ > 65535 || probes_.size() >= raceAddresses_.size() ||
      connecting < kRaceEvery * static_cast<int>(probes_.size() + 1))
    return -1;
  const std::string& address = raceAddresses_[probes_.size()];
  sockaddr_storage to{};
  socklen_t toLength = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(racePort_));
    toLength = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(racePort_));
    toLength = sizeof *v6;
  }
  int probe = toLength ? ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
  if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&to), toLength) != 0 &&
      errno != EINPROGRESS) {
    ::close(probe);
    probe = -1;
  }
  probes_.push_back(probe);
  return -1;
}

void ExchangeWatch::EndRace() {
  for (int probe : probes_) {
    if (probe >= 0) ::close(probe);
  }
  probes_.clear();
}

ExchangeWatch::End ExchangeWatch::Check() {
  if (cancel_ && cancel_()) return End::kCanceled;
  if (Clock::now() >= deadline_) return End::kDeadline;
  if (fd_ < 0) return End::kNone;
  WideTcpInfo wide{};
  socklen_t length = sizeof wide;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &wide, &length) != 0) return End::kNone;
  const tcp_info& info = wide.base;
  if (info.tcpi_state == TCP_SYN_SENT) {     // connecting since the socket was made
    if (addressDropped_) return End::kNone;  // given up, not yet gone
    const auto connecting = Clock::now() - followedAt_;
    if (moreAddresses_) {
      const int winner = Race(connecting);
      if (winner >= 0) {
        // A later address answered first: this one is given up for it.
        raceWinner_ = winner;
        addressDropped_ = true;
        EndRace();
        Cut();
        return End::kNone;
      }
    }
    if (connectBound_.count() <= 0 || connecting < connectBound_) return End::kNone;
    if (!moreAddresses_) return End::kIdle;
    // This address is given up; the exchange goes on with the next one.
    addressDropped_ = true;
    EndRace();
    Cut();
    return End::kNone;
  }
  // Connected (or failed): nothing more to try beside it.
  if (!probes_.empty()) EndRace();
  if (!inBody_.load() && length >= sizeof wide) {
    // What the library has taken from the connection so far: what arrived
    // less what still waits in the socket.
    int unread = 0;
    if (::ioctl(fd_, SIOCINQ, &unread) == 0 && unread >= 0 &&
        wide.bytesReceived > static_cast<uint64_t>(unread) &&
        wide.bytesReceived - static_cast<uint64_t>(unread) > maxHead_)
      return End::kTooLarge;
  }
  if (info.tcpi_state != TCP_ESTABLISHED || idle_.count() <= 0) return End::kNone;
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
