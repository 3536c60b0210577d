/*
 * Talks to the kernel over an rtnetlink socket to create and delete bridges, set a link's alias
 * and up state, add and remove IPv4 addresses, and list links and addresses. Message assembles
 * each request as one buffer: header, fixed struct, then attributes. Exchange stamps it with a
 * fresh sequence number, sends it, and reads replies until a callback decides. Request waits for
 * the acknowledgement, Dump collects a multi-part answer until NLMSG_DONE, and DumpOf keeps only
 * the replies of the expected type. Failures give false or an empty result, with the cause in
 * lastError_.
 */
#include "platform/Netlink.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvain::platform {

namespace {

constexpr size_t kReceiveBytes = 64 * 1024;

// A netlink request being assembled: header, fixed part, attributes.
class Message {
 public:
  // The header length first covers only the fixed part. Align then pads to NLMSG_ALIGN so the
  // first attribute starts aligned. NLM_F_REQUEST is always added to the caller's flags.
  Message(uint16_t type, uint16_t flags, const void* fixed, size_t fixedLen) {
    buf_.resize(NLMSG_LENGTH(fixedLen));
    auto* h = reinterpret_cast<nlmsghdr*>(buf_.data());
    h->nlmsg_len = static_cast<uint32_t>(buf_.size());
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
    std::memcpy(buf_.data() + NLMSG_HDRLEN, fixed, fixedLen);
    Align();
  }
  // Each attribute takes RTA_SPACE(len) zero-padded bytes: a 4-byte address gives rta_len 8 and 8
  // bytes. The header length is rewritten after every attribute, so bytes() is ready to send at
  // any point.
  void Attr(uint16_t type, const void* data, size_t len) {
    rtattr a;
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
    a.rta_type = type;
    const size_t at = buf_.size();
    buf_.resize(at + RTA_SPACE(len), 0);
    std::memcpy(buf_.data() + at, &a, sizeof a);
    if (len) std::memcpy(buf_.data() + at + RTA_LENGTH(0), data, len);
    Fix();
  }
  // The length includes the terminating zero, as the kernel's string attributes expect.
  void AttrString(uint16_t type, const std::string& s) { Attr(type, s.c_str(), s.size() + 1); }
  // Nest opens an empty attribute and returns its offset. EndNest then stretches its length over
  // everything added since, which is how IFLA_LINKINFO comes to hold IFLA_INFO_KIND.
  size_t Nest(uint16_t type) {
    const size_t at = buf_.size();
    Attr(type, nullptr, 0);
    return at;
  }
  void EndNest(size_t at) {
    auto* a = reinterpret_cast<rtattr*>(buf_.data() + at);
    a->rta_len = static_cast<uint16_t>(buf_.size() - at);
  }
  std::vector<uint8_t>& bytes() { return buf_; }

 private:
  void Align() { buf_.resize(NLMSG_ALIGN(buf_.size()), 0), Fix(); }
  void Fix() {
    reinterpret_cast<nlmsghdr*>(buf_.data())->nlmsg_len = static_cast<uint32_t>(buf_.size());
  }
  std::vector<uint8_t> buf_;
};

bool ParseIpv4(const std::string& text, in_addr& out) {
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

std::string Ipv4Text(const void* data) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, data, buf, sizeof buf);
  return buf;
}

// Text attribute, bounded by the attribute's own length.
std::string AttrText(const rtattr* a) {
  const char* p = static_cast<const char*>(RTA_DATA(a));
  const size_t len = RTA_PAYLOAD(a);
  // strnlen stops at the payload's end, so a text without a zero is not read past its attribute.
  return std::string(p, strnlen(p, len));
}

}  // namespace

bool LinkInfo::up() const { return (flags & IFF_UP) != 0; }

Netlink::Netlink() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) {
    lastError_ = errno;
    return;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // A zeroed address leaves the kernel to assign this socket's port id. On failure fd_ is -1, so
  // every later request fails in Exchange and lastError_ keeps the cause.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    lastError_ = errno;
    ::close(fd_);
    fd_ = -1;
  }
}

Netlink::~Netlink() {
  if (fd_ >= 0) ::close(fd_);
}

bool Netlink::Exchange(std::vector<uint8_t>& msg, uint16_t flags,
                       const std::function<int(const nlmsghdr&)>& onReply) {
  if (fd_ < 0) return false;
  auto* h = reinterpret_cast<nlmsghdr*>(msg.data());
  h->nlmsg_flags |= flags;
  // Replies that carry another sequence number, such as late answers to an earlier request, are
  // skipped below.
  h->nlmsg_seq = ++seq_;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    lastError_ = errno;
    return false;
  }
  std::vector<uint8_t> buf(kReceiveBytes);
  for (;;) {
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      return false;
    }
    int len = static_cast<int>(n);
    for (auto* r = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(r, len);
         r = NLMSG_NEXT(r, len)) {
      if (r->nlmsg_seq != seq_) continue;
      // The callback returns 0 to keep reading, a positive value for success and a negative one
      // for failure. Until it decides, recv is called again.
      if (const int done = onReply(*r)) return done > 0;
    }
  }
}

