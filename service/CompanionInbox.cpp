#include "service/CompanionInbox.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/LocalSocket.h"
#include "platform/LocalUsers.h"
#include "platform/Process.h"
#include "service/CompanionKeeper.h"
#include "wire/FirmwareImages.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using platform::LocalSocket;
using Result = wire::CompanionHandOverResult;

constexpr int kAcceptSliceMs = 200;  // how often the listener looks at the stop signal
constexpr size_t kCopyChunk = 256 * 1024;

// What an earlier release of the main program left in the service's folder
// while it downloaded a build there itself.
constexpr const char* kEarlierDownloads[] = {"KorvainApp_bak.bin", "KorvainApp_bak.bin.sig"};

// Descriptors received with a request, closed on every way out.
struct Received {
  std::vector<int> fds;
  ~Received() {
    for (const int fd : fds) ::close(fd);
  }
};

// Copies the regular file open at `from` (from its start, whatever its
// offset) into the new file `name` of the folder open at `dirFd`, reading at
// most one byte more than `cap`.  What it wrote goes again on failure.
Result CopyCapped(int from, int dirFd, const char* name, uint64_t cap, StopSignal& stop) {
  struct stat st;
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return Result::kUnreadable;
  if (static_cast<uint64_t>(st.st_size) > cap) return Result::kTooLarge;
  ::unlinkat(dirFd, name, 0);
  const int out = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return Result::kNotStored;
  std::vector<char> buffer(kCopyChunk);
  uint64_t offset = 0;
  Result result = Result::kTaken;
  while (result == Result::kTaken) {
    // The service stopping ends the copy: its copy is not stored.
    if (stop.Requested()) {
      result = Result::kNotStored;
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), cap + 1 - offset));
    const ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = Result::kUnreadable;
    if (n <= 0) break;
    offset += static_cast<uint64_t>(n);
    if (offset > cap)
      result = Result::kTooLarge;  // it grew since it was looked at
    else if (!platform::WriteAll(out, buffer.data(), static_cast<size_t>(n)))
      result = Result::kNotStored;
  }
  if (result == Result::kTaken && ::fsync(out) != 0) result = Result::kNotStored;
  if (::close(out) != 0 && result == Result::kTaken) result = Result::kNotStored;
  if (result != Result::kTaken) ::unlinkat(dirFd, name, 0);
  return result;
}

}  // namespace

CompanionInbox::CompanionInbox(Options options) : options_(std::move(options)) {
  if (!options_.log) options_.log = [](const std::string&) {};
}

CompanionInbox::~CompanionInbox() {
  if (listener_ < 0) return;
  ::close(listener_);
  struct stat st;
  if (::lstat(options_.socketPath.c_str(), &st) == 0 && st.st_dev == socketDev_ &&
      st.st_ino == socketIno_)
    ::unlink(options_.socketPath.c_str());
}

bool CompanionInbox::Open() {
  // The service's folder as the guard's walk reaches it: never one another
  // user could change.
  const platform::CheckedFile dir = platform::Process::OpenGuardedFolder(options_.serviceDir);
  if (dir.valid()) {
    for (const char* name : {kIncomingBuild, kIncomingSignature}) ::unlinkat(dir.fd(), name, 0);
    for (const char* name : kEarlierDownloads) ::unlinkat(dir.fd(), name, 0);
  }
  listener_ = LocalSocket::Listen(options_.socketPath, options_.group);
  struct stat st;
  if (listener_ < 0 || ::lstat(options_.socketPath.c_str(), &st) != 0) {
    options_.log("companion hand-over socket " + options_.socketPath + ": " + std::strerror(errno));
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return false;
  }
  socketDev_ = st.st_dev;
  socketIno_ = st.st_ino;
  return true;
}

void CompanionInbox::Serve(StopSignal& stop) {
  while (listener_ >= 0 && !stop.Requested()) {
    if (!LocalSocket::WaitReadable(listener_, kAcceptSliceMs)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Out of descriptors, say: not a busy loop meanwhile.
      stop.WaitFor(kAcceptSliceMs);
      continue;
    }
    Take(connection, stop);
    ::close(connection);
  }
}

Result CompanionInbox::Take(int connection, StopSignal& stop) {
  uid_t sender = static_cast<uid_t>(-1);
  const bool known = LocalSocket::PeerUser(connection, sender);
  const Result result = known && platform::LocalUsers::MayDriveService(sender)
                            ? Receive(connection, stop)
                            : Result::kSenderRefused;
  const uint8_t answer = static_cast<uint8_t>(result);
  LocalSocket::Send(connection, &answer, sizeof answer, {});
  const std::string who = known ? "uid " + std::to_string(sender) : "an unknown sender";
  if (result == Result::kTaken)
    options_.log("new companion build from " + who + " taken: " + options_.serviceDir + "/" +
                 wire::kCompanionUpdateName);
  else
    options_.log("new companion build from " + who + " refused at " + options_.socketPath + ": " +
                 wire::CompanionHandOverText(result));
  return result;
}

Result CompanionInbox::Receive(int connection, StopSignal& stop) {
  char request[wire::kCompanionHandOverRequestBytes + 1];
  Received received;
  bool truncated = false;
  if (!LocalSocket::WaitReadable(connection, options_.requestTimeoutMs)) return Result::kBadRequest;
  const ssize_t n = LocalSocket::Receive(connection, request, sizeof request, received.fds,
                                         wire::kCompanionHandOverDescriptors, truncated);
  if (n != static_cast<ssize_t>(wire::kCompanionHandOverRequestBytes) ||
      std::memcmp(request, wire::kCompanionHandOverRequest, wire::kCompanionHandOverRequestBytes) !=
          0 ||
      truncated || received.fds.size() != wire::kCompanionHandOverDescriptors)
    return Result::kBadRequest;
  // Nothing is copied that could not be verified.
  if (CodeSignature::CheckKey(options_.publicKeyPath) != platform::SignatureCheck::Valid)
    return Result::kNoKey;

  const platform::CheckedFile dir = platform::Process::OpenGuardedFolder(options_.serviceDir);
  if (!dir.valid()) {
    options_.log("companion's folder refused: " + dir.refusal().Describe());
    return Result::kNotStored;
  }
  const int dirFd = dir.fd();
  Result result =
      CopyCapped(received.fds[0], dirFd, kIncomingBuild, wire::kMaxCompanionBuildBytes, stop);
  if (result == Result::kTaken)
    result = CopyCapped(received.fds[1], dirFd, kIncomingSignature,
                        CodeSignature::kMaxSignatureBytes, stop);
  const std::string build = options_.serviceDir + "/" + kIncomingBuild;
  const std::string signature = options_.serviceDir + "/" + kIncomingSignature;
  if (result == Result::kTaken) {
    // The copy is what is verified, and what the keeper then finds.
    switch (CodeSignature::VerifyFile(options_.publicKeyPath, build, signature,
                                      wire::kMaxCompanionBuildBytes)) {
      case platform::SignatureCheck::Valid:
        break;
      case platform::SignatureCheck::Invalid:
        result = Result::kBadSignature;
        break;
      default:
        result = Result::kNoKey;
        break;
    }
  }
  if (result == Result::kTaken &&
      !CompanionKeeper::PlaceUpdate(options_.serviceDir, build, signature))
    result = Result::kNotStored;
  if (result != Result::kTaken)
    for (const char* name : {kIncomingBuild, kIncomingSignature}) ::unlinkat(dirFd, name, 0);
  return result;
}

}  // namespace korvain::service
