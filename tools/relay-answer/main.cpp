// relay-answer: stands in for the relay library's answer to the discovery
// service in relay mode.  Receives 4 zero bytes on UDP 127.0.0.1:39889 and
// answers with a VCI description text.
//
//   relay-answer [--bind ADDR:PORT] [--answer-from ADDR:PORT] [--sn SN]
//                [--model CODE] [--vci-ip ADDR] [--conn-type TYPE] [--text TEXT]
//
// --answer-from sends the answers from another socket (to show that the
// service ignores them); --text replaces the whole answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "wire/Endpoints.h"
#include "wire/VciDescription.h"

namespace {

// Only the SIGTERM and SIGINT handler sets it; the receive loop reads it before each wait.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

bool ParseEndpoint(const std::string& text, sockaddr_in& sa) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  sa = sockaddr_in{};
  sa.sin_family = AF_INET;
  const int port = std::atoi(text.c_str() + colon + 1);
  if (port < 0 || port > 65535) return false;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &sa.sin_addr) == 1;
}

// Returns a UDP socket bound to sa, or -1 with the socket closed.
int Bound(const sockaddr_in& sa) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string bind = std::string(korvain::wire::kRelayQueryAddress) + ":" +
                     std::to_string(korvain::wire::kRelayQueryPort),
              from, sn = "W9CC2412R0000009", model = "W9CC01",
              vciIp = korvain::wire::kVciAddressText, connType = korvain::wire::kConnRj45, text;
  // Options come in pairs, so the loop only takes an option with a value after it and leaves a
  // trailing one for the check below.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--bind")
      bind = val;
    else if (opt == "--answer-from")
      from = val;
    else if (opt == "--sn")
      sn = val;
    else if (opt == "--model")
      model = val;
    else if (opt == "--vci-ip")
      vciIp = val;
    else if (opt == "--conn-type")
      connType = val;
    else if (opt == "--text")
      text = val;
    else {
      std::fprintf(stderr, "relay-answer: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  // With pairs argc is odd; "relay-answer --sn X --bind" has argc 4, the loop stops after --sn,
  // and this refuses the lone --bind.
  if (argc % 2 == 0) {
    std::fprintf(stderr, "relay-answer: option without value\n");
    return 2;
  }
  // Without --text the answer is built from --sn, --model, --vci-ip and --conn-type; the other
  // fields are fixed.
  if (text.empty()) {
    korvain::wire::VciDescription d;
    d.SN = sn;
    d.testIP = vciIp;
    d.vciIP = vciIp;
    d.FirmwareVersion = "V2.0.1";
    d.softVer = "V1.2.3";
    d.vbatt = 12500;
    d.portNumber = model;
    d.key = "000000";
    d.DllVersion = "V1.0.0.5";
    d.status = 0;
    d.connType = connType;
    text = korvain::wire::FormatDescription(d);
  }
  sockaddr_in bindAddr, fromAddr;
  // The --answer-from endpoint is parsed only when one was given.
  if (!ParseEndpoint(bind, bindAddr) || (!from.empty() && !ParseEndpoint(from, fromAddr))) {
    std::fprintf(stderr, "relay-answer: bad ADDR:PORT\n");
    return 2;
  }
  const int fd = Bound(bindAddr);
  if (fd < 0) {
    std::fprintf(stderr, "relay-answer: cannot bind %s: %s\n", bind.c_str(), std::strerror(errno));
    return 1;
  }
  // Without --answer-from, answers leave from the socket the query came in on.
  int answerFd = fd;
  if (!from.empty()) {
    answerFd = Bound(fromAddr);
    if (answerFd < 0) {
      std::fprintf(stderr, "relay-answer: cannot bind %s: %s\n", from.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  // sa_flags stays zero, so there is no SA_RESTART: a signal makes the blocking recvfrom fail with
  // EINTR and the loop then sees g_stop.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  std::printf("relay-answer on %s\n", bind.c_str());
  // Flushed at once, as stdout into a pipe is fully buffered.
  std::fflush(stdout);
  unsigned long answered = 0;
  while (!g_stop) {
    uint8_t buf[64];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // MSG_TRUNC makes recvfrom report a datagram's full length even past buf, so an over-long
    // datagram fails the length check instead of passing as its first bytes.
    const ssize_t n =
        ::recvfrom(fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Only a datagram of exactly four zero bytes is a query; anything else gets no answer.
    if (n != 4 || buf[0] || buf[1] || buf[2] || buf[3]) continue;
    ::sendto(answerFd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer),
             len);
    // Only the first answer is reported, so output does not grow per query.
    if (++answered == 1) {
      std::printf("answered the first query\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