// The kernel's error code of an NLMSG_ERROR reply (0: an acknowledgement),
// kept as the last error when it is one.
int Netlink::ErrorOf(const nlmsghdr& r) {
  // A reply too short to hold nlmsgerr counts as EPROTO. The kernel sends the code negated, so it
  // is flipped back: -22 becomes EINVAL (22).
  const int error = r.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))
                        ? EPROTO
                        : -static_cast<const nlmsgerr*>(NLMSG_DATA(&r))->error;
  if (error != 0) lastError_ = error;
  return error;
}

bool Netlink::Request(std::vector<uint8_t>& msg) {
  return Exchange(msg, NLM_F_ACK, [this](const nlmsghdr& r) {
    // Replies other than NLMSG_ERROR are ignored. An NLMSG_ERROR with code 0 is the
    // acknowledgement and succeeds.
    if (r.nlmsg_type != NLMSG_ERROR) return 0;
    return ErrorOf(r) == 0 ? 1 : -1;
  });
}

bool Netlink::Dump(std::vector<uint8_t>& msg, std::vector<std::vector<uint8_t>>& replies) {
  replies.clear();
  return Exchange(msg, NLM_F_DUMP, [&](const nlmsghdr& r) {
    if (r.nlmsg_type == NLMSG_DONE) return 1;
    if (r.nlmsg_type == NLMSG_ERROR) {
      // An NLMSG_ERROR during a dump fails even with code 0; EPROTO is set then, so the failure
      // still has a cause.
      if (ErrorOf(r) == 0) lastError_ = EPROTO;
      return -1;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    // Each part is copied out, because buf is overwritten by the next recv.
    replies.emplace_back(p, p + r.nlmsg_len);
    return 0;
  });
}

std::vector<std::vector<uint8_t>> Netlink::DumpOf(std::vector<uint8_t>& msg, uint16_t replyType,
                                                  size_t fixedLen) {
  std::vector<std::vector<uint8_t>> replies;
  if (!Dump(msg, replies)) return {};
  std::vector<std::vector<uint8_t>> out;
  for (auto& r : replies) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(r.data());
    // Replies too short for the fixed part are dropped, so callers may read the struct at
    // NLMSG_DATA without checking its length.
    if (h->nlmsg_type == replyType && h->nlmsg_len >= NLMSG_LENGTH(fixedLen))
      out.push_back(std::move(r));
  }
  return out;
}

bool Netlink::CreateBridge(const std::string& name) {
  // IFNAMSIZ counts the terminating zero, so a name has at most IFNAMSIZ-1 characters. NLM_F_EXCL
  // makes an existing name fail rather than be reused, and IFLA_INFO_KIND "bridge" picks the link
  // type.
  if (name.empty() || name.size() >= IFNAMSIZ) {
    lastError_ = EINVAL;
    return false;
  }
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  Message m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &ifi, sizeof ifi);
  m.AttrString(IFLA_IFNAME, name);
  const size_t info = m.Nest(IFLA_LINKINFO);
  m.AttrString(IFLA_INFO_KIND, "bridge");
  m.EndNest(info);
  return Request(m.bytes());
}

bool Netlink::DeleteLink(int index) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  Message m(RTM_DELLINK, 0, &ifi, sizeof ifi);
  return Request(m.bytes());
}

bool Netlink::SetAlias(int index, const std::string& alias) {
  if (alias.size() >= IFALIASZ) {
    lastError_ = EINVAL;
    return false;
  }
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  Message m(RTM_NEWLINK, 0, &ifi, sizeof ifi);
  // Sent without a terminating zero; an empty alias sends an empty attribute.
  m.Attr(IFLA_IFALIAS, alias.data(), alias.size());
  return Request(m.bytes());
}

bool Netlink::SetUp(int index, bool up) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  // ifi_change names IFF_UP as the only flag to change, so the link's other flags stay as they
  // are.
  ifi.ifi_flags = up ? IFF_UP : 0;
  ifi.ifi_change = IFF_UP;
  Message m(RTM_NEWLINK, 0, &ifi, sizeof ifi);
  return Request(m.bytes());
}

