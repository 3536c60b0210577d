/*
 * Answers discovery probes over UDP. Start binds one socket to the configured address and, for a
 * specific address whose network has a directed broadcast, a second socket on that broadcast
 * address, then runs Run on a thread of its own. Run polls an eventfd and the sockets, takes only
 * datagrams of exactly four zero bytes, and sends BuildAnswer's text back to the sender from the
 * unicast socket, with the sender's address as the test address. Stop writes the eventfd to end
 * the poll, joins the thread and closes the descriptors; the destructor calls Stop.
 */
#include "tools/vci-sim/Discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wire/DiscoveryAnswer.h"

namespace korvain::vcisim {

namespace {

// Returns a UDP socket bound to address:port, or -1 with `error` set; on a failed bind the socket
// is closed before returning.
int BoundSocket(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // inet_pton returns 1 only for valid dotted text, so names and IPv6 text fail here before any
  // socket exists.
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "invalid address " + address;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (error) *error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Directed broadcast address of the interface address `address`, or empty.
std::string BroadcastOf(const std::string& address) {
  in_addr want;
  if (::inet_pton(AF_INET, address.c_str(), &want) != 1) return std::string();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string();
  std::string out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    const auto* m = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
    if (a->sin_addr.s_addr != want.s_addr) continue;
    in_addr b;
    b.s_addr = a->sin_addr.s_addr | ~m->sin_addr.s_addr;
    if (b.s_addr == a->sin_addr.s_addr) break;  // a /32 has no broadcast
    char buf[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &b, buf, sizeof buf);
    out = buf;
    break;
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

Discovery::Discovery(DiscoveryConfig config) : config_(std::move(config)) {}

Discovery::~Discovery() { Stop(); }

// Standard pairs come in a fixed order, then testip and count when asked for; each configured
// field overwrites the value of a pair with the same key where it stands, or is appended. Omitted
// keys are skipped and the rest joined by the separator, e.g. fields {{"status","7"}} turns
// "status=0" into "status=7" in place.
std::string Discovery::BuildAnswer(const DiscoveryConfig& c, const std::string& testIp) {
  // A raw answer skips every other setting, the head and the testip pair included.
  if (!c.rawAnswer.empty()) return c.rawAnswer;
  std::vector<std::pair<std::string, std::string>> pairs = {
      {wire::kAnswerSN, c.serialNumber},
      {wire::kAnswerPortNumber, c.model},
      {wire::kAnswerSoftVer, c.softVer},
      {wire::kAnswerFirmwareVersion, c.firmwareVersion},
      {wire::kAnswerDllVersion, c.dllVersion},
      {wire::kAnswerKey, c.key},
      {wire::kAnswerVbatt, std::to_string(c.vbatt)},
      {wire::kAnswerStatus, std::to_string(c.status)},
  };
  if (!testIp.empty()) pairs.emplace_back(wire::kAnswerTestIP, testIp);
  if (c.withCount) pairs.emplace_back(wire::kAnswerCount, "1");
  for (const auto& f : c.fields) {
    auto same =
        std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == f.first; });
    if (same != pairs.end())
      same->second = f.second;
    else
      pairs.push_back(f);
  }
  std::string text;
  for (const auto& p : pairs) {
    if (std::find(c.omit.begin(), c.omit.end(), p.first) != c.omit.end()) continue;
    if (!text.empty()) text += c.separator;
    text += p.first + "=" + p.second;
  }
  if (!c.withHead) return text;
  return wire::AnswerHead(text.size()) + text;
}

bool Discovery::Start(std::string* error) {
  // A second Start while the thread runs does nothing and reports success.
  if (thread_.joinable()) return true;
  unicastFd_ = BoundSocket(config_.bindAddress, config_.port, error);
  if (unicastFd_ < 0) return false;
  // Bound to the wildcard, the unicast socket already receives broadcasts, so no second socket is
  // opened.
  if (config_.bindAddress != "0.0.0.0") {
    const std::string broadcast = BroadcastOf(config_.bindAddress);
    if (!broadcast.empty()) {
      broadcastFd_ = BoundSocket(broadcast, config_.port, error);
      // A failed broadcast bind also closes the unicast socket, so a failed Start leaves no
      // descriptor open; `error` then holds the broadcast bind's message.
      if (broadcastFd_ < 0) {
        ::close(unicastFd_);
        unicastFd_ = -1;
        return false;
      }
    }
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Discovery::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  // Each descriptor is reset to -1, so a second Stop, such as the destructor's, closes nothing
  // twice.
  for (int* fd : {&unicastFd_, &broadcastFd_, &wakeFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Discovery::Run() {
  for (;;) {
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {unicastFd_, POLLIN, 0}, {broadcastFd_, POLLIN, 0}};
    // The broadcast entry is polled only when that socket was opened; with n of 2 the third entry
    // is ignored.
    const nfds_t n = broadcastFd_ >= 0 ? 3 : 2;
    // The wait has no timeout; a signal retries it and any other poll error ends the thread.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake descriptor ends the loop, even when probes are also pending.
    if (fds[0].revents) return;
    for (nfds_t i = 1; i < n; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      uint8_t buf[64];
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      // With MSG_TRUNC the return value is the datagram's full length, so only a datagram of
      // exactly four bytes, all zero, counts as a probe.
      const ssize_t got = ::recvfrom(fds[i].fd, buf, sizeof buf, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (got != 4 || buf[0] || buf[1] || buf[2] || buf[3]) continue;
      // The probe has already been read, so while silent it is dropped instead of staying readable
      // and waking poll again.
      if (silent_) continue;
      char sender[INET_ADDRSTRLEN] = {0};
      ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
      const std::string answer = BuildAnswer(config_, sender);
      ++answers_;
      ::sendto(unicastFd_, answer.data(), answer.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&from), fromLen);
      // The callback runs after sendto whatever sendto returned.
      if (onAnswer_) onAnswer_();
    }
  }
}

}  // namespace korvain::vcisim
