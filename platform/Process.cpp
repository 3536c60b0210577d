#include "platform/Process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/ChildStart.h"
#include "platform/FileUtil.h"
#include "platform/LibraryDependencies.h"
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
bool ReadProcFile(const std::string& path, std::string& out, size_t maxBytes = kMaxProcFileBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  while (out.size() < maxBytes) {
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
bool ReapOnThread(pid_t pid) {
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

bool Process::KillIfRunning(int pid, uid_t owner, const std::string& path, int file, int waitMs) {
  struct stat program {};
  if (pid <= 0 || pid == static_cast<int>(::getpid()) || path.empty() ||
      ::fstat(file, &program) != 0 || !S_ISREG(program.st_mode))
    return false;
  // Process descriptors through the system calls themselves (glibc's
  // header for them declares no C linkage for C++).
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  const auto alive = [pidfd] {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;  // readable once it ended
  };
  // Its path first: the file is looked at only where it is the program's.
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  char named[PATH_MAX];
  const ssize_t n = ::readlink(exe.c_str(), named, sizeof named);
  struct stat running {};
  // Read while it was alive, what /proc showed was this process's.
  const bool ends = n > 0 && static_cast<size_t>(n) == path.size() &&
                    path.compare(0, path.size(), named, static_cast<size_t>(n)) == 0 &&
                    OwnedBy(pid, owner) && ::stat(exe.c_str(), &running) == 0 &&
                    running.st_dev == program.st_dev && running.st_ino == program.st_ino &&
                    alive() && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
  if (ends) Process::WaitEnded(pidfd, waitMs);
  ::close(pidfd);
  ReapChildren();
  return ends;
}

namespace {

// Starts the plan in a session of its own, with the caller's descriptors 0
// to 2 (/dev/null for any that is closed); 0 with `pid` set, or an errno
// value.  The child is the caller's to reap.
int StartInSession(detail::ChildPlan& plan, const std::string& workDir, pid_t& pid) {
  ReapChildren();
  plan.nullStdio = false;
  plan.newSession = true;
  plan.workDir = workDir.c_str();
  return detail::StartChild(plan, pid);
}

// The same, reaped in the background once it ends; its id, or -1 with errno.
int SpawnDetached(detail::ChildPlan& plan, const std::string& workDir) {
  pid_t pid = -1;
  if (const int rc = StartInSession(plan, workDir, pid)) {
    errno = rc;
    return -1;
  }
  Process::ReapWhenEnded(pid);
  return pid;
}

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

namespace {

// Process::Spawn by path, with `environment` as the program's environment
// when it is given, else the caller's.
int SpawnPath(const std::string& path, const std::vector<std::string>& args,
              const std::string& workDir, const std::vector<std::string>* environment) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  const std::vector<char*> argv = ArgvOf(all);
  std::vector<char*> envp;
  if (environment) envp = ArgvOf(*environment);
  detail::ChildPlan plan;
  plan.path = path.c_str();
  plan.argv = argv.data();
  if (environment) plan.envp = envp.data();
  return SpawnDetached(plan, workDir);
}

}  // namespace

int Process::Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workDir) {
  return SpawnPath(path, args, workDir, nullptr);
}

int Process::Spawn(const std::string& path, const std::vector<std::string>& args,
                   const std::string& workDir, const std::vector<std::string>& environment) {
  return SpawnPath(path, args, workDir, &environment);
}

std::vector<std::string> Process::EnvironmentWith(const std::string& name,
                                                  const std::string& value) {
  std::vector<std::string> environment;
  const std::string prefix = name + "=";
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
  environment.push_back(prefix + value);
  return environment;
}

int detail::StartChecked(const CheckedFile& program, const std::vector<std::string>& args,
                         const std::string& workDir, pid_t& pid) {
  if (!program.valid()) return EBADF;
  if (!program.readyToStart()) return ESTALE;
  const std::vector<std::string> all = program.execArgv(args);
  const std::vector<char*> argv = ArgvOf(all);
  detail::ChildPlan plan;
  plan.programFd = program.execFd();
  plan.argv = argv.data();
  return StartInSession(plan, workDir, pid);
}

int Process::Spawn(const CheckedFile& program, const std::vector<std::string>& args,
                   const std::string& workDir) {
  pid_t pid = -1;
  if (const int rc = detail::StartChecked(program, args, workDir, pid)) {
    errno = rc;
    return -1;
  }
  ReapWhenEnded(pid);
  return pid;
}

void Process::ReapWhenEnded(int pid) {
  // On a thread of its own, else at the next look-up or start.
  if (pid <= 0 || ReapOnThread(pid)) return;
  std::lock_guard<std::mutex> lock(g_childLock);
  g_children.insert(pid);
}

void Process::WaitEnded(int pidfd, int waitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return;
    pollfd p{pidfd, POLLIN, 0};  // readable once it ended
    if (::poll(&p, 1, static_cast<int>(left)) >= 0 || errno != EINTR) return;
  }
}

bool Process::IsTrustedProgram(const std::string& path) {
  return GuardPath(path, GuardKind::kProgram).valid();
}

bool Process::IsTrustedFile(const std::string& path) {
  return GuardPath(path, GuardKind::kFile).valid();
}

std::string Process::TrustedProgramPath(const std::string& path) {
  return GuardPath(path, GuardKind::kProgram).path();
}

std::string Process::TrustedFilePath(const std::string& path) {
  return GuardPath(path, GuardKind::kFile).path();
}

CheckedFile Process::OpenTrustedProgram(const std::string& path) {
  return GuardPath(path, GuardKind::kProgram);
}

CheckedFile Process::OpenTrustedFile(const std::string& path) {
  return GuardPath(path, GuardKind::kFile);
}

CheckedFile Process::OpenGuardedFolder(const std::string& path) {
  return GuardPath(path, GuardKind::kFolder);
}

bool Process::IsGuardedFolder(const std::string& path) {
  return GuardPath(path, GuardKind::kFolder).valid();
}

bool Process::IsGuardedDescriptor(int fd) { return IsGuardedAt(fd); }

namespace {

// The device and inode of the file mapped at `address` in this process, as
// /proc/self/maps shows them.
bool MappedFileAt(const void* address, dev_t& dev, ino_t& ino) {
  std::string maps;
  if (!ReadProcFile("/proc/self/maps", maps, 64 * 1024 * 1024)) return false;
  const auto at = reinterpret_cast<uintptr_t>(address);
  size_t pos = 0;
  while (pos < maps.size()) {
    size_t end = maps.find('\n', pos);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(pos, end - pos);
    pos = end + 1;
    unsigned long long from = 0, to = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &from, &to, perms, &offset,
                    &major, &minor, &inode) != 7)
      continue;
    if (at < from || at >= to) continue;
    dev = makedev(major, minor);
    ino = static_cast<ino_t>(inode);
    return inode != 0;
  }
  return false;
}

