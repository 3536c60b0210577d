// Programs run by a service test inside a network namespace of its own
// (support/Netns.h): every program it started is stopped and the namespace
// deleted when the run ends.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "TestProcess.h"
#include "support/Netns.h"

namespace korvain::test {

class ServiceRun {
 public:
  ~ServiceRun() {
    for (pid_t pid : pids_) Stop(pid);
  }
  // Makes the namespace, named after `prefix`, with its loopback up.
  bool MakeNamespace(const std::string& prefix) {
    ns_ = std::make_unique<Netns>(prefix);
    return ns_->ok();
  }
  // Starts a program inside the namespace with the caller's environment.
  pid_t Start(const std::vector<std::string>& args, const std::string& out) {
    const pid_t pid = Spawn(InNetns(ns(), args), out);
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  // SIGTERM and the exit code (-1 when it had to be killed).
  int Stop(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return -1;
    return ExitCode(StopChild(pid, 10000));
  }
  const std::string& ns() const {
    static const std::string none;
    return ns_ ? ns_->name() : none;
  }

 private:
  std::unique_ptr<Netns> ns_;
  std::vector<pid_t> pids_;
};

}  // namespace korvain::test
