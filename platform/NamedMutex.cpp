#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/RootPath.h"

namespace korvain::platform {

std::string NamedMutex::PathFor(const std::string& name) {
  std::string n = name;
  for (const char* prefix : {"Global\\", "Local\\"}) {
    const std::string p(prefix);
    if (n.compare(0, p.size(), p) == 0) n = n.substr(p.size());
  }
  for (char& c : n)
    if (c == '/' || c == '\\') c = '_';
  return RunDir() + "/locks/" + n;
}

bool NamedMutex::Create(const std::string& name) {
  Release();
  const std::string dir = RunDir() + "/locks";
  if (!MakeDirs(dir, 0755)) return false;
  const std::string path = PathFor(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void NamedMutex::Release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool NamedMutex::HeldByAnyone(const std::string& name) {
  int fd = ::open(PathFor(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) ::flock(fd, LOCK_UN);
  ::close(fd);
  return !free;
}

}  // namespace korvain::platform
