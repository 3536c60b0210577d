/*
 * Resolves the root folder and Windows-style paths beneath it, and decides whether the project's
 * environment variables may be taken at all. OwnVariable is the one gate: it reads through
 * secure_getenv and drops any value while ActsForAnotherUser holds, an answer computed once and
 * cached in a function-local static. RootDir, RootDirGiven, MapWindowsPath and RunDir all read
 * KORVAIN_ROOT through that gate, so they agree on one root. The rest are stat, mkdir, readlink
 * and dladdr helpers that locate folders, the executable and the project's libraries.
 */
#include "platform/RootPath.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvain::platform {

namespace {

// A user id as the kernel or sudo writes it; -1 when `text` is none.
long long UidOf(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Set text that is no uid gives -2, unlike -1 for none: "1000\n" (as /proc writes it) gives
  // 1000, while "abc" or "5000000000" give -2.
  if (errno != 0 || end == text || (*end != 0 && *end != '\n') || value > 0xffffffffULL) return -2;
  return static_cast<long long>(value);
}

bool DecideActsForAnotherUser() {
  if (::geteuid() != 0) return false;
  // sudo names the user who asked it; 0 is root's own sudo.
  const long long sudoUid = UidOf(std::getenv("SUDO_UID"));
  // A SUDO_UID that does not parse counts as acting for another user, just as one naming a
  // non-root user does.
  if (sudoUid == -2 || sudoUid > 0) return true;
  // The audit login uid: the user who logged in, kept through su and sudo.
  // Unset (4294967295) on a machine without audit logins, and for daemons.
  char text[32] = {0};
  if (FILE* file = std::fopen("/proc/self/loginuid", "re")) {
    const size_t n = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[n] = 0;
    const long long loginUid = UidOf(text);
    if (loginUid > 0 && loginUid != 4294967295LL) return true;
  }
  return false;
}

// Set by the first OwnVariable call that drops a value; exchange makes the stderr notice appear
// once per process, even across threads.
std::atomic<bool> g_told{false};

}  // namespace

bool ActsForAnotherUser() {
  static const bool acts = DecideActsForAnotherUser();
  return acts;
}

const char* OwnVariable(const char* name) {
  // secure_getenv: a program started with rights its caller lacks takes
  // nothing from the caller's environment.
  const char* value = ::secure_getenv(name);
  // An unset variable returns before ActsForAnotherUser runs, so the decision is first made by a
  // call that finds a variable set.
  if (!value || !ActsForAnotherUser()) return value;
  if (!g_told.exchange(true))
    std::fprintf(stderr,
                 "korvain: root runs on behalf of another user: %s and the other KORVAIN_* "
                 "variables of the caller are not taken; the root %s and its settings file "
                 "apply\n",
                 name, kDefaultRootDir);
  return nullptr;
}

// The caller's KORVAIN_ROOT, as OwnVariable takes it.
static const char* RootFromEnvironment() { return OwnVariable("KORVAIN_ROOT"); }

std::string RootDir() {
  const char* env = RootFromEnvironment();
  // An empty KORVAIN_ROOT counts as unset; trailing slashes go but "/" stays, so "/srv/k//"
  // becomes "/srv/k".
  std::string root = (env && *env) ? env : kDefaultRootDir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool RootDirGiven() {
  const char* env = RootFromEnvironment();
  return env && *env;
}

std::string MapWindowsPath(const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string out = RootDir();
  // Example with the default root: "c:\Data\x" becomes "/var/lib/korvain/C/Data/x"; "Temp\a" has
  // no drive and becomes "/var/lib/korvain/Temp/a".
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    char drive = p[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    out += '/';
    out += drive;
    p = p.substr(2);
  }
  if (!p.empty() && p[0] != '/') out += '/';
  out += p;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string RunDir() { return RootDirGiven() ? RootDir() + "/run" : std::string(kDefaultRunDir); }

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" creates "/a", then "/a/b".
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    // EEXIST is accepted even for a file at that name; the final IsDirectory check turns that into
    // false.
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, hence the byte kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  return buf;
}

static std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  // An empty path, as ExecutablePath returns on failure, gives ".".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ExecutableDir() { return DirOf(ExecutablePath()); }

#ifndef KORVAIN_LIBRARY_FROM_PROGRAM
#define KORVAIN_LIBRARY_FROM_PROGRAM "../lib/korvain"
#endif

std::string ProjectLibraryPath(const std::string& fileName) {
  const std::string beside = ExecutableDir() + "/" + fileName;
  if (PathExists(beside)) return beside;
  const std::string installed =
      ExecutableDir() + "/" + KORVAIN_LIBRARY_FROM_PROGRAM + "/" + fileName;
  // When neither file exists the path beside the program is returned, so a failed load names that
  // place.
  return PathExists(installed) ? installed : beside;
}

std::string ModuleDir(const void* addressInside) {
  Dl_info info{};
  if (::dladdr(addressInside, &info) != 0 && info.dli_fname && info.dli_fname[0]) {
    char resolved[PATH_MAX];
    // realpath resolves a relative or linked dli_fname; if dladdr or realpath fails, the
    // executable's folder is used instead.
    if (::realpath(info.dli_fname, resolved)) return DirOf(resolved);
  }
  return ExecutableDir();
}

}  // namespace korvain::platform
