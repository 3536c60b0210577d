// A mount namespace of a test's own: a forked child whose mounts nobody
// else sees and that all go when it ends, so a test can mount into its
// temporary folders without leaving anything mounted behind.  Fork only
// while no other thread of the test holds a lock the body needs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace korvain::test {

// Runs `body` in a forked child in a mount namespace of its own (every
// mount private) and puts the text it returns in `out` ("the child did not
// end well: ..." when it threw or ended otherwise).  False with the reason
// in `why` when no such namespace can be had here (not root, or not
// allowed): the test then skips.
inline bool InPrivateMounts(const std::function<std::string()>& body, std::string& out,
                            std::string& why) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why = "no pipe";
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    why = "no child";
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    int code = 0;
    std::string text;
    if (::geteuid() != 0) {
      text = "needs root for a mount namespace";
      code = 3;
    } else if (::unshare(CLONE_NEWNS) != 0 ||
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      text = "no mount namespace of its own here";
      code = 3;
    } else {
      try {
        text = body();
      } catch (...) {
        text = "the body threw";
        code = 2;
      }
    }
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    why = text;
    return false;
  }
  out =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child did not end well: " + text;
  return true;
}

// A bind mount of `from` (a folder or a file) at `to`, and a fresh tmpfs
// at `to`; false when the mount fails.
inline bool BindMount(const std::string& from, const std::string& to) {
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}
inline bool MountTmpfs(const std::string& to) {
  return ::mount("korvain-test", to.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// In a private mount namespace only (InPrivateMounts' body): the absolute
// folder `path` is a fresh empty folder (a small tmpfs, mode 0755) from
// here on, whether or not the machine has one; the machine's folder, or
// its absence, stays as it was.  Where there is none, its parent is
// covered by a tmpfs holding the parent's entries bound back in place
// (links made again), and `path` is made in it.  False when that fails.
inline bool CoverWithEmptyFolder(const std::string& path) {
  const char* const options = "size=16m,mode=0755";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) &&
           ::mount("korvain-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string parent = path.substr(0, slash);
  if (::lstat(parent.c_str(), &st) != 0 && !CoverWithEmptyFolder(parent)) return false;
  // The parent as it is, reached through a descriptor once it is covered.
  const int held = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = ::opendir(parent.c_str());
  bool ok = held >= 0 && listing != nullptr;
  struct Entry {
    std::string name;
    unsigned char type;
    std::string target;  // of a link
  };
  std::vector<Entry> entries;
  while (ok) {
    const dirent* e = ::readdir(listing);
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, e->d_type, std::string()};
    struct stat est {};
    if (entry.type == DT_UNKNOWN &&
        ::fstatat(::dirfd(listing), e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0)
      entry.type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISLNK(est.st_mode) ? DT_LNK : DT_REG;
    if (entry.type == DT_LNK) {
      char target[4096];
      const ssize_t n = ::readlinkat(::dirfd(listing), e->d_name, target, sizeof target);
      ok = n > 0 && n < static_cast<ssize_t>(sizeof target);
      if (ok) entry.target.assign(target, static_cast<size_t>(n));
    }
    entries.push_back(entry);
  }
  if (listing) ::closedir(listing);
  ok = ok && ::mount("korvain-test", parent.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  const std::string original = "/proc/self/fd/" + std::to_string(held) + "/";
  for (const Entry& e : entries) {
    if (!ok) break;
    const std::string at = parent + "/" + e.name;
    if (e.type == DT_LNK) {
      ok = ::symlink(e.target.c_str(), at.c_str()) == 0;
      continue;
    }
    const int made = e.type == DT_DIR ? ::mkdir(at.c_str(), 0755)
                                      : ::close(::open(at.c_str(), O_CREAT | O_WRONLY, 0644));
    ok = made == 0 &&
         ::mount((original + e.name).c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }
  if (held >= 0) ::close(held);
  return ok && ::mkdir(path.c_str(), 0755) == 0;
}

// In a private mount namespace only: what a program without KORVAIN_ROOT
// would use of the machine -- the default root (its settings among it), the
// default run folder and the home of the user who runs the test -- made
// fresh empty folders (CoverWithEmptyFolder; whatever lies below them, a
// build tree in that home among it, is out of reach there too).  False when
// one cannot be covered.
inline bool CoverMachineFolders() {
  const passwd* user = ::getpwuid(::geteuid());
  const std::string home = user && user->pw_dir ? user->pw_dir : "";
  return CoverWithEmptyFolder("/var/lib/korvain") && CoverWithEmptyFolder("/run/korvain") &&
         (home.empty() || home == "/" || CoverWithEmptyFolder(home));
}

// In a private mount namespace (InPrivateMounts): the machine's folders
// that a program run without KORVAIN_ROOT reaches for replaced by folders
// of `base` (made here, root's, 0700 or as said), so nothing of the real
// machine is read or touched: `base`/root over /root, `base`/run over /run
// (with user/0, 0700, and korvain in it), `base`/varlib over
// /var/lib/korvain (over /var/lib, with korvain in it, when the machine has
// no such folder, so none is made there).  The folders stay for the
// caller to look into afterwards.  False with the reason in `why`.
inline bool ReplaceMachineFolders(const std::string& base, std::string& why) {
  for (const char* folder : {"/root", "/run", "/run/user", "/run/user/0", "/run/korvain", "/varlib",
                             "/varlib/korvain"}) {
    const std::string made = base + folder;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      why = made + ": not made";
      return false;
    }
  }
  ::chmod((base + "/run").c_str(), 0755);
  ::chmod((base + "/run/user").c_str(), 0755);
  ::chmod((base + "/varlib").c_str(), 0755);
  struct stat st;
  const bool ownRoot = ::stat("/var/lib/korvain", &st) == 0;
  if (!BindMount(base + "/root", "/root") || !BindMount(base + "/run", "/run") ||
      !(ownRoot ? BindMount(base + "/varlib/korvain", "/var/lib/korvain")
                : BindMount(base + "/varlib", "/var/lib"))) {
    why = "the machine's folders cannot be replaced here";
    return false;
  }
  return true;
}

}  // namespace korvain::test
