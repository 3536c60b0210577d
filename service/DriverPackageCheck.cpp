/*
 * Checks a package's signed record against the key, the package and the version, the archive's
 * digest against that record, and a member's version against a bound. CheckDriverSignature comes
 * first, since the record it fills carries the sha256 that CheckDriverDigest compares.
 * CheckDriverVersionStep reads its bound through ReadDriverVersionBound, the newer of the
 * installed version and the floor.
 */
#include "service/DriverPackageCheck.h"

#include "platform/CodeSignature.h"
#include "service/DriverPackageStore.h"
#include "wire/VersionText.h"

namespace korvain::service {

namespace {

using platform::CodeSignature;
using platform::SignatureCheck;
using Result = wire::DriverRequestResult;

}  // namespace

Result CheckDriverSignature(const std::string& publicKeyPem, const std::string& signatureFile,
                            const std::string& package, const std::string& version,
                            wire::DriverPackageSignature& record) {
  // The key is checked before any bytes are decoded, so an unusable key answers kNoKey even for a
  // malformed file.
  if (CodeSignature::CheckKey(publicKeyPem) != SignatureCheck::Valid) return Result::kNoKey;
  wire::DriverPackageSignature read;
  if (!wire::DriverPackageSignature::Decode(signatureFile, read))
    return Result::kMalformedSignature;
  switch (CodeSignature::Verify(publicKeyPem, read.SignedText(), read.signature)) {
    case SignatureCheck::Valid:
      break;
    case SignatureCheck::Invalid:
      return Result::kBadSignature;
    // Any other verification result counts as an unusable key.
    default:
      return Result::kNoKey;
  }
  // Filled before the package and version are compared, so a caller can name what the record was
  // signed for.
  record = read;
  if (read.package != package) return Result::kOtherPackage;
  if (!version.empty() && read.version != version) return Result::kOtherVersion;
  return Result::kDone;
}

Result CheckDriverDigest(int fd, uint64_t maxBytes, const wire::DriverPackageSignature& record) {
  const std::string digest = CodeSignature::Sha256OfOpenFile(fd, maxBytes);
  if (digest.empty()) return Result::kUnreadable;
  return digest == record.sha256 ? Result::kDone : Result::kDigestMismatch;
}

DriverVersionBound ReadDriverVersionBound(const std::string& package) {
  DriverVersionBound bound;
  std::string floor;
  const std::string installed = InstalledDriverVersion(package, &bound.unreadable);
  if (!bound.unreadable.empty()) return bound;
  // A failed floor read always carries a reason, so the bound never looks readable.
  if (!ReadDriverVersionFloor(package, floor, &bound.unreadable)) {
    if (bound.unreadable.empty()) bound.unreadable = "the version floor cannot be read";
    return bound;
  }
  // With installed "2.1" and floor "2.3", the comparison is below 0, so installed is false and the
  // bound is "2.3". With nothing installed, the floor is the bound.
  bound.installed = !installed.empty() && wire::CompareDriverVersions(installed, floor) >= 0;
  bound.version = bound.installed ? installed : floor;
  return bound;
}

Result CheckDriverVersionStep(const std::string& package, const std::string& version,
                              DriverVersionBound* bound) {
  const DriverVersionBound read = ReadDriverVersionBound(package);
  if (bound) *bound = read;
  if (!read.unreadable.empty()) return Result::kNotStored;
  // Only a version strictly below the bound is refused; an equal one passes.
  return wire::CompareDriverVersions(version, read.version) < 0 ? Result::kOlderVersion
                                                                : Result::kDone;
}

}  // namespace korvain::service
