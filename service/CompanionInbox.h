// The one way a new build of the companion program reaches the service's
// folder, which only root may write (wire/CompanionHandOver.h).
//
// The service listens on a local socket in its run-time folder that only
// root and the members of its group may connect to, and checks each sender
// again by its credentials (platform::LocalUsers::MayDriveService).  The
// sender passes open descriptors of the build and its signature; the service
// copies at most wire::kMaxCompanionBuildBytes of the build into its own
// folder under a private name, verifies the signature on that copy with the
// companion's key, and only then puts it where the keeper installs it
// (CompanionKeeper::PlaceUpdate).  Every refusal is answered with its
// reason, logged with the sender's user, and leaves nothing behind.  The
// service's folder is reached by the guard's walk (PathGuard.h) and written
// through its descriptor: one that another user could change is refused
// (not stored, the reason logged).
//
// Hand-overs are served one after the other on a thread of their own (the
// discovery cycle never waits for one); a sender that does not send its
// request in time is dropped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "service/StopSignal.h"
#include "wire/CompanionHandOver.h"

namespace korvain::service {

class CompanionInbox {
 public:
  // The private names of a build and its signature while they arrive.
  static constexpr const char* kIncomingBuild = ".KorvainApp.bin.incoming";
  static constexpr const char* kIncomingSignature = ".KorvainApp.bin.sig.incoming";

  struct Options {
    std::string socketPath;     // the listening socket
    std::string serviceDir;     // where the keeper looks for a new build
    std::string publicKeyPath;  // the key builds must be signed with (empty: none)
    gid_t group;                // may connect besides root (LocalUsers::kNoGroup: root only)
    std::function<void(const std::string&)> log;
    int requestTimeoutMs = 5000;  // a sender's time to send its request
  };

  explicit CompanionInbox(Options options);
  // Closes the socket and removes it.
  ~CompanionInbox();
  CompanionInbox(const CompanionInbox&) = delete;
  CompanionInbox& operator=(const CompanionInbox&) = delete;

  // Makes the socket (replacing one left behind) and removes what an
  // interrupted hand-over left in the service's folder; false, logged, when
  // the socket cannot be made.
  bool Open();
  // Serves hand-overs until `stop` is requested.
  void Serve(StopSignal& stop);
  // One accepted connection: checked, answered; the caller closes it.
  wire::CompanionHandOverResult Take(int connection, StopSignal& stop);

 private:
  wire::CompanionHandOverResult Receive(int connection, StopSignal& stop);

  Options options_;
  int listener_ = -1;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
};

}  // namespace korvain::service
