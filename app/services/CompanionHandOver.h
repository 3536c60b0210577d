// Hands a new build of the companion program and its detached signature to
// the discovery service (wire/CompanionHandOver.h): connects to the service's
// socket, makes sure the one listening is root or this user, passes both
// open files and waits for the answer.  The service copies and verifies the
// build itself; the caller keeps (and then removes) its own files.
#pragma once

#include <functional>
#include <string>

#include "wire/CompanionHandOver.h"

namespace korvain::app {

// The service's socket in the run-time folder.
std::string CompanionInboxPath();

// `buildFd` and `signatureFd` are open for reading.  Waits at most `limitMs`
// in all, for a place in the listener's queue (a full one is tried again)
// and for the answer, and gives up (kStopped) as soon as `stopping` says so.
wire::CompanionHandOverResult HandOverCompanionBuild(const std::string& socketPath, int buildFd,
                                                     int signatureFd, int limitMs,
                                                     const std::function<bool()>& stopping);

}  // namespace korvain::app