// Whether the object of `handle` was mapped from the file `st` describes.
bool LoadedFrom(void* handle, const struct stat& st) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
  dev_t dev = 0;
  ino_t ino = 0;
  return MappedFileAt(map->l_ld, dev, ino) && dev == st.st_dev && ino == st.st_ino;
}

}  // namespace

void* Process::LoadCheckedLibrary(const CheckedFile& file, std::string* error) {
  const auto fail = [error](const std::string& why) -> void* {
    if (error) *error = why;
    return nullptr;
  };
  if (!file.valid())
    return fail(file.refusal().reason == GuardReason::kNone ? "not checked"
                                                            : file.refusal().Describe());
  // By its resolved path, which must still name the checked file: the
  // folders on it are guarded, so only root or this user could have changed
  // that since.
  struct stat checked {};
  struct stat named {};
  if (::fstat(file.fd(), &checked) != 0 || ::stat(file.path().c_str(), &named) != 0 ||
      named.st_dev != checked.st_dev || named.st_ino != checked.st_ino)
    return fail(file.path() + ": " + GuardReasonText(GuardReason::kChanged));
  // What it brings with it passes the same check first.
  const GuardRefusal dependencies = LibraryDependencies::Check(file.fd(), file.path(), file.path());
  if (dependencies.reason != GuardReason::kNone) return fail(dependencies.Describe());
  ::dlerror();
  void* handle = ::dlopen(file.path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(why ? why : file.path() + ": does not load");
  }
  if (!LoadedFrom(handle, checked)) {
    ::dlclose(handle);
    return fail(file.path() +
                ": the library loaded is not the file checked (another file of that name was "
                "loaded before and stays loaded)");
  }
  return handle;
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

uint64_t Process::StartTime(int pid) {
  if (pid <= 0) return 0;
  std::string stat;
  if (!ReadProcFile("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  // The fields after the name, which ends at the last ')': the state is
  // the third field of the line, the start time the 22nd.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    if (at >= stat.size()) return 0;
    if (field == 22) return std::strtoull(stat.c_str() + at, nullptr, 10);
    at = stat.find(' ', at);
    if (at == std::string::npos) return 0;
  }
  return 0;
}

}  // namespace korvain::platform
