#include "platform/VerifiedLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileUtil.h"
#include "platform/LibraryDependencies.h"

namespace korvain::platform {

namespace {

constexpr const char* kSignatureSuffix = ".sig";

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A sealed in-memory file holding `bytes`; -1 with errno set on failure.
int SealedCopy(const std::string& name, const std::string& bytes) {
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<VerifiedLibrary> VerifiedLibrary::Load(const std::string& publicKeyPem,
                                                       const std::string& path, size_t maxBytes,
                                                       Failure* failure) {
  Failure local;
  Failure& why = failure ? *failure : local;
  why = Failure();
  why.check = CodeSignature::CheckKey(publicKeyPem);
  if (why.check != SignatureCheck::Valid) return nullptr;
  // O_NONBLOCK: a pipe planted under the name must not hold the open.
  std::string bytes, signature;
  if (!ReadFileWhole(path, maxBytes, O_NOFOLLOW | O_NONBLOCK, bytes) ||
      !ReadFileWhole(path + kSignatureSuffix, CodeSignature::kMaxSignatureBytes,
                     O_NOFOLLOW | O_NONBLOCK, signature)) {
    why.check = SignatureCheck::Invalid;
    return nullptr;
  }
  why.check = CodeSignature::Verify(publicKeyPem, bytes, signature);
  if (why.check != SignatureCheck::Valid) return nullptr;

  const int fd = SealedCopy(BaseName(path), bytes);
  if (fd < 0) {
    why.error = std::string("in-memory copy: ") + std::strerror(errno);
    return nullptr;
  }
  // What it brings with it passes the guard first.  Loaded from memory, it
  // has no folder: $ORIGIN would be /proc/self/fd, so a run path through it
  // is refused.
  const GuardRefusal dependencies = LibraryDependencies::Check(fd, std::string(), path);
  if (dependencies.reason != GuardReason::kNone) {
    why.error = dependencies.Describe();
    ::close(fd);
    return nullptr;
  }
  const std::string mapped = "/proc/self/fd/" + std::to_string(fd);
  ::dlerror();
  void* handle = ::dlopen(mapped.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    why.error = error ? error : "the loader refused it";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<VerifiedLibrary>(new VerifiedLibrary(path, fd, handle));
}

VerifiedLibrary::~VerifiedLibrary() {
  if (keep_) return;
  ::dlclose(handle_);
  // A library the loader keeps after all (one with unique symbols, or one
  // that another library holds) keeps its name: its descriptor then stays
  // open, so no later library is taken for it.
  const std::string mapped = "/proc/self/fd/" + std::to_string(fd_);
  if (void* still = ::dlopen(mapped.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(still);
    return;
  }
  ::close(fd_);
}

void* VerifiedLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace korvain::platform
