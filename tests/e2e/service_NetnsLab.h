// A small network lab for the discovery service's end-to-end tests: two
// network namespaces ("pc" and "vci", support/Netns.h) joined by a veth pair,
// programs started inside them, and a private KORVAIN_ROOT.  Everything is removed again by
// the destructor; only processes this lab started are stopped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "support/Netns.h"

namespace korvain::test {

class NetnsLab {
 public:
  struct Proc {
    pid_t pid = -1;
    std::string out;  // file with its standard output and error
  };

  NetnsLab() {
    const std::string id = std::to_string(::getpid());
    pcLink_ = "ksp" + id;
    vciLink_ = "ksv" + id;
    ok_ = pc_.ok() && vci_.ok() && VethPair(pcLink_, pc_.name(), vciLink_, vci_.name());
    logDir_ = root_.path() + "/C/Program Files (x86)/Korvain Serial";
    Sh("mkdir -p '" + logDir_ + "'");
  }
  // Stops what it started; the namespaces go with their members.
  ~NetnsLab() {
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) Stop(*it);
  }

  bool ok() const { return ok_; }
  const std::string& pc() const { return pc_.name(); }
  const std::string& vci() const { return vci_.name(); }
  const std::string& pcLink() const { return pcLink_; }
  const std::string& vciLink() const { return vciLink_; }
  const std::string& root() const { return root_.path(); }
  std::string logPath() const { return logDir_ + "/service.log"; }

  // Addresses (with prefix) on both ends, links up.
  bool Address(const std::string& pcAddr, const std::string& vciAddr) {
    return LinkUp(pc_.name(), pcLink_, pcAddr) && LinkUp(vci_.name(), vciLink_, vciAddr);
  }

  static bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  // Starts `program` (from the build's bin folder) inside namespace `ns`.
  Proc Start(const std::string& ns, const std::string& program, std::vector<std::string> args,
             std::vector<std::string> env = {}) {
    Proc p;
    p.out = root_.path() + "/" + program + "." + std::to_string(procs_.size()) + ".out";
    args.insert(args.begin(), BinPath(program));
    env.insert(env.begin(), "KORVAIN_ROOT=" + root_.path());
    p.pid = Spawn(InNetns(ns, std::move(args)), p.out, env);
    procs_.push_back(p);
    return p;
  }

  // SIGTERM, then waits up to `ms` for the end; SIGKILL when it does not
  // end.  Returns the exit status, or -1 when it had to be killed.
  int Stop(Proc& p, int ms = 5000) {
    if (p.pid <= 0) return -1;
    ::kill(p.pid, SIGTERM);
    return Reap(p, ms);
  }
  int Reap(Proc& p, int ms) {
    const int status = ReapChild(p.pid, ms);
    for (auto& q : procs_)
      if (q.pid == p.pid) q.pid = -1;
    p.pid = -1;
    return status < 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }

  // The published description (empty while no VCI is current).
  std::string Description() const {
    std::string area = ReadFile(root_.path() + "/run/shm/KorvainVciShareMemory");
    return std::string(area.c_str());
  }
  std::string Mailbox() const {
    return ReadFile(root_.path() + "/run/shm/KorvainVciShareMemoryFunc");
  }

  // Runs the mailbox tool; returns its output, `rc` its exit status.
  std::string MailboxTool(const std::string& args, int* rc = nullptr) const {
    const std::string out = root_.path() + "/mailbox.out";
    const int r = std::system(("KORVAIN_ROOT='" + root_.path() + "' '" + BinDir() +
                               "/korvain-mailbox' " + args + " > '" + out + "' 2>&1")
                                  .c_str());
    if (rc) *rc = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    return ReadFile(out);
  }

 private:
  TempRoot root_;
  Netns pc_{"ksvc-pc"}, vci_{"ksvc-vci"};
  std::string pcLink_, vciLink_, logDir_;
  bool ok_ = false;
  std::vector<Proc> procs_;
};

}  // namespace korvain::test
