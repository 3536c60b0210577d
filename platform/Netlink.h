// Network links and IPv4 addresses over rtnetlink (needs CAP_NET_ADMIN for
// every change).  Used for the loopback adapter: a bridge link without ports
// whose alias is the adapter's display name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct nlmsghdr;

namespace korvain::platform {

struct LinkInfo {
  int index = 0;
  std::string name;
  std::string alias;
  std::string kind;  // "bridge", ... ; empty for links without a kind
  unsigned flags = 0;
  bool up() const;
};

struct NetAddress {
  int index = 0;
  std::string address;  // dotted IPv4
  int prefix = 0;
  std::string broadcast;  // empty when none
};

class Netlink {
 public:
  Netlink();
  ~Netlink();
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // The socket is open.
  bool ok() const { return fd_ >= 0; }
  // errno of the last failed request (EPERM without CAP_NET_ADMIN).
  int lastError() const { return lastError_; }

  bool CreateBridge(const std::string& name);
  bool DeleteLink(int index);
  bool SetAlias(int index, const std::string& alias);
  bool SetUp(int index, bool up);
  bool AddAddress(int index, const std::string& address, int prefix, const std::string& broadcast);
  bool DeleteAddress(int index, const std::string& address, int prefix);

  std::vector<LinkInfo> Links();
  std::optional<LinkInfo> FindByName(const std::string& name);
  std::vector<LinkInfo> FindByAlias(const std::string& alias);
  // IPv4 addresses, of one link or (index 0) of all.
  std::vector<NetAddress> Addresses(int index = 0);

 private:
  // Sends `msg` with `flags` added and hands every reply to it to `onReply`,
  // which returns 0 for more, 1 when done, -1 when failed.
  bool Exchange(std::vector<uint8_t>& msg, uint16_t flags,
                const std::function<int(const nlmsghdr&)>& onReply);
  int ErrorOf(const nlmsghdr& r);
  bool Request(std::vector<uint8_t>& msg);
  bool Dump(std::vector<uint8_t>& msg, std::vector<std::vector<uint8_t>>& replies);
  // The replies of type `replyType` (with a whole fixed part of
  // `fixedLen` bytes) to the dump request `msg`.
  std::vector<std::vector<uint8_t>> DumpOf(std::vector<uint8_t>& msg, uint16_t replyType,
                                           size_t fixedLen);

  int fd_ = -1;
  uint32_t seq_ = 1;
  int lastError_ = 0;
};

}  // namespace korvain::platform
