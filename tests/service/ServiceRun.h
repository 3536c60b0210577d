// Programs run by a service test inside a network namespace of its own,
// named after the test's process: every program it started is stopped and
// the namespace deleted when the run ends.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestProcess.h"

namespace korvain::test {

class ServiceRun {
 public:
  ~ServiceRun() {
    for (pid_t pid : pids_) Stop(pid);
    if (!ns_.empty()) std::system(("ip netns del " + ns_ + " 2>/dev/null").c_str());
  }
  // Makes the namespace "PREFIX-PID" with its loopback up.
  bool MakeNamespace(const std::string& prefix) {
    ns_ = prefix + "-" + std::to_string(::getpid());
    return std::system(("ip netns add " + ns_).c_str()) == 0 &&
           std::system(("ip -n " + ns_ + " link set lo up").c_str()) == 0;
  }
  // Starts a program inside the namespace with the caller's environment.
  pid_t Start(const std::vector<std::string>& args, const std::string& out) {
    const pid_t pid = Spawn(InNetns(ns_, args), out);
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  // SIGTERM and the exit code (-1 when it had to be killed).
  int Stop(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return -1;
    return ExitCode(StopChild(pid, 10000));
  }
  const std::string& ns() const { return ns_; }

 private:
  std::string ns_;
  std::vector<pid_t> pids_;
};

}  // namespace korvain::test
