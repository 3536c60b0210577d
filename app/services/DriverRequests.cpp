/*
 * Sends driver-package requests to the discovery service through its inbox socket and turns the
 * service's answers into the page's texts. driverRequestsPossible screens a request before it goes
 * out: first group membership, then whether a socket stands at the inbox path. sendDriverRequest
 * encodes the request, hands it and its descriptors to AskServiceInbox, maps the exchange to a
 * DriverRequestResult and logs every result other than kDone. driverRequestReason maps each result
 * to a translated sentence, and reads the package's version bound only for kOlderVersion.
 * withDriverRequestReason puts that sentence below a caller's text.
 */
#include "app/services/DriverRequests.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <algorithm>
#include <limits>

#include "app/core/Logging.h"
#include "app/services/CompanionHandOver.h"
#include "platform/LocalUsers.h"
#include "service/DriverPackageCheck.h"
#include "service/DriverPackageStore.h"

namespace korvain::app {

namespace {

using Result = wire::DriverRequestResult;

// Beyond the service's time for an install, for its answer to come.
constexpr int kInstallAnswerMarginMs = 30 * 1000;

// Looks the text up in the "QObject" catalogue context, the same context the QT_TRANSLATE_NOOP
// markers below name, so marked and looked-up texts meet.
QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

// A member's version below the package's bound, as the records read now.
QString OlderVersionReason(const QString& package) {
  // An empty package name reads no records and uses a default-constructed bound, so the sentence
  // comes only from what that default holds.
  const service::DriverVersionBound bound =
      package.isEmpty() ? service::DriverVersionBound()
                        : service::ReadDriverVersionBound(package.toStdString());
  // A newer version installed is named before a recorded floor. With neither, the last sentence
  // names no version, so the text never claims an install that the records do not show.
  if (bound.installed)
    return Tr(QT_TRANSLATE_NOOP(
        "QObject",
        "A newer version of the package is installed: only root may install an older one"));
  if (!bound.version.empty())
    return Tr(QT_TRANSLATE_NOOP("QObject",
                                "Version %1 of the package was installed before: only root may "
                                "install a version below it"))
        .arg(QString::fromStdString(bound.version));
  return Tr(QT_TRANSLATE_NOOP(
      "QObject", "Only root may install a version of the package below one installed before"));
}

}  // namespace

int driverInstallRequestLimitMs() {
  // The sum is formed in 64 bits and clamped to INT_MAX, so a deadline near INT_MAX cannot wrap to
  // a negative limit. For example, a deadline of 600000 ms gives 630000 ms.
  return static_cast<int>(
      std::min<int64_t>(std::numeric_limits<int>::max(),
                        int64_t{service::DriverInstallDeadlineMs()} + kInstallAnswerMarginMs));
}

Result driverRequestsPossible() {
  // Membership is checked before the socket, so a process outside the group is told kSenderRefused
  // even when the service is down.
  if (!platform::LocalUsers::InServiceGroup()) return Result::kSenderRefused;
  struct stat st {};
  // stat follows links. Only a socket at the inbox path counts as a service that can take the
  // request; a missing path or any other file type gives kNoService.
  if (::stat(CompanionInboxPath().c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
    return Result::kNoService;
  return Result::kDone;
}

Result sendDriverRequest(const wire::DriverRequest& request, const std::vector<int>& fds,
                         int limitMs, const std::function<bool()>& stopping) {
  const std::string bytes = request.Encode();
  // An empty encoding means the request could not be encoded, so nothing is sent.
  if (bytes.empty()) return Result::kBadRequest;
  uint8_t answer = 0;
  // AskServiceInbox fills `answer`. InboxResult turns the exchange together with that byte into a
  // result, and IsDriverRequestAnswer is the test it is given for the byte.
  const InboxExchange exchange =
      AskServiceInbox(CompanionInboxPath(), bytes, fds, limitMs, stopping, answer);
  const Result result = InboxResult<Result>(exchange, answer, wire::IsDriverRequestAnswer);
  // Every result other than kDone is logged with the package's name, kStopped included.
  if (result != Result::kDone)
    qCWarning(lcDrivers).noquote()
        << "driver package" << QString::fromStdString(request.package)
        << "not changed by the service:" << wire::DriverRequestText(result);
  return result;
}

QString driverRequestReason(Result result, const QString& package) {
  switch (result) {
    // kDone and kStopped give an empty reason, so withDriverRequestReason returns the caller's
    // text unchanged for them.
    case Result::kDone:
    case Result::kStopped:
      return QString();
    case Result::kSenderRefused:
      return Tr("Only root and the members of the group \"%1\" may change driver packages")
          .arg(QString::fromStdString(platform::LocalUsers::ServiceGroupName()));
    case Result::kNoService:
      return Tr("The service is not running: driver packages are changed through it");
    case Result::kTooLarge:
      return Tr("The package is larger than the service takes");
    case Result::kBadSignature:
      return Tr("The package's signature does not verify");
    case Result::kNoKey:
      return Tr("The service has no usable key to verify driver packages");
    case Result::kUnreadable:
      return Tr("The package or its signature cannot be read");
    case Result::kNotStored:
      return Tr("The package or its record could not be stored");
    case Result::kFolderUnsafe:
      return Tr("The service cannot store the package in its data folder");
    case Result::kUnpackFailed:
      return Tr("The package cannot be unpacked");
    case Result::kNotInstalled:
      return Tr("The package is not installed");
    case Result::kStillOn:
      return Tr("The package is still switched on");
    case Result::kNotRemoved:
      return Tr("Not all of the package's folder could be removed");
    case Result::kOtherPackage:
      return Tr("The package's signature is another package's");
    case Result::kOtherVersion:
      return Tr("The package's signature names another version");
    case Result::kDigestMismatch:
      return Tr("The package is not the one its signature names");
    case Result::kOlderVersion:
      // Only this case reads the records, at the moment the text is built.
      return OlderVersionReason(package);
    case Result::kMalformedSignature:
      return Tr("The package's signature names no package and version");
    case Result::kBusy:
    case Result::kTooManyConnections:
      return Tr("The service is busy with this package, try again later");
    case Result::kBadRequest:
    case Result::kUnknownPackage:
      return Tr("The service did not take the request");
    // These two fall out of the switch to the closing sentence, as does any value the switch does
    // not list.
    case Result::kNotTheService:
    case Result::kNoAnswer:
      break;
  }
  return Tr("The service did not answer");
}

QString withDriverRequestReason(const QString& text, Result result, const QString& package) {
  const QString why = driverRequestReason(result, package);
  // For a text T and kNoService the result is T, a newline, and then the service-not-running
  // sentence. For kDone it is T alone.
  return why.isEmpty() ? text : text + QLatin1Char('\n') + why;
}

QString missingLocalSignatureText(const QString& signaturePath) {
  return Tr("A driver package is installed through the service only with its signature "
            "beside it: %1")
      .arg(signaturePath);
}

}  // namespace korvain::app
