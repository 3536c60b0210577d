// Helpers for tests that run the project's programs: where the built
// programs are, starting one with its output in a file (optionally inside a
// network namespace), waiting for and ending it, reading files it wrote and
// polling for a condition.  Only children the test started are touched.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvain::test {

// The folder of the built programs: KORVAIN_BIN_DIR (set by CTest), else
// the test program's own folder (the build puts every program and library in
// one folder), so a test program also runs by hand from anywhere.
inline std::string BinDir() {
  const char* d = std::getenv("KORVAIN_BIN_DIR");
  if (d && *d) return d;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return ".";
  const std::string path(exe, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A built program or library of this project.
inline std::string BinPath(const std::string& name) { return BinDir() + "/" + name; }

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tree's one wait helper: asks `cond` every `pollMs` until it holds or
// `timeoutMs` have passed; its last answer.  The default time is generous: it
// only runs out when the test fails anyway.
template <class Pred>
bool PollUntil(Pred cond, int timeoutMs = 20000, int pollMs = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

// `args` run inside network namespace `ns` (through `ip netns exec`).
inline std::vector<std::string> InNetns(const std::string& ns, std::vector<std::string> args) {
  args.insert(args.begin(), {"ip", "netns", "exec", ns});
  return args;
}

// Starts `argv` (argv[0] is looked up in PATH when it has no slash) with the
// test's environment plus `extraEnv` ("NAME=value", which replaces the
// test's own value of NAME).  Standard output and
// error go to the file `output` (made with `outputMode`, truncated) when it
// is given, else they are the test's own.  The child's id, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& output = "",
                   const std::vector<std::string>& extraEnv = {}, mode_t outputMode = 0644) {
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<char*> ev;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extraEnv) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) ev.push_back(*e);
  }
  for (const auto& e : extraEnv) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     outputMode);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  pid_t pid = -1;
  if (argv.empty() || posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits up to `timeoutMs` (without limit when negative) for child `pid` to
// end; SIGKILL when it does not.  Its wait status, or -1 when it had to be
// killed.  A pid that is no (longer a) child of ours counts as ended, status 0.
inline int ReapChild(pid_t pid, int timeoutMs) {
  int status = 0;
  // A failed spawn's -1 (or 0) would wait for and kill other processes.
  if (pid <= 0) return -1;
  if (timeoutMs < 0) return ::waitpid(pid, &status, 0) == pid ? status : 0;
  const bool ended = PollUntil(
      [&] {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || r < 0;
      },
      timeoutMs, 10);
  if (ended) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// SIGTERM to child `pid`, then ReapChild(pid, timeoutMs).
inline int StopChild(pid_t pid, int timeoutMs) {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  return ReapChild(pid, timeoutMs);
}

// The exit code in wait status `status`; -1 when it ended by a signal or
// had to be killed.
inline int ExitCode(int status) {
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RunResult {
  int exitCode = -1;  // -1: did not start or ended by a signal
  std::string out;    // its standard output
};

// Runs `argv` to its end with no standard input; its standard output is
// captured, standard error stays the test's own.
inline RunResult RunCaptured(const std::vector<std::string>& argv) {
  RunResult r;
  int pipeFd[2];
  if (argv.empty() || ::pipe2(pipeFd, O_CLOEXEC) != 0) return r;
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipeFd[1]);
  if (started) {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  }
  ::close(pipeFd[0]);
  if (started) r.exitCode = ExitCode(ReapChild(pid, -1));
  return r;
}

// Runs the shell command `command` to its end; what it printed.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

}  // namespace korvain::test