// An IPv4 address request for link `index`: local and peer address `a`
// (scope 0, universe).
static Message AddressMessage(uint16_t type, uint16_t flags, int index, const in_addr& a,
                              int prefix) {
  ifaddrmsg ifa{};
  ifa.ifa_family = AF_INET;
  ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
  ifa.ifa_index = static_cast<uint32_t>(index);
  Message m(type, flags, &ifa, sizeof ifa);
  m.Attr(IFA_LOCAL, &a, sizeof a);
  m.Attr(IFA_ADDRESS, &a, sizeof a);
  return m;
}

bool Netlink::AddAddress(int index, const std::string& address, int prefix,
                         const std::string& broadcast) {
  in_addr a{}, b{};
  if (!ParseIpv4(address, a) || prefix < 0 || prefix > 32 ||
      (!broadcast.empty() && !ParseIpv4(broadcast, b))) {
    lastError_ = EINVAL;
    return false;
  }
  // NLM_F_REPLACE lets a matching address already on the link be replaced instead of failing.
  Message m = AddressMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, index, a, prefix);
  if (!broadcast.empty()) m.Attr(IFA_BROADCAST, &b, sizeof b);
  return Request(m.bytes());
}

bool Netlink::DeleteAddress(int index, const std::string& address, int prefix) {
  in_addr a{};
  if (!ParseIpv4(address, a) || prefix < 0 || prefix > 32) {
    lastError_ = EINVAL;
    return false;
  }
  Message m = AddressMessage(RTM_DELADDR, 0, index, a, prefix);
  return Request(m.bytes());
}

std::vector<LinkInfo> Netlink::Links() {
  std::vector<LinkInfo> out;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  Message m(RTM_GETLINK, 0, &ifi, sizeof ifi);
  for (const auto& r : DumpOf(m.bytes(), RTM_NEWLINK, sizeof ifi)) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(r.data());
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    LinkInfo link;
    link.index = info->ifi_index;
    link.flags = info->ifi_flags;
    // Attributes start after the aligned ifinfomsg, and IFLA_PAYLOAD gives the bytes left for
    // them. RTA_OK stops at a truncated or malformed attribute.
    int len = static_cast<int>(IFLA_PAYLOAD(h));
    for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == IFLA_IFNAME) {
        link.name = AttrText(a);
      } else if (a->rta_type == IFLA_IFALIAS) {
        link.alias = AttrText(a);
      } else if (a->rta_type == IFLA_LINKINFO) {
        // The link's kind sits one level down, inside IFLA_LINKINFO, and is walked with its own
        // remaining length.
        int nlen = static_cast<int>(RTA_PAYLOAD(a));
        for (const rtattr* n = static_cast<const rtattr*>(RTA_DATA(a)); RTA_OK(n, nlen);
             n = RTA_NEXT(n, nlen))
          if (n->rta_type == IFLA_INFO_KIND) link.kind = AttrText(n);
      }
    }
    out.push_back(std::move(link));
  }
  return out;
}

std::optional<LinkInfo> Netlink::FindByName(const std::string& name) {
  // Each lookup dumps all links anew. A failed dump gives nullopt, just as no match does.
  for (auto& l : Links())
    if (l.name == name) return l;
  return std::nullopt;
}

std::vector<LinkInfo> Netlink::FindByAlias(const std::string& alias) {
  std::vector<LinkInfo> out;
  for (auto& l : Links())
    if (l.alias == alias) out.push_back(l);
  return out;
}

std::vector<NetAddress> Netlink::Addresses(int index) {
  std::vector<NetAddress> out;
  ifaddrmsg ifa{};
  // ifa_family asks the kernel for IPv4 only, and the check below still skips any other family.
  ifa.ifa_family = AF_INET;
  Message m(RTM_GETADDR, 0, &ifa, sizeof ifa);
  for (const auto& r : DumpOf(m.bytes(), RTM_NEWADDR, sizeof ifa)) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(r.data());
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (info->ifa_family != AF_INET) continue;
    // Index 0 keeps the addresses of every link.
    if (index != 0 && static_cast<int>(info->ifa_index) != index) continue;
    NetAddress addr;
    addr.index = static_cast<int>(info->ifa_index);
    addr.prefix = info->ifa_prefixlen;
    int len = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* a = IFA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      // Attributes shorter than an IPv4 address are skipped. IFA_ADDRESS is taken only while no
      // IFA_LOCAL has been seen, and a later IFA_LOCAL overwrites it.
      if (RTA_PAYLOAD(a) < 4) continue;
      if (a->rta_type == IFA_LOCAL)
        addr.address = Ipv4Text(RTA_DATA(a));
      else if (a->rta_type == IFA_ADDRESS && addr.address.empty())
        addr.address = Ipv4Text(RTA_DATA(a));
      else if (a->rta_type == IFA_BROADCAST)
        addr.broadcast = Ipv4Text(RTA_DATA(a));
    }
    out.push_back(std::move(addr));
  }
  return out;
}

}  // namespace korvain::platform
