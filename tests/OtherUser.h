// Runs code or a program as another local user (root only): what a local
// user without rights could do to the service.  The default user is nobody.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace korvain::test {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Drops to `uid`/`gid` with no supplementary groups; false when that fails.
inline bool BecomeUser(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Starts `argv` (absolute program path) as `uid`/`gid` with `env` ("NAME=value")
// as its whole environment.  The child's id, or -1.
inline pid_t SpawnAsUser(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         uid_t uid = kNobody, gid_t gid = kNogroup) {
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeUser(uid, gid)) ::_exit(126);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  return pid;
}

// Runs `fn` in a child process as `uid`/`gid`; the child's exit code is
// fn's result (0 to 125), 126 when the user could not be taken.
inline int RunAsUser(const std::function<int()>& fn, uid_t uid = kNobody, gid_t gid = kNogroup) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeUser(uid, gid)) ::_exit(126);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvain::test
