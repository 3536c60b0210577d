/*
 * Serves the service inbox's hand-over of a new companion build. Kind describes the request, and
 * its handler runs HandOver. HandOver checks the key and opens the guarded folder. It then copies
 * the build and then its signature under names suffixed with a per-process request number,
 * verifies that copy, and passes it to CompanionKeeper::PlaceUpdate. Every refusal unlinks both
 * private names and answers with its reason. Open first runs RemoveLeftovers, which deletes the
 * earlier release's downloads and every entry starting with either incoming prefix.
 */
#include "service/CompanionInbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "service/CompanionKeeper.h"
#include "wire/FirmwareImages.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using Result = wire::CompanionHandOverResult;
using Copy = SenderFiles::Copy;

// What an earlier release of the main program left in the service's folder
// while it downloaded a build there itself.
constexpr const char* kEarlierDownloads[] = {"KorvainApp_bak.bin", "KorvainApp_bak.bin.sig"};

// A hand-over's copy of a file may take this long in all.
constexpr int kDeadlineMs = 120000;

// True when name begins with prefix; an empty prefix matches every name.
bool StartsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The result code as a byte, the refusal flag set, and the result's text with detail appended;
// with the default empty detail it is the text alone.
InboxOutcome Refused(Result result, const std::string& detail = "") {
  return InboxOutcome{static_cast<uint8_t>(result), true,
                      wire::CompanionHandOverText(result) + detail};
}

InboxOutcome HandOver(InboxJob& job, const std::string& serviceDir,
                      const std::string& publicKeyPath) {
  // Nothing is copied that could not be verified.
  if (CodeSignature::CheckKey(publicKeyPath) != platform::SignatureCheck::Valid)
    return Refused(Result::kNoKey);

  const platform::CheckedFile dir = platform::Process::OpenGuardedFolder(serviceDir);
  if (!dir.valid()) {
    job.Log("companion's folder refused: " + dir.refusal().Describe());
    return Refused(Result::kNotStored);
  }
  const int dirFd = dir.fd();
  // Names of this request's own: hand-overs are served side by side.
  static std::atomic<uint64_t> requests{0};
  // Atomic increment, so two concurrent hand-overs get distinct suffixes such as ".1" and ".2";
  // the count restarts with each process, which is why leftovers are matched by prefix.
  const std::string number = "." + std::to_string(++requests);
  const std::string buildName = std::string(CompanionInbox::kIncomingBuild) + number;
  const std::string signatureName = std::string(CompanionInbox::kIncomingSignature) + number;

  // The signature is copied only once the build arrived whole; otherwise copy keeps the build's
  // outcome.
  Copy copy = job.CopyIn(0, dirFd, buildName, wire::kMaxCompanionBuildBytes);
  if (copy == Copy::kCopied)
    copy = job.CopyIn(1, dirFd, signatureName, CodeSignature::kMaxSignatureBytes);
  Result result = CopyAnswer(copy, Result::kTaken);
  const std::string build = serviceDir + "/" + buildName;
  const std::string signature = serviceDir + "/" + signatureName;
  // Every verification outcome other than Valid or Invalid is answered as kNoKey.
  if (result == Result::kTaken) {
    // The copy is what is verified, and what the keeper then finds.
    switch (
        CodeSignature::VerifyFile(publicKeyPath, build, signature, wire::kMaxCompanionBuildBytes)) {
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
  if (result == Result::kTaken && !CompanionKeeper::PlaceUpdate(serviceDir, build, signature))
    result = Result::kNotStored;
  if (result != Result::kTaken) {
    // Both names are unlinked even if only one was created; a missing name just fails unlinkat,
    // which is ignored.
    for (const std::string& name : {buildName, signatureName}) ::unlinkat(dirFd, name.c_str(), 0);
    // A stalled copy gets a note, so the sender can tell slowness from a bad file.
    return Refused(result, copy == Copy::kStalled ? " (it stalled or came too slowly)" : "");
  }
  return InboxOutcome{static_cast<uint8_t>(Result::kTaken), false,
                      "taken: " + serviceDir + "/" + wire::kCompanionUpdateName};
}

}  // namespace

InboxKind CompanionInbox::Kind(const std::string& serviceDir, const std::string& publicKeyPath) {
  InboxKind kind;
  kind.name = "new companion build";
  kind.request.assign(wire::kCompanionHandOverRequest, wire::kCompanionHandOverRequestBytes);
  kind.descriptors = wire::kCompanionHandOverDescriptors;
  kind.deadlineMs = kDeadlineMs;
  // The lambda captures both strings by value, so the handler keeps them after Kind returns.
  kind.handle = [serviceDir, publicKeyPath](InboxJob& job) {
    return HandOver(job, serviceDir, publicKeyPath);
  };
  return kind;
}

void CompanionInbox::RemoveLeftovers(const std::string& serviceDir) {
  // The service's folder as the guard's walk reaches it: never one another
  // user could change.
  const platform::CheckedFile dir = platform::Process::OpenGuardedFolder(serviceDir);
  if (!dir.valid()) return;
  // Failures are ignored: these names usually do not exist.
  for (const char* name : kEarlierDownloads) ::unlinkat(dir.fd(), name, 0);
  // Listing "." through the guarded descriptor reads that same folder rather than resolving the
  // path again; after fdopendir succeeds, closedir closes listFd, so it is closed by hand only
  // when fdopendir fails.
  const int listFd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* list = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!list) {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  // Names are gathered first and unlinked after closedir, so the removal does not disturb the
  // readdir walk.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(list))
    if (StartsWith(entry->d_name, kIncomingBuild) || StartsWith(entry->d_name, kIncomingSignature))
      leftovers.emplace_back(entry->d_name);
  ::closedir(list);
  for (const std::string& name : leftovers) ::unlinkat(dir.fd(), name.c_str(), 0);
}

CompanionInbox::CompanionInbox(Options options)
    : serviceDir_(options.serviceDir), inbox_(static_cast<ServiceInbox::Options&&>(options)) {
  inbox_.AddKind(Kind(options.serviceDir, options.publicKeyPath));
}

bool CompanionInbox::Open() {
  // Leftovers go before the inbox takes any request.
  RemoveLeftovers(serviceDir_);
  return inbox_.Open();
}

}  // namespace korvain::service
