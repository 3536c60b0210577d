#include "platform/Process.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>

#include "platform/ChildStart.h"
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

// Reaps `pid` when it ends: on a thread of its own, else at the next start.
void ReapLater(pid_t pid) {
  if (ReapWhenEnded(pid)) return;
  std::lock_guard<std::mutex> lock(g_childLock);
  g_children.insert(pid);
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
  ReapLater(pid);
  return pid;
}

int Process::Spawn(const CheckedFile& program, const std::vector<std::string>& args,
                   const std::string& workDir) {
  if (!program.valid()) {
    errno = EBADF;
    return -1;
  }
  ReapChildren();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.path().c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  detail::ChildPlan plan;
  plan.programFd = program.fd();
  plan.script = program.script();
  plan.argv = argv.data();
  plan.nullStdio = false;
  plan.newSession = true;
  plan.workDir = workDir.c_str();
  pid_t pid = -1;
  if (const int rc = detail::StartChild(plan, pid)) {
    errno = rc;
    return -1;
  }
  ReapLater(pid);
  return pid;
}

CheckedFile::CheckedFile(int fd, std::string path, bool script)
    : fd_(fd), path_(std::move(path)), script_(script) {}

CheckedFile::CheckedFile(CheckedFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), script_(other.script_) {
  other.fd_ = -1;
}

CheckedFile& CheckedFile::operator=(CheckedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    script_ = other.script_;
    other.fd_ = -1;
  }
  return *this;
}

CheckedFile::~CheckedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CheckedFile::fdPath() const {
  return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_);
}

namespace {

enum class Kind { Dir, Program, File };

struct AclFree {
  void operator()(acl_t acl) const { acl_free(acl); }
};

// Whether the access ACL lets anyone but root, the caller and a root group
// write: a named user or group entry, or the owning group's entry, granting
// write within the mask.  The owner's and others' entries are the mode's,
// counted there.  Null with `error` telling that the file system keeps no
// ACLs: the mode alone decides; null for any other reason (an ACL that
// could not be read) counts as letting them.
bool AclLetsOthersWrite(acl_t raw, int error, gid_t ownerGroup) {
  if (!raw) return error != ENOTSUP && error != ENODATA;
  const std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree> acl(raw);
  bool maskWrites = true;  // no mask: the entries count as they stand
  bool othersWrite = false;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) return true;
    const int writes = acl_get_perm(perms, ACL_WRITE);
    if (writes < 0) return true;
    if (tag == ACL_MASK) {
      maskWrites = writes == 1;
      continue;
    }
    if (writes == 0) continue;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      void* qualifier = acl_get_qualifier(entry);
      if (!qualifier) return true;
      const bool root = tag == ACL_USER ? (*static_cast<uid_t*>(qualifier) == 0 ||
                                           *static_cast<uid_t*>(qualifier) == ::geteuid())
                                        : *static_cast<gid_t*>(qualifier) == 0;
      acl_free(qualifier);
      if (!root) othersWrite = true;
    } else if (tag == ACL_GROUP_OBJ && ownerGroup != 0) {
      othersWrite = true;
    }
  }
  return othersWrite && maskWrites;
}

// The owner and the mode of a file or folder as stat gave them.
bool ModeGuarded(const struct stat& st, Kind kind, bool& stickyFolder) {
  stickyFolder = false;
  if (kind == Kind::Dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (kind == Kind::Program && (st.st_mode & 0111) == 0) return false;
  if (kind == Kind::Dir && (st.st_mode & S_ISVTX)) {
    stickyFolder = true;  // others cannot move our entries
    return true;
  }
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) return false;
  return (st.st_mode & S_IWOTH) == 0;
}

bool OwnedAndGuarded(const std::string& path, Kind kind) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  bool sticky = false;
  if (!ModeGuarded(st, kind, sticky)) return false;
  if (sticky) return true;
  const acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  return !AclLetsOthersWrite(acl, errno, st.st_gid);
}

// The same for the file open at `fd` (an O_PATH descriptor's ACL is read
// through /proc, as fgetxattr refuses one).
bool DescriptorGuarded(int fd, const struct stat& st, Kind kind, bool pathOnly) {
  bool sticky = false;
  if (!ModeGuarded(st, kind, sticky)) return false;
  if (sticky) return true;
  const acl_t acl =
      pathOnly ? acl_get_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), ACL_TYPE_ACCESS)
               : acl_get_fd(fd);
  return !AclLetsOthersWrite(acl, errno, st.st_gid);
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

// `fd` moved above 2 (so a start's standard descriptors never take it),
// close-on-exec; -1 when that fails.
int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// `path` checked and opened as it is checked, else invalid.  The resolved
// path is opened (its last component never through a link), the open file
// checked through its descriptor, the folders on both paths by name, and
// the resolved path must still name the open file when that is done.
CheckedFile OpenChecked(const std::string& path, Kind kind) {
  if (path.empty() || path[0] != '/') return CheckedFile();
  // A link as the last component must be ours or root's: anyone else could
  // re-point it (the resolved path is what is opened anyway).
  struct stat link;
  if (::lstat(path.c_str(), &link) != 0) return CheckedFile();
  if (S_ISLNK(link.st_mode) && link.st_uid != 0 && link.st_uid != ::geteuid()) return CheckedFile();
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return CheckedFile();
  // No read permission (a program of mode 0711): held by an O_PATH
  // descriptor, which can still be started.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (kind == Kind::Dir ? O_DIRECTORY : 0);
  bool pathOnly = false;
  int fd = ::open(real, O_RDONLY | O_NONBLOCK | flags);
  if (fd < 0 && errno == EACCES) {
    fd = ::open(real, O_PATH | flags);
    pathOnly = true;
  }
  fd = AboveStdio(fd);
  if (fd < 0) return CheckedFile();
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || !DescriptorGuarded(fd, opened, kind, pathOnly) ||
      !FoldersGuarded(real) || !FoldersGuarded(path) || ::lstat(real, &named) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    ::close(fd);
    return CheckedFile();
  }
  char head[2] = {0, 0};
  const bool script = kind == Kind::Program && !pathOnly &&
                      ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
  return CheckedFile(fd, real, script);
}

}  // namespace

bool Process::IsTrustedProgram(const std::string& path) {
  return OpenChecked(path, Kind::Program).valid();
}

bool Process::IsTrustedFile(const std::string& path) {
  return OpenChecked(path, Kind::File).valid();
}

std::string Process::TrustedProgramPath(const std::string& path) {
  return OpenChecked(path, Kind::Program).path();
}

std::string Process::TrustedFilePath(const std::string& path) {
  return OpenChecked(path, Kind::File).path();
}

CheckedFile Process::OpenTrustedProgram(const std::string& path) {
  return OpenChecked(path, Kind::Program);
}

CheckedFile Process::OpenTrustedFile(const std::string& path) {
  return OpenChecked(path, Kind::File);
}

bool Process::IsGuardedFolder(const std::string& path) {
  return OpenChecked(path, Kind::Dir).valid();
}

bool Process::IsGuardedDescriptor(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  const Kind kind = S_ISDIR(st.st_mode) ? Kind::Dir : Kind::File;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return DescriptorGuarded(fd, st, kind, (flags & O_PATH) != 0);
}

void* Process::LoadCheckedLibrary(const CheckedFile& file) {
  if (!file.valid()) return nullptr;
  const std::string name = file.fdPath();
  if (void* earlier = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(earlier);
    return nullptr;
  }
  return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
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
