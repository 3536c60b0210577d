#include "platform/UserFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/RootPath.h"

namespace korvain::platform {

namespace {

std::string ParentOf(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

}  // namespace

std::string UserDataDir() {
  const std::string uid = std::to_string(::geteuid());
  const char* root = std::getenv("KORVAIN_ROOT");
  if (root && *root) return RootDir() + "/users/" + uid;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/korvain";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config/korvain";
  return std::string();
}

bool MakePrivateFolder(const std::string& dir, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = dir + ": cannot be made (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = dir + ": not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = dir + ": belongs to another user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    *why = dir + ": others may enter it";
    return false;
  }
  return true;
}

std::string PrivateUserDataDir(std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  const std::string dir = UserDataDir();
  if (dir.empty()) {
    *why = "no folder of this user's own (no root, configuration folder or home)";
    return std::string();
  }
  // "users" under a shared root is entered by every user; the home's
  // configuration folder is the user's own.
  const std::string parent = ParentOf(dir);
  const char* root = std::getenv("KORVAIN_ROOT");
  if (!parent.empty() && !MakeDirs(parent, root && *root ? 0755 : 0700)) {
    *why = parent + ": cannot be made (" + std::strerror(errno) + ")";
    return std::string();
  }
  return MakePrivateFolder(dir, why) ? dir : std::string();
}

}  // namespace korvain::platform
