// The driver page's changes to the PC's shared driver data through the
// discovery service (wire/DriverPackageRequests.h), for a process that does
// not write that data itself (a member of the service's group): sent over
// the service's socket as the companion's builds are (CompanionHandOver.h),
// and the service's answers as the page shows them.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "wire/DriverPackageRequests.h"

namespace korvain::app {

// How long the page waits for the service's answer: an install (the
// service's time for it, service::DriverInstallDeadlineMs, and a margin),
// and any other change (a switch; an uninstall, which waits for the
// package's program).
int driverInstallRequestLimitMs();
constexpr int kDriverChangeRequestLimitMs = 60000;

// Whether a request can go out at all: kSenderRefused when this process is
// neither root nor in the service's group, kNoService when the service's
// socket is not there; else kDone.  The service decides in the end.
wire::DriverRequestResult driverRequestsPossible();

// Sends `request` with `fds` (the caller keeps them) and waits for the
// answer, at most `limitMs` and until `stopping` says so.
wire::DriverRequestResult sendDriverRequest(const wire::DriverRequest& request,
                                            const std::vector<int>& fds, int limitMs,
                                            const std::function<bool()>& stopping = nullptr);

// Why the service did not do it, in the user's language (catalogue context
// "QObject"): "Only root and the members of the group ... may change driver
// packages", the service is not running, the signature does not verify, the
// package or its record could not be stored (kNotStored, also for a record
// this process could not write itself)...  Empty for kDone.  For a
// version below what a member may install (kOlderVersion) of `package`, it
// names that bound as the records read now (service::ReadDriverVersionBound):
// a newer version installed, or the version floor that an earlier install
// left ("Version 1.3.0 of the package was installed before: ..."), and says
// that only root may go below it; it never says that a package is
// installed when none is.
QString driverRequestReason(wire::DriverRequestResult result, const QString& package = QString());
// `text` with the reason on a line of its own below it (the text alone for
// kDone).
QString withDriverRequestReason(const QString& text, wire::DriverRequestResult result,
                                const QString& package = QString());

// A local archive a member installs comes with its signature beside it: the
// page's text when there is none, naming the file it looked for.
QString missingLocalSignatureText(const QString& signaturePath);

}  // namespace korvain::app
