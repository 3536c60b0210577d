// A vehicle-driver package's signature as its publisher makes it
// (companion-sign sign-package): the signed record naming the package, its
// version and the archive's SHA-256.  For tests that link the signature
// library and wire.
#pragma once

#include <cstdint>
#include <string>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "wire/DriverPackageSignature.h"
#include "wire/FirmwareImages.h"

namespace korvain::test {

// The record of `digest` (64 lower-case hex digits) signed with the private
// key `privatePem`; empty when it cannot be made.
inline std::string DriverRecord(const std::string& privatePem, const std::string& package,
                                const std::string& version, const std::string& digest) {
  wire::DriverPackageSignature record;
  record.package = package;
  record.version = version;
  record.sha256 = digest;
  if (record.SignedText().empty() ||
      !platform::CodeSignature::Sign(privatePem, record.SignedText(), record.signature))
    return std::string();
  return record.Encode();
}

// The largest package these helpers digest.
constexpr uint64_t kMaxSignedPackageBytes = uint64_t(1) << 40;

// Writes "<archive>.sig": the record of the archive as it is now.
inline bool SignDriverPackage(const std::string& privatePem, const std::string& archive,
                              const std::string& package, const std::string& version) {
  const std::string record =
      DriverRecord(privatePem, package, version,
                   platform::CodeSignature::Sha256OfFile(archive, kMaxSignedPackageBytes));
  return !record.empty() &&
         platform::WriteFileAtomic(archive + wire::kSignatureSuffix, record, 0644);
}

}  // namespace korvain::test
