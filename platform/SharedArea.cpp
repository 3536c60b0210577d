#include "platform/SharedArea.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RootPath.h"

namespace korvain::platform {

namespace {

std::string BaseName(const std::string& name) {
  std::string n = name;
  const std::string global = "Global\\";
  const std::string local = "Local\\";
  if (n.compare(0, global.size(), global) == 0) n = n.substr(global.size());
  else if (n.compare(0, local.size(), local) == 0) n = n.substr(local.size());
  for (char& c : n)
    if (c == '/' || c == '\\') c = '_';
  return n;
}

uint8_t* MapFd(int fd, size_t size, bool writable) {
  void* p = ::mmap(nullptr, size, writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED,
                   fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

std::string SharedArea::PathFor(const std::string& name) {
  return RunDir() + "/shm/" + BaseName(name);
}

SharedArea::~SharedArea() {
  if (data_) ::munmap(data_, size_);
}

std::unique_ptr<SharedArea> SharedArea::OpenOrCreate(const std::string& name, size_t size,
                                                     Writers writers) {
  if (size == 0) return nullptr;
  const std::string dir = RunDir() + "/shm";
  if (!MakeDirs(dir, 0755)) return nullptr;
  // The shm folder is reachable by every local user; the area file's own
  // mode decides who may write it.
  ::chmod(dir.c_str(), 01777);
  const std::string path = PathFor(name);
  bool created = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);  // lost a race
      if (fd < 0) return nullptr;
    } else {
      created = true;
    }
  }
  if (created) {
    ::fchmod(fd, writers == Writers::OwnerOnly ? 0644 : 0666);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    return nullptr;
  }
  uint8_t* p = MapFd(fd, size, true);
  ::close(fd);
  if (!p) return nullptr;
  return std::unique_ptr<SharedArea>(new SharedArea(p, size, true, created));
}

std::unique_ptr<SharedArea> SharedArea::Open(const std::string& name, size_t size,
                                             Access access) {
  if (size == 0) return nullptr;
  const bool writable = access == Access::ReadWrite;
  int fd = ::open(PathFor(name).c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) < size) {
    ::close(fd);
    return nullptr;
  }
  uint8_t* p = MapFd(fd, size, writable);
  ::close(fd);
  if (!p) return nullptr;
  return std::unique_ptr<SharedArea>(new SharedArea(p, size, writable, false));
}

}  // namespace korvain::platform
