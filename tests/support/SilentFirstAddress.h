// A host name whose first address drops every packet, for tests (needs
// root).  Start() makes, for the calling thread and the threads and
// programs it starts from then on:
//   - a private network with its loopback up, where kServer (and kServer6)
//     are addresses of this host, and a veth link on which kSilent
//     (10.98.8.1) and kSilent6 (fd98:8::1) have a neighbour entry with a
//     hardware address nobody has: a connection to them is neither answered
//     nor refused, its packets vanish (as behind a dead node or a broken
//     IPv6 path);
//   - a private mount namespace (SilentNameServer: names not listed below
//     go to a name server that never answers, never to the machine's) whose
//     /etc/hosts lists kName as kSilent then kServer and kName6 as kSilent6
//     then kServer, and whose /etc/gai.conf keeps that order (the usual
//     precedences, 10.98.8.0/24 above other IPv4 addresses).
// A server for either name listens on kServer.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/Netns.h"
#include "support/SilentNameServer.h"

namespace korvain::test {

class SilentFirstAddress {
 public:
  static constexpr const char* kName = "cloud.x.test";
  static constexpr const char* kName6 = "cloud6.x.test";
  static constexpr const char* kSilent = "10.98.8.1";
  static constexpr const char* kSilent6 = "fd98:8::1";
  static constexpr const char* kServer = "10.98.9.2";

  SilentFirstAddress() = default;
  ~SilentFirstAddress() {
    if (gaiMounted_) ::umount2("/etc/gai.conf", MNT_DETACH);
    if (hostsMounted_) ::umount2("/etc/hosts", MNT_DETACH);
    if (!dir_.empty()) {
      ::unlink((dir_ + "/hosts").c_str());
      ::unlink((dir_ + "/gai.conf").c_str());
      ::rmdir(dir_.c_str());
    }
  }
  SilentFirstAddress(const SilentFirstAddress&) = delete;
  SilentFirstAddress& operator=(const SilentFirstAddress&) = delete;

  // False with the reason in `why` when it cannot be set up.
  bool Start(std::string* why) {
    if (!EnterPrivateNetwork(false, why)) return false;
    if (!QuietShell("ip link add kvsil0 type veth peer name kvsil1"
                    " && ip link set kvsil1 up"
                    " && ip addr add 10.98.8.254/24 dev kvsil0"
                    " && ip -6 addr add fd98:8::254/64 dev kvsil0 nodad"
                    " && ip link set kvsil0 up"
                    " && ip neigh add 10.98.8.1 lladdr 02:00:00:00:98:01 dev kvsil0 nud permanent"
                    " && ip -6 neigh add fd98:8::1 lladdr 02:00:00:00:98:01 dev kvsil0"
                    " nud permanent"
                    " && ip addr add " +
                    std::string(kServer) + "/32 dev lo"))
      return Fail(why, "ip could not make the silent address");
    if (!names_.Start(why)) return false;
    char tmpl[] = "/tmp/korvain-silent-XXXXXX";
    if (!::mkdtemp(tmpl)) return Fail(why, "no temporary folder");
    dir_ = tmpl;
    std::ofstream(dir_ + "/hosts") << "127.0.0.1 localhost\n"
                                   << kSilent << " " << kName << "\n"
                                   << kServer << " " << kName << "\n"
                                   << kSilent6 << " " << kName6 << "\n"
                                   << kServer << " " << kName6 << "\n";
    std::ofstream(dir_ + "/gai.conf") << "precedence ::1/128 50\n"
                                         "precedence ::/0 40\n"
                                         "precedence 2002::/16 30\n"
                                         "precedence ::/96 20\n"
                                         "precedence ::ffff:0:0/96 10\n"
                                         "precedence ::ffff:10.98.8.0/120 45\n";
    if (::mount((dir_ + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
      return Fail(why, "cannot bind /etc/hosts");
    hostsMounted_ = true;
    if (::mount((dir_ + "/gai.conf").c_str(), "/etc/gai.conf", nullptr, MS_BIND, nullptr) != 0)
      return Fail(why, "cannot bind /etc/gai.conf");
    gaiMounted_ = true;
    return true;
  }

 private:
  static bool Fail(std::string* why, const char* reason) {
    *why = reason;
    return false;
  }

  SilentNameServer names_;
  std::string dir_;
  bool hostsMounted_ = false;
  bool gaiMounted_ = false;
};

}  // namespace korvain::test
