#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/FileUtil.h"
#include "platform/RootPath.h"

extern char** environ;

namespace korvain::platform {

namespace {

constexpr const char* kDefaultRoot = kDefaultRootDir;
constexpr size_t kMaxProcFileBytes = 256 * 1024;

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whole small file from /proc (bounded); false when unreadable.
bool ReadProcFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  while (out.size() < kMaxProcFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string NormalRoot(std::string root) {
  if (root.empty()) root = kDefaultRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The root a process belongs to: KORVAIN_ROOT of its environment, else the
// default.  A process whose environment cannot be read (another user's)
// belongs to no root the caller could name: it is never taken for one of the
// caller's own.
std::string RootOf(int pid) {
  std::string env;
  if (!ReadProcFile("/proc/" + std::to_string(pid) + "/environ", env)) return std::string();
  static const std::string key = "KORVAIN_ROOT=";
  size_t pos = 0;
  while (pos < env.size()) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    if (env.compare(pos, key.size(), key) == 0)
      return NormalRoot(env.substr(pos + key.size(), end - pos - key.size()));
    pos = end + 1;
  }
  return kDefaultRoot;
}

std::vector<int> AllPids() {
  std::vector<int> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long v = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == 0 && v > 0 && v <= INT_MAX) pids.push_back(static_cast<int>(v));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Children started by Spawn that no reaper waits for (no thread could be
// made): reaped by the next look-up after they end.
std::mutex g_childLock;
std::set<int> g_children;

// Waits for one child started by Spawn and reaps it as soon as it ends, so a
// detached start leaves no zombie.  Only this child is waited for: the
// statuses of the host's other children stay the host's.  False when no
// thread could be made.
bool ReapWhenEnded(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

void ReapChildren() {
  std::lock_guard<std::mutex> lock(g_childLock);
  for (auto it = g_children.begin(); it != g_children.end();) {
    int status = 0;
    const pid_t r = ::waitpid(*it, &status, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD))
      it = g_children.erase(it);
    else
      ++it;
  }
}

// Calls `fn(pid)` for every process of this root (and of `owner`) whose
// image name passes `match`, in ascending pid order, until `fn` returns false.
template <typename Match, typename Fn>
void ForEachOwn(Match match, Fn fn, uid_t owner = Process::kAnyUser) {
  ReapChildren();
  const std::string ownRoot = NormalRoot(RootDir());
  const int self = static_cast<int>(::getpid());
  for (int pid : AllPids()) {
    if (pid == self) continue;
    const std::string name = Process::ImageName(pid);
    if (name.empty() || !match(name)) continue;
    if (owner != Process::kAnyUser && !Process::OwnedBy(pid, owner)) continue;
    if (RootOf(pid) != ownRoot) continue;
    if (!fn(pid, name)) return;
  }
}

}  // namespace

std::string Process::ImageName(int pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof(buf) - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    static const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    return BaseName(exe);
  }
  std::string cmdline;
  if (!ReadProcFile(base + "/cmdline", cmdline)) return std::string();
  return BaseName(std::string(cmdline.c_str()));
}

std::vector<ProcessInfo> Process::List() {
  std::vector<ProcessInfo> out;
  ForEachOwn([](const std::string&) { return true; },
             [&](int pid, const std::string& name) {
               out.push_back(ProcessInfo{pid, name});
               return true;
             });
  return out;
}

int Process::FindId(const std::string& imageName, uid_t owner) {
  int found = 0;
  ForEachOwn([&](const std::string& n) { return n == imageName; },
             [&](int pid, const std::string&) {
               found = pid;
               return false;
             },
             owner);
  return found;
}

bool Process::IsRunning(const std::string& imageName, uid_t owner) {
  bool found = false;
  ForEachOwn([&](const std::string& n) { return SameNoCase(n, imageName); },
             [&](int, const std::string&) {
               found = true;
               return false;
             },
             owner);
  return found;
}

bool Process::KillFirst(const std::string& imageName, uid_t owner) {
  const int pid = FindId(imageName, owner);
  return pid > 0 && Kill(pid);
}

int Process::KillAll(const std::string& imageName, uid_t owner) {
  int count = 0;
  ForEachOwn([&](const std::string& n) { return SameNoCase(n, imageName); },
             [&](int pid, const std::string&) {
               if (Kill(pid)) ++count;
               return true;
             },
             owner);
  return count;
}

bool Process::OwnedBy(int pid, uid_t uid) {
  std::string status;
  if (pid <= 0 || !ReadProcFile("/proc/" + std::to_string(pid) + "/status", status)) return false;
  if (uid == kAnyUser) return true;
  // "Uid:\treal\teffective\tsaved\tfilesystem"
  const auto at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  unsigned long real = 0, effective = 0;
  if (std::sscanf(status.c_str() + at + 5, "%lu %lu", &real, &effective) != 2) return false;
  return real == uid && effective == uid;
}

bool Process::Kill(int pid) {
  if (pid <= 0 || pid == static_cast<int>(::getpid())) return false;
  const bool ok = ::kill(pid, SIGKILL) == 0;
  ReapChildren();
  return ok;
}

int Process::Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workDir) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  ReapChildren();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (!ReapWhenEnded(pid)) {
    std::lock_guard<std::mutex> lock(g_childLock);
    g_children.insert(pid);
  }
  return pid;
}

namespace {

enum class Kind { Dir, Program, File };

bool OwnedAndGuarded(const std::string& path, Kind kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (kind == Kind::Dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (kind == Kind::Program && (st.st_mode & 0111) == 0) return false;
  if (kind == Kind::Dir && (st.st_mode & S_ISVTX)) return true;  // others cannot move our entries
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) return false;
  return (st.st_mode & S_IWOTH) == 0;
}

std::string DirName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Every folder that holds `path`, up to "/", is guarded.
bool FoldersGuarded(const std::string& path) {
  std::string dir = path;
  do {
    dir = DirName(dir);
    if (!OwnedAndGuarded(dir, Kind::Dir)) return false;
  } while (dir != "/");
  return true;
}

}  // namespace

// The resolved path of `path` when it may be started or loaded, else empty.
static std::string TrustedPath(const std::string& path, Kind kind) {
  if (path.empty() || path[0] != '/') return std::string();
  // A link as the last component must be ours or root's: anyone else could
  // re-point it (the caller starts the resolved path anyway).
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0) return std::string();
  if (S_ISLNK(link.st_mode) && link.st_uid != 0 && link.st_uid != ::geteuid()) return std::string();
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return std::string();
  if (!OwnedAndGuarded(real, kind) || !FoldersGuarded(real) || !FoldersGuarded(path))
    return std::string();
  return real;
}

bool Process::IsTrustedProgram(const std::string& path) {
  return !TrustedPath(path, Kind::Program).empty();
}

bool Process::IsTrustedFile(const std::string& path) {
  return !TrustedPath(path, Kind::File).empty();
}

std::string Process::TrustedProgramPath(const std::string& path) {
  return TrustedPath(path, Kind::Program);
}

std::string Process::TrustedFilePath(const std::string& path) {
  return TrustedPath(path, Kind::File);
}

bool Process::IsGuardedFolder(const std::string& path) {
  return !TrustedPath(path, Kind::Dir).empty();
}

bool Process::Alive(int pid) {
  if (pid <= 0) return false;
  ReapChildren();
  std::string stat;
  if (!ReadProcFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace korvain::platform
