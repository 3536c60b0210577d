// Runs code or a program as another local user (root only): what a local
// user without rights could do to the service.  The default user is nobody.
//
// The source and build trees may lie in a folder that only root can enter
// (a clone in root's home): a program another user runs is a copy in a
// folder that user reaches (CopyBuiltPrograms), or an installed one, and
// the sanitizer options it inherits name files it can read
// (SanitizerOptionsFor).
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "TestProcess.h"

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

// Copies the built `programs` and the project's libraries, which they load
// from beside themselves, from the build's program folder into `folder`
// (made when missing), every copy and the folder readable and runnable by
// all; false when a copy failed.
inline bool CopyBuiltPrograms(const std::string& folder, const std::vector<std::string>& programs) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || ::chmod(folder.c_str(), 0755) != 0) return false;
  std::vector<std::string> files = programs;
  for (const char* library : {"Korvain-W9_0500.so", "Linkhaven.so", "Linkrover.so", "Linkharbor.so",
                              "Shadowlane.so", "Airtuner.so", "Cloudtalker.so"})
    files.push_back(library);
  for (const std::string& name : files) {
    const std::string copy = folder + "/" + name;
    fs::copy_file(BinPath(name), copy, fs::copy_options::overwrite_existing, error);
    if (error || ::chmod(copy.c_str(), 0755) != 0) return false;
  }
  return true;
}

// This run's sanitizer options (ASAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS,
// UBSAN_OPTIONS) as another user's program must get them: each suppressions
// file they name is copied into `folder` (made when missing; the folder and
// the copies readable by all) and named there.  "NAME=value" entries, none
// when this run sets no such options.
inline std::vector<std::string> SanitizerOptionsFor(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string options = value;
    // The option "suppressions" alone (not, say, "print_suppressions"):
    // options are separated by blanks, ':' or ','.
    const std::string key = "suppressions=", separators = " :,\t\n";
    for (size_t at = options.find(key); at != std::string::npos; at = options.find(key, at + 1)) {
      if (at > 0 && separators.find(options[at - 1]) == std::string::npos) continue;
      const size_t start = at + key.size();
      const size_t end = options.find_first_of(separators, start);
      const std::string file = options.substr(start, end - start);
      std::error_code error;
      fs::create_directories(folder, error);
      ::chmod(folder.c_str(), 0755);
      const std::string copy =
          folder + "/" + std::string(name) + "-" + fs::path(file).filename().string();
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
      ::chmod(copy.c_str(), 0644);
      options.replace(start, file.size(), copy);
    }
    out.push_back(std::string(name) + "=" + options);
  }
  return out;
}

}  // namespace korvain::test
