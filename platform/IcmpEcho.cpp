/*
 * Sends ICMP echo requests over one shared socket and waits for the matching reply; also turns a
 * host name into its first IPv4 address. Echo checks the text with ParseDotted, then holds the
 * socket's lock for the whole send-and-wait. That way the sequence number and the replies read
 * belong to one caller at a time. The socket is a datagram ICMP socket when one can be made, else
 * a raw one, and reply parsing differs between the two.
 */
#include "platform/IcmpEcho.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace korvain::platform {

namespace {

struct EchoSocket {
  std::mutex lock;  // guards creation and every echo on the socket
  int fd = -1;
  // Set only when the raw socket was the one made; Echo then strips the IP header and checks the
  // identifier itself.
  bool raw = false;
  uint16_t sequence = 0;

  // Makes the socket once; true when there is one.
  bool Ensure() {
    // A failed earlier attempt leaves fd at -1, so the next call tries both kinds again.
    if (fd >= 0) return true;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = false;
    if (fd < 0) {
      fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      raw = fd >= 0;
    }
    return fd >= 0;
  }
};

EchoSocket& TheSocket() {
  static EchoSocket s;  // lives for the program
  return s;
}

// The Internet checksum: sums big-endian 16-bit words, pads an odd last byte with zero, folds
// carries back in, then complements the result.
uint16_t Checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (len & 1) sum += static_cast<uint32_t>(data[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace

bool IcmpEcho::ParseDotted(const std::string& text, uint32_t& addressNetworkOrder) {
  uint32_t parts[4];
  size_t i = 0;
  for (int p = 0; p < 4; ++p) {
    if (p > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    size_t digits = 0;
    uint32_t v = 0;
    // Reading stops after four digits so that "0001" is rejected as too long; a leading zero
    // within three digits, as in "010", is accepted.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return false;
    parts[p] = v;
  }
  if (i != text.size()) return false;
  addressNetworkOrder = htonl(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
  return true;
}

bool IcmpEcho::Echo(const std::string& dottedIpv4, int timeoutMs, int& replyMs) {
  uint32_t addr = 0;
  if (!ParseDotted(dottedIpv4, addr)) return false;
  if (timeoutMs < 0) timeoutMs = 0;

  EchoSocket& s = TheSocket();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.Ensure()) return false;

  // Only the low 16 bits of the process id fit; the id is compared on reply only for a raw socket.
  const uint16_t id = static_cast<uint16_t>(::getpid() & 0xFFFF);
  const uint16_t seq = ++s.sequence;
  uint8_t packet[8 + kPayloadBytes] = {};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<uint8_t>(id >> 8);
  packet[5] = static_cast<uint8_t>(id);
  packet[6] = static_cast<uint8_t>(seq >> 8);
  packet[7] = static_cast<uint8_t>(seq);
  std::memcpy(packet + 8, "Data buffer", 11);
  // Computed while the checksum bytes are still zero, then written into them.
  const uint16_t sum = Checksum(packet, sizeof(packet));
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = addr;
  // Taken before sendto, so replyMs includes the send, and the timeout runs from here across all
  // replies read.
  const auto start = std::chrono::steady_clock::now();
  if (::sendto(s.fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
      static_cast<ssize_t>(sizeof(packet)))
    return false;

  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Dropped packets do not restart the wait: each pass polls only for what is left of the one
    // deadline.
    if (left < 0) return false;
    pollfd pfd{s.fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n =
        ::recvfrom(s.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    const uint8_t* icmp = buf;
    size_t len = static_cast<size_t>(n);
    if (s.raw) {  // a raw socket hands over the IP header as well
      // The IHL field counts 32-bit words, so 5 means a 20-byte header; below 20, or longer than
      // what was read, the packet is skipped.
      const size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
      if (ihl < 20 || len < ihl) continue;
      icmp += ihl;
      len -= ihl;
    }
    // Replies from other hosts, other ICMP types and answers to earlier sequence numbers are read
    // and dropped.
    if (len < 8 || from.sin_addr.s_addr != addr || icmp[0] != ICMP_ECHOREPLY) continue;
    const uint16_t replySeq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    const uint16_t replyId = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    if (replySeq != seq) continue;
    if (s.raw && replyId != id) continue;  // the kernel sets and checks it on datagram sockets
    replyMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    return true;
  }
}

std::string ResolveHostIpv4(const std::string& host) {
  if (host.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::string();
  std::string out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) {
      out = text;
      break;
    }
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace korvain::platform
