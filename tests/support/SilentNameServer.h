// Name lookups that never end, for tests (needs root).  Start() gives the
// calling thread, and the threads it starts from then on, a private mount
// namespace in which /etc/resolv.conf names a name server on the loopback
// that takes every query and never answers, and /etc/nsswitch.conf asks only
// the files and that server for host names.  The server is a UDP socket on
// port 53 that nothing answers from; the calling thread should be in a
// private network of its own (EnterPrivateNetwork), where that port is free
// and the machine's own name server is out of reach.  The destructor takes
// the two files away again (the namespace stays, with the files as before).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace korvain::test {

class SilentNameServer {
 public:
  static constexpr const char* kAddress = "127.0.53.1";

  // `giveUpS`: how long the resolver waits for an answer before it gives
  // up (the lookup then fails).
  explicit SilentNameServer(int giveUpS = 30) : giveUpS_(giveUpS) {}
  ~SilentNameServer() {
    if (nssMounted_) ::umount2("/etc/nsswitch.conf", MNT_DETACH);
    if (resolvMounted_) ::umount2("/etc/resolv.conf", MNT_DETACH);
    if (fd_ >= 0) ::close(fd_);
    if (!dir_.empty()) {
      ::unlink((dir_ + "/resolv.conf").c_str());
      ::unlink((dir_ + "/nsswitch.conf").c_str());
      ::rmdir(dir_.c_str());
    }
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // False with the reason in `why` when it cannot be set up.
  bool Start(std::string* why) {
    if (::geteuid() != 0) return Fail(why, "needs root for a mount namespace");
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, kAddress, &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return Fail(why, "cannot bind the name server's port");

    char tmpl[] = "/tmp/korvain-names-XXXXXX";
    if (!::mkdtemp(tmpl)) return Fail(why, "no temporary folder");
    dir_ = tmpl;
    std::ofstream(dir_ + "/resolv.conf")
        << "nameserver " << kAddress << "\noptions timeout:" << giveUpS_ << " attempts:1\n";
    // The machine's own switch, with host names from the files and DNS only.
    std::ifstream in("/etc/nsswitch.conf");
    std::ostringstream nss;
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 6, "hosts:") != 0) nss << line << "\n";
    nss << "hosts: files dns\n";
    std::ofstream(dir_ + "/nsswitch.conf") << nss.str();

    if (::unshare(CLONE_NEWNS) != 0) return Fail(why, "unshare(CLONE_NEWNS) failed");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return Fail(why, "cannot make the mounts private");
    if (::mount((dir_ + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
        0)
      return Fail(why, "cannot bind /etc/resolv.conf");
    resolvMounted_ = true;
    if (::mount((dir_ + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND,
                nullptr) != 0)
      return Fail(why, "cannot bind /etc/nsswitch.conf");
    nssMounted_ = true;
    return true;
  }

  // True once a query for a name with the label `label` has come.
  bool Asked(const std::string& label) {
    char buf[1500];
    for (ssize_t n; fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;)
      queries_.append(buf, static_cast<size_t>(n));
    return queries_.find(static_cast<char>(label.size()) + label) != std::string::npos;
  }

 private:
  static bool Fail(std::string* why, const char* reason) {
    *why = reason;
    return false;
  }

  const int giveUpS_;
  int fd_ = -1;
  std::string dir_;
  bool resolvMounted_ = false;
  bool nssMounted_ = false;
  std::string queries_;  // every query read so far
};

}  // namespace korvain::test
