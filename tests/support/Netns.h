// Network namespaces for tests (they need root).
//
// A test either moves itself into a namespace of its own
// (EnterPrivateNetwork: it has no name and ends with the process, so nothing
// is left behind), or makes named namespaces (Netns) for the programs it
// starts there and the sockets it makes there.  A name carries the test
// process's id, so test programs that run side by side never meet.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvain::test {

// Runs `command` with the shell, its output discarded; true when it succeeded.
inline bool QuietShell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Moves the calling thread into the named namespace `name`; the threads it
// starts from then on are there too.  An empty name leaves it where it is.
inline bool JoinNetns(const std::string& name) {
  if (name.empty()) return true;
  const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool joined = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return joined;
}

// Runs `fn` on a thread of its own inside namespace `ns` (empty: this one)
// and waits for it.  What `fn` makes there -- a socket, a netlink socket --
// stays in that namespace.  False, and `fn` not run, when `ns` cannot be
// joined.
template <class Fn>
bool RunInNetns(const std::string& ns, Fn&& fn) {
  bool joined = false;
  std::thread([&] {
    joined = JoinNetns(ns);
    if (joined) fn();
  }).join();
  return joined;
}

// A socket (AF_INET, `type`) made inside namespace `ns` (empty: this one);
// -1 when it cannot be made.
inline int SocketIn(const std::string& ns, int type) {
  int fd = -1;
  RunInNetns(ns, [&] { fd = ::socket(AF_INET, type, 0); });
  return fd;
}

// A network namespace as the kernel tells them apart: the device and inode
// of its file (/run/netns/NAME, /proc/PID/ns/net).
struct NetnsId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const NetnsId& o) const { return dev == o.dev && ino == o.ino; }
};

// The namespace whose file is `path`; nothing when it cannot be read.
inline std::optional<NetnsId> NetnsOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return NetnsId{st.st_dev, st.st_ino};
}

// The processes, other than this one, in namespace `ns`, whoever started
// them and whatever their parent now is.
inline std::vector<pid_t> ProcessesInNetns(const NetnsId& ns) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
    // A process that has ended (a zombie) has no namespace left to show.
    if (NetnsOf("/proc/" + std::string(entry->d_name) + "/ns/net") == ns)
      pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// Ends every process but this one in namespace `ns`: SIGTERM, and SIGKILL
// for what is still there after `graceMs`.  True when none is left.
inline bool EndProcessesInNetns(const NetnsId& ns, int graceMs = 3000) {
  const auto signalAll = [&](int signal) {
    const std::vector<pid_t> pids = ProcessesInNetns(ns);
    for (const pid_t pid : pids) ::kill(pid, signal);
    return !pids.empty();
  };
  const auto gone = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (ProcessesInNetns(ns).empty()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  if (!signalAll(SIGTERM) || gone(graceMs)) return true;
  // Again for a child that one of them started while it was being ended.
  for (int round = 0; round < 3; ++round)
    if (!signalAll(SIGKILL) || gone(5000)) return true;
  return ProcessesInNetns(ns).empty();
}

// A named namespace "<prefix>-<pid>-<n>" with its loopback up.  When the
// object goes, every process still in it is ended -- also one that a
// program started there left behind, detached, after the test's own child
// ended -- and the namespace is deleted with every link in it.
class Netns {
 public:
  explicit Netns(const std::string& prefix) {
    static std::atomic<int> made{0};
    name_ = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    created_ = QuietShell("ip netns add " + name_);
    ok_ = created_ && Ip("link set lo up");
  }
  ~Netns() {
    if (!created_) return;
    if (const auto ns = NetnsOf("/run/netns/" + name_)) EndProcessesInNetns(*ns);
    QuietShell("ip netns del " + name_);
  }
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // `ip -n <name> <args>`, quietly; true when it succeeded.
  bool Ip(const std::string& args) const { return QuietShell("ip -n " + name_ + " " + args); }

 private:
  std::string name_;
  bool created_ = false;
  bool ok_ = false;
};

// A veth pair, end `a` in namespace `nsA` (empty: this one) and end `b` in
// `nsB` (empty: the namespace of `a`), both down and without an address.  Each
// end is made where it belongs, so names only need to be unique there.
inline bool VethPair(const std::string& a, const std::string& nsA, const std::string& b,
                     const std::string& nsB) {
  return QuietShell((nsA.empty() ? "ip" : "ip -n " + nsA) + " link add " + a +
                    " type veth peer name " + b + (nsB.empty() ? "" : " netns " + nsB));
}

// Gives link `link` of namespace `ns` (empty: this one) the address
// `address` ("A.B.C.D/N", and any further words of `ip address add`) and
// sets it up.
inline bool LinkUp(const std::string& ns, const std::string& link, const std::string& address) {
  const std::string ip = ns.empty() ? "ip " : "ip -n " + ns + " ";
  return QuietShell(ip + "addr add " + address + " dev " + link) &&
         QuietShell(ip + "link set " + link + " up");
}

// The private namespaces this process entered (EnterPrivateNetwork): when
// the process ends, every other process still in them is ended -- what the
// test started, and what those programs left running.
class PrivateNetworks {
 public:
  static void Add(const NetnsId& ns) {
    static const pid_t owner = ::getpid();
    static std::mutex lock;
    static std::vector<NetnsId> entered;
    static const int registered = std::atexit([] {
      // Not in a child that was forked and ends through exit().
      if (::getpid() != owner) return;
      std::lock_guard<std::mutex> hold(lock);
      for (const NetnsId& n : entered) EndProcessesInNetns(n);
    });
    (void)registered;
    std::lock_guard<std::mutex> hold(lock);
    entered.push_back(ns);
  }
};

// Moves the calling thread (and the threads it starts later) into a private
// namespace with its loopback up and, with `withAdapter`, the loopback
// adapter as the adapter tool makes it: a port-less bridge carrying
// 169.254.100.1 and the aliases 169.254.100.2 upward (/16).  False with the
// reason in `why` when it cannot.  Every process still in the namespace
// when this one ends is ended (PrivateNetworks).
inline bool EnterPrivateNetwork(bool withAdapter, std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root for a network namespace";
    return false;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = "unshare(CLONE_NEWNET) failed";
    return false;
  }
  if (const auto ns = NetnsOf("/proc/thread-self/ns/net")) PrivateNetworks::Add(*ns);
  std::string script = "ip link set lo up";
  if (withAdapter) {
    script +=
        " && ip link add kvq0 type bridge"
        " && ip link set kvq0 alias 'korvain quorvex'";
    for (int host = 1; host <= 6; ++host) {
      script += " && ip addr add 169.254.100." + std::to_string(host) +
                "/16 brd 169.254.255.255 dev kvq0";
    }
    script += " && ip link set kvq0 up";
  }
  if (!QuietShell(script)) {
    *why = "ip could not set up the namespace";
    return false;
  }
  return true;
}

}  // namespace korvain::test
