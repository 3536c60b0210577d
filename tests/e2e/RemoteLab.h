// A remote session's network, for the end-to-end test and the relayed-link
// benchmark: four network namespaces joined by veth pairs, made by the
// constructor and removed by the destructor with every program started here.
//
//   technician PC  10.13.1.1 (towards the relay server), 10.13.3.1 (LAN)
//   workshop PC    10.13.2.1 (towards the relay server), 10.13.3.2 (LAN),
//                  169.254.100.20/16 (the VCI network)
//   relay server   10.13.1.2, 10.13.2.2
//   VCI network    169.254.100.1/16 (the VCI), 169.254.100.2/16 (a DoIP unit)
//
// On demand (AddTechnicianVci) the technician's PC has a VCI network of its
// own: the PC at 169.254.100.20/16, its VCI at 169.254.100.1/16.
//
// The technician PC's loopback adapter is left to the user (Echoport or
// AddAdapter).  Each PC has its own KORVAIN_ROOT below one temporary folder,
// and what belongs to neither PC one more (NetRoot).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Settings.h"
#include "support/Netns.h"

namespace korvain::test {

class RemoteLab {
 public:
  // The bound on a workshop client's login wait for programs started here.
  static constexpr int kLoginWaitMs = 60000;

  // Runs a shell command quietly; true when it succeeded.
  static bool Sh(const std::string& command) { return QuietShell(command); }

  struct Proc {
    pid_t pid = -1;
    std::string out;
  };

  RemoteLab() {
    // Each PC's programs get that PC's root; this process and the programs
    // of neither PC (the relay server, the VCI network) one of the lab's own.
    Sh("mkdir -p '" + NetRoot() + "'");
    ::setenv("KORVAIN_ROOT", NetRoot().c_str(), 1);
    const std::string id = std::to_string(::getpid());
    tech_ = MakeNetns("kr-tech");
    shop_ = MakeNetns("kr-shop");
    relay_ = MakeNetns("kr-relay");
    vci_ = MakeNetns("kr-vci");
    ok_ = !tech_.empty() && !shop_.empty() && !relay_.empty() && !vci_.empty() &&
          Link("kta" + id, tech_, "10.13.1.1/24", "kra" + id, relay_, "10.13.1.2/24") &&
          Link("ksb" + id, shop_, "10.13.2.1/24", "krb" + id, relay_, "10.13.2.2/24") &&
          Link("ktl" + id, tech_, "10.13.3.1/24", "ksl" + id, shop_, "10.13.3.2/24") &&
          Link("ksv" + id, shop_, "169.254.100.20/16", "kvv" + id, vci_, "169.254.100.1/16") &&
          Sh("ip -n " + vci_ + " addr add 169.254.100.2/16 dev kvv" + id);
    for (const auto& pc : {TechRoot(), ShopRoot()}) {
      // The relay libraries' log folder of root, who runs the PCs' programs.
      Sh("mkdir -p -m 0700 '" + pc + "/users/0' && mkdir -p '" + pc + "/users/0/state/Quorvex' '" +
         pc + "/C/Program Files (x86)/Korvain Serial' '" + pc + "/program'");
    }
  }
  ~RemoteLab() {
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) Stop(*it);
  }

  // The technician PC's own VCI network (namespace techVci()); true when made.
  bool AddTechnicianVci() {
    const std::string id = std::to_string(::getpid());
    techVci_ = MakeNetns("kr-tvci");
    return !techVci_.empty() &&
           Link("ktv" + id, tech_, "169.254.100.20/16", "kvt" + id, techVci_, "169.254.100.1/16");
  }

  bool ok() const { return ok_; }
  const std::string& tech() const { return tech_; }
  const std::string& shop() const { return shop_; }
  const std::string& relay() const { return relay_; }
  const std::string& vci() const { return vci_; }
  const std::string& techVci() const { return techVci_; }
  std::string TechRoot() const { return root_.path() + "/tech"; }
  std::string ShopRoot() const { return root_.path() + "/shop"; }
  // The root of what belongs to neither PC.
  std::string NetRoot() const { return root_.path() + "/net"; }

  // Starts `program` (a path, or a name in the build's bin folder) in
  // namespace `ns` (empty: this one) with the given KORVAIN_ROOT (empty:
  // NetRoot, for the relay server and the VCI network).
  Proc Start(const std::string& ns, const std::string& pcRoot, const std::string& program,
             std::vector<std::string> args) {
    Proc p;
    const std::string name = program.substr(program.rfind('/') + 1);
    p.out = root_.path() + "/" + name + "." + std::to_string(procs_.size()) + ".out";
    args.insert(args.begin(), program.front() == '/' ? program : BinPath(program));
    // A loaded machine can take longer than the library's usual bound on a
    // workshop client's login; the lab's programs get a generous one.
    std::vector<std::string> env{korvain::platform::Settings::EnvName("RelayLoginTimeoutMs") + "=" +
                                 std::to_string(kLoginWaitMs)};
    if (!pcRoot.empty()) env.push_back("KORVAIN_ROOT=" + pcRoot);
    if (!ns.empty()) args = korvain::test::InNetns(ns, std::move(args));
    p.pid = korvain::test::Spawn(args, p.out, env);
    procs_.push_back(p);
    return p;
  }
  // Runs `program` to its end; its exit code (-1 when killed after `ms`).
  int Run(const std::string& ns, const std::string& pcRoot, const std::string& program,
          std::vector<std::string> args, std::string* out, int ms = 30000) {
    Proc p = Start(ns, pcRoot, program, std::move(args));
    if (p.pid <= 0) return -1;
    const int code = korvain::test::ExitCode(korvain::test::ReapChild(p.pid, ms));
    Forget(p);
    *out = ReadFile(p.out);
    return code;
  }
  void Stop(Proc& p) {
    if (p.pid > 0) korvain::test::StopChild(p.pid, 5000);
    Forget(p);
  }
  // A client's login may take up to kLoginWaitMs: the default wait covers it.
  bool Says(const Proc& p, const std::string& text, int ms = kLoginWaitMs + 30000) const {
    return PollUntil([&] { return ReadFile(p.out).find(text) != std::string::npos; }, ms);
  }

  std::string Description(const std::string& pcRoot) const {
    return std::string(ReadFile(pcRoot + "/run/shm/KorvainVciShareMemory").c_str());
  }

  // A socket in namespace `ns` (a socket stays in the namespace it was made in).
  int Socket(const std::string& ns, int type) const {
    const int fd = SocketIn(ns, type);
    if (fd >= 0) {
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    return fd;
  }

 private:
  static bool Link(const std::string& a, const std::string& nsA, const std::string& addrA,
                   const std::string& b, const std::string& nsB, const std::string& addrB) {
    return VethPair(a, nsA, b, nsB) && LinkUp(nsA, a, addrA) && LinkUp(nsB, b, addrB);
  }
  // A namespace of the lab, deleted with it; its name, empty when it could
  // not be made.
  std::string MakeNetns(const std::string& prefix) {
    namespaces_.push_back(std::make_unique<Netns>(prefix));
    return namespaces_.back()->ok() ? namespaces_.back()->name() : std::string();
  }
  void Forget(Proc& p) {
    for (auto& q : procs_)
      if (q.pid == p.pid) q.pid = -1;
    p.pid = -1;
  }

  korvain::test::TempRoot root_;
  std::string tech_, shop_, relay_, vci_, techVci_;
  bool ok_ = false;
  std::vector<Proc> procs_;
  std::vector<std::unique_ptr<Netns>> namespaces_;
};

}  // namespace korvain::test
