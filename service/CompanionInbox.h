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
// The same socket takes the group's driver-package requests
// (wire/DriverPackageRequests.h), recognised by their kind's bytes, served
// in turn with the builds by their handler (DriverPackageRequests.h), which
// answers and logs them.
//
// Hand-overs are served on a thread of their own (the discovery cycle never
// waits for one).  Connections are accepted as they come and kept until
// their request arrives, so a connection that sends nothing costs a place
// and holds up no one; a sender that does not send its request in time is
// dropped.  Each sender (by its user) keeps at most `maxPerSender`
// connections, and all senders together `maxConnections`: one more of a
// sender over its share drops that sender's oldest connection still waiting
// for its request, one that finds all places taken drops that of the sender
// holding the most (kTooManyConnections), never one of a sender within its
// share; when that sender has none waiting, the new connection is refused.
// Requests that have arrived are served one after the other, the senders
// taking turns.  Serving reads the sender's files, never its socket, so its
// pace holds up no one: the files must be regular files on a file system
// the kernel serves (one a process serves, FUSE, could hold each read).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/DriverPackageRequests.h"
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
    // Serves the driver-package requests that arrive on the same socket
    // (wire/DriverPackageRequests.h); none: they are bad requests.
    DriverPackageRequests* driverRequests = nullptr;
    int requestTimeoutMs = 5000;  // a sender's time to send its request
    size_t maxPerSender = 8;      // connections one user may keep open
    size_t maxConnections = 64;   // connections kept open in all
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
  // Serves hand-overs until `stop` is requested; connections still open
  // then are closed without an answer.
  void Serve(StopSignal& stop);

 private:
  struct Connection;

  // Accepts what waits on the listener; false when accepting fails.
  bool AcceptWaiting();
  // Keeps a new connection, or answers and closes it.
  void Admit(int fd);
  // Drops a connection over its sender's share to make room for one more of
  // `sender`; false when no connection may go for it.
  bool MakeRoomFor(uid_t sender);
  // Reads the request that arrived on `connection`.
  void ReadRequest(Connection& connection);
  // The connection whose sender's turn it is among those whose request
  // arrived, or null.
  Connection* NextArrived();
  // Copies, verifies and places the build of an arrived request.
  wire::CompanionHandOverResult Work(Connection& connection, StopSignal& stop);
  // Answers, logs and closes every connection whose answer is settled.
  void AnswerSettled();
  // `driver`: the answer of a driver-package request (its handler logs it).
  void Answer(int fd, bool known, uid_t sender, wire::CompanionHandOverResult result,
              bool driver = false);

  Options options_;
  int listener_ = -1;
  dev_t socketDev_ = 0;
  ino_t socketIno_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;  // oldest first
  std::map<uid_t, uint64_t> lastTurn_;                    // by sender
  uint64_t turns_ = 0;
};

}  // namespace korvain::service
