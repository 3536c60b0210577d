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

// Whether `version` may be recorded for `package` by someone who may not go
// back (a member of the service's group): kOlderVersion when the version
// installed now (InstalledDriverVersion) or the package's version floor
// (ReadDriverVersionFloor: the highest installed through the service, or
// the one root installed, kept after an uninstall) is newer, in the driver
// versions' order that the driver page shows updates by
// (wire::CompareDriverVersions); kNotStored when the installed record or
// the floor cannot be read (no guess in a member's favour); kDone
// otherwise (also while nothing, or nothing with a version, is installed
// and there is no floor).  `lowest` (when given) gets the newer of the two
// as they were read for the check, the version `version` may not go below
// (empty when neither is), `unreadable` (when given) why one could not be
// read (empty when both were).
wire::DriverRequestResult CheckDriverVersionStep(const std::string& package,
                                                 const std::string& version,
                                                 std::string* lowest = nullptr,
                                                 std::string* unreadable = nullptr);

}  // namespace korvain::service
