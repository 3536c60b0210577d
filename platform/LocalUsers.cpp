/*
 * Answers who may drive the service, from the user and group databases and the ServiceGroup
 * setting. It also tells which users own a UDP port, from the kernel's /proc/net lists.
 * ServiceGroupName feeds ServiceGroupId, which both MayDriveService and InServiceGroup consult. An
 * empty name or an unknown group gives kNoGroup, and then only root (and, for MayDriveService, the
 * caller's own user) passes.
 */
#include "platform/LocalUsers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Settings.h"

namespace korvain::platform {

namespace {

// Reads one /proc/net/udp-style list and adds the uid of every socket whose
// local port is `port`.  False when the file cannot be read.
bool AddPortOwners(const char* path, uint16_t port, std::vector<uid_t>& owners) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // column titles
  int lines = 0;
  // Stops after 99999 data lines, so an endless list cannot hold the loop. Lines that do not yield
  // all eight leading fields are skipped.
  while (std::getline(in, line) && ++lines < 100000) {
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    // The port is the hex text after the last colon of the local address: a local address ending
    // ":1F90" gives port 8080. The whole rest must be hex, or the line is skipped.
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long p = std::strtoul(local.c_str() + colon + 1, &end, 16);
    if (end == local.c_str() + colon + 1 || *end != 0) continue;
    if (p == port) owners.push_back(static_cast<uid_t>(uid));
  }
  return true;
}

}  // namespace

std::string LocalUsers::ServiceGroupName() {
  return Settings::Get("ServiceGroup", kDefaultServiceGroup);
}

gid_t LocalUsers::ServiceGroupId() {
  const std::string name = ServiceGroupName();
  if (name.empty()) return kNoGroup;
  group gr{}, *found = nullptr;
  std::vector<char> buf(16384);
  // A group entry too large for the buffer makes getgrnam_r fail, and the group then counts as
  // absent.
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found)
    return gr.gr_gid;
  return kNoGroup;
}

bool LocalUsers::MayDriveService(uid_t uid) {
  if (uid == 0 || uid == ::geteuid()) return true;
  const gid_t group = ServiceGroupId();
  if (group == kNoGroup) return false;
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (pw.pw_gid == group) return true;
  // When the groups do not fit, getgrouplist returns -1 and sets count to the number needed. The
  // second call retries with exactly that size.
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

bool LocalUsers::InServiceGroup() {
  if (::geteuid() == 0) return true;
  const gid_t group = ServiceGroupId();
  if (group == kNoGroup) return false;
  if (::getegid() == group) return true;
  // getgroups(0, nullptr) only counts. The second call's own result bounds the loop, so a -1 there
  // checks nothing and gives false.
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

bool LocalUsers::UdpPortOwners(uint16_t port, std::vector<uid_t>& owners) {
  owners.clear();
  const bool v4 = AddPortOwners("/proc/net/udp", port, owners);
  const bool v6 = AddPortOwners("/proc/net/udp6", port, owners);
  // True when either list was read, so a system without IPv6 still answers from the IPv4 list.
  return v4 || v6;
}

}  // namespace korvain::platform
