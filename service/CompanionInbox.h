// The one way a new build of the companion program reaches the service's
// folder, which only root may write (wire/CompanionHandOver.h): a kind of
// request of the service's inbox (ServiceInbox.h, which checks the sender,
// serves requests side by side and bounds every read of the sender's
// files).
//
// The sender passes open descriptors of the build and its signature; the
// service copies at most wire::kMaxCompanionBuildBytes of the build into
// its own folder under a private name of this request's (kIncomingBuild and
// kIncomingSignature, each with the request's number), verifies the
// signature on that copy with the companion's key, and only then puts it
// where the keeper installs it (CompanionKeeper::PlaceUpdate).  The files
// must be regular files on a file system the kernel serves, read in time:
// one that stalls or comes too slowly counts as unreadable.  Every refusal
// is answered with its reason, logged with the sender's user, and leaves
// nothing behind.  The service's folder is reached by the guard's walk
// (PathGuard.h) and written through its descriptor: one that another user
// could change is refused (not stored, the reason logged).
#pragma once

#include <sys/types.h>

#include <string>

#include "service/ServiceInbox.h"
#include "service/StopSignal.h"
#include "wire/CompanionHandOver.h"

namespace korvain::service {

class CompanionInbox {
 public:
  // What the private names of a build and its signature start with while
  // they arrive.
  static constexpr const char* kIncomingBuild = ".KorvainApp.bin.incoming";
  static constexpr const char* kIncomingSignature = ".KorvainApp.bin.sig.incoming";

  // The kind of request that hands over a build, for the service's folder
  // `serviceDir` and the key builds must be signed with (empty: none).
  static InboxKind Kind(const std::string& serviceDir, const std::string& publicKeyPath);
  // Removes what an interrupted hand-over, or an earlier release that
  // downloaded builds into the service's folder itself, left there.
  static void RemoveLeftovers(const std::string& serviceDir);

  // An inbox that serves this kind alone.
  struct Options : ServiceInbox::Options {
    std::string serviceDir;     // where the keeper looks for a new build
    std::string publicKeyPath;  // the key builds must be signed with (empty: none)
  };
  explicit CompanionInbox(Options options);
  // RemoveLeftovers, then ServiceInbox::Open.
  bool Open();
  void Serve(StopSignal& stop) { inbox_.Serve(stop); }

 private:
  std::string serviceDir_;
  ServiceInbox inbox_;
};

}  // namespace korvain::service
