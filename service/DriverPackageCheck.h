// The checks a vehicle-driver package passes before it is unpacked, the same
// for the discovery service (a member's package handed to it) and for the
// main program's driver page where it writes the PC's shared data itself
// (root): the package's signature is a signed record
// (wire/DriverPackageSignature.h) that must verify against the publisher's
// key and name the package asked for, the version asked (when one is) and
// the digest of the very archive that is then unpacked.  Qt-free; nothing
// here throws.  The answers are the service's (wire::DriverRequestResult),
// which the page shows with their reasons.
#pragma once

#include <cstdint>
#include <string>

#include "wire/DriverPackageRequests.h"
#include "wire/DriverPackageSignature.h"

namespace korvain::service {

// The bytes of a package's ".sig" file read as its record and checked:
// kDone; kNoKey when the key `publicKeyPem` is not usable,
// kMalformedSignature when the bytes are no record, kBadSignature when its
// signature does not verify, kOtherPackage when it names another package
// than `package` (the catalogue's package, DriverPackages.h), kOtherVersion
// when `version` is not empty and it names another.  `record` is set once
// its signature verified (kDone, kOtherPackage, kOtherVersion).
wire::DriverRequestResult CheckDriverSignature(const std::string& publicKeyPem,
                                               const std::string& signatureFile,
                                               const std::string& package,
                                               const std::string& version,
                                               wire::DriverPackageSignature& record);

// The archive open at `fd` (a regular file, read through the descriptor
// from its start a piece at a time, at most `maxBytes`) has the record's
// digest: kDone, kDigestMismatch, or kUnreadable when it cannot be read
// whole.
wire::DriverRequestResult CheckDriverDigest(int fd, uint64_t maxBytes,
                                            const wire::DriverPackageSignature& record);

// The version a member of the service's group may not install below for
// `package`, as the records read now: the newer of the version installed
// now (InstalledDriverVersion) and the package's version floor
// (ReadDriverVersionFloor: the highest installed through the service, or
// the one root installed, kept after an uninstall), in the driver
// versions' order that the driver page shows updates by
// (wire::CompareDriverVersions).
struct DriverVersionBound {
  std::string version;     // empty: neither is there (or one cannot be read)
  bool installed = false;  // `version` is the one installed now; else the floor
  std::string unreadable;  // why the record or the floor cannot be read; empty when both were
};
DriverVersionBound ReadDriverVersionBound(const std::string& package);

// Whether `version` may be recorded for `package` by someone who may not go
// back (a member of the service's group): kOlderVersion when it is below
// the package's bound (ReadDriverVersionBound); kNotStored when the
// installed record or the floor cannot be read (no guess in a member's
// favour); kDone otherwise (also while nothing, or nothing with a version,
// is installed and there is no floor).  `bound` (when given) gets the
// bound as it was read for the check.
wire::DriverRequestResult CheckDriverVersionStep(const std::string& package,
                                                 const std::string& version,
                                                 DriverVersionBound* bound = nullptr);

}  // namespace korvain::service
