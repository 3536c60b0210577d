// How a member of the service's group has the discovery service change the
// PC's vehicle-driver packages (their folders below the data folder and
// their records in the machine hive, which only root may write): three
// kinds of request of the service's inbox (ServiceInbox.h), whose sender
// checks, connection rules and inbox answers they share.
//
// A request is one message: its kind's four bytes, then a text part of at
// most kMaxDriverRequestTextBytes bytes (no NUL), its fields separated by
// "\n":
//   install    package, brand value, version to record   + 2 descriptors
//   switch     package, brand value, "1" (on) or "0" (off)
//   uninstall  package, brand value
// The package and the brand value are the catalogue's names
// (DriverPackages.h; the brand value empty for a package of one brand), the
// version empty or a version text as it is recorded.  Install's descriptors
// (SCM_RIGHTS) are the package's zip archive and its signature (the signed
// record of DriverPackageSignature.h), both regular files the sender holds;
// the service copies them, verifies the record against the publisher's key
// and takes the package only as what the record names: the package asked
// for must be the record's, the version asked (when one is) the record's,
// and the digest of its copy of the archive the record's; a member of the
// group may not record a version older than the one installed, nor older
// than the package's version floor (DriverPackages.h: kDriverVersionFloorKey;
// in the driver versions' order, VersionText.h: CompareDriverVersions),
// root may.  It unpacks its copy into the package's folder and records the
// package switched off, with the record's version, which becomes its
// floor.  Switching records the on/off value only: the package's switch
// libraries are the sender's to call first.  Uninstall ends the package's
// program, then removes the brand's value, or the folder and, once nothing
// of it is left, the key.  The service answers with one byte, a
// DriverRequestResult, and closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/ServiceInbox.h"

namespace korvain::wire {

enum class DriverRequestKind { kInstall, kSwitch, kUninstall };

// The kinds' bytes (no terminating zero is sent).
constexpr char kDriverInstallRequest[] = {'K', 'D', 'I', '1'};
constexpr char kDriverSwitchRequest[] = {'K', 'D', 'S', '1'};
constexpr char kDriverUninstallRequest[] = {'K', 'D', 'U', '1'};
constexpr size_t kDriverRequestKindBytes = 4;
constexpr size_t kMaxDriverRequestTextBytes = kMaxInboxRequestBytes - kDriverRequestKindBytes;
// Descriptors attached to an install (the package, its signature).
constexpr size_t kDriverInstallDescriptors = 2;

struct DriverRequest {
  DriverRequestKind kind = DriverRequestKind::kInstall;
  std::string package;
  std::string brand;
  std::string version;  // install: the version to record (may be empty)
  bool enable = false;  // switch: on or off

  // The message's bytes; empty when a field holds "\n" or NUL or the text
  // part would pass its bound.
  std::string Encode() const;
  // A request of one of the kinds above, whole: false for anything else.
  static bool Decode(const char* bytes, size_t length, DriverRequest& out);
  // The text part of a request of `kind` (what follows its kind's bytes).
  static bool DecodeText(DriverRequestKind kind, const std::string& text, DriverRequest& out);
  // The kind's bytes.
  static std::string KindBytes(DriverRequestKind kind);
  // The descriptors a request of that kind comes with.
  static size_t Descriptors(DriverRequestKind kind) {
    return kind == DriverRequestKind::kInstall ? kDriverInstallDescriptors : 0;
  }
};

enum class DriverRequestResult : uint8_t {
  // Answered by the service (the values up to kTooManyConnections mean what
  // they mean for a companion build, CompanionHandOverResult):
  kDone = 0,
  kSenderRefused = 1,       // neither root nor a member of the service's group (inbox)
  kTooLarge = 2,            // the package (or its signature) is longer than the service takes
  kBadSignature = 3,        // the signature does not verify against the publisher's key
  kNoKey = 4,               // the service has no usable key to verify packages with
  kUnreadable = 5,          // a descriptor is no regular file, or cannot be read in time
  kNotStored = 6,           // the service cannot store its copy or the record, or failed (inbox)
  kBadRequest = 7,          // not one of the requests above, or none in time (inbox)
  kTooManyConnections = 8,  // over the sender's share of connections or workers (inbox)
  kUnknownPackage = 9,      // the package and brand are none of the catalogue's
  kUnpackFailed = 10,       // the archive was refused (an item outside its folder...) or failed
  kFolderUnsafe = 11,       // the data folder, or a folder above it, another user may change
  kNotInstalled = 12,       // switch: the package (brand) is not installed
  kStillOn = 13,            // uninstall: the package (brand) is still switched on
  kNotRemoved = 14,         // uninstall: some of the folder stayed; the record is kept
  kBusy = 15,               // another change of the same package is under way
  // The package's signed record (DriverPackageSignature.h) refuses it:
  kOtherPackage = 16,        // it names another package than the one asked for
  kOtherVersion = 17,        // it names another version than the one asked for
  kDigestMismatch = 18,      // the archive's digest is not the one it names
  kOlderVersion = 19,        // a member's: older than the one installed, or than its floor
  kMalformedSignature = 20,  // the signature file is no such record
  // Found by the sender itself (never on the wire):
  kNoService = 64,      // nothing listens on the socket
  kNotTheService = 65,  // the socket's server is neither root nor the sender's own user
  kNoAnswer = 66,       // no answer in time, or the connection ended without one
  kStopped = 67,        // the sender gave up (its program is closing)
};

static_assert(KeepsInboxAnswers<DriverRequestResult>());

// Whether a byte is one the service answers with.
inline bool IsDriverRequestAnswer(uint8_t byte) {
  return byte <= static_cast<uint8_t>(DriverRequestResult::kMalformedSignature);
}

// Why, for logs.
const char* DriverRequestText(DriverRequestResult result);

}  // namespace korvain::wire
