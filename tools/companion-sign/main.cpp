// companion-sign: makes the key pair and the detached signatures with which
// new builds of the companion program are installed by the service, and
// with which the main program checks a new release's installer; and the
// signed records of vehicle-driver packages (wire/DriverPackageSignature.h),
// which name the package, its version and the archive's SHA-256.
//
//   companion-sign keygen PRIVATE.pem PUBLIC.pem   Ed25519 key pair (private 0600)
//   companion-sign sign PRIVATE.pem FILE          writes FILE.sig
//   companion-sign verify PUBLIC.pem FILE         checks FILE.sig, exit 0 when valid
//   companion-sign sign-package PRIVATE.pem ARCHIVE PACKAGE VERSION
//                                                 writes ARCHIVE.sig, the package's record
//   companion-sign verify-package PUBLIC.pem ARCHIVE [PACKAGE [VERSION]]
//                                                 checks ARCHIVE.sig as the service does,
//                                                 prints what it names, exit 0 when valid
//
// PACKAGE is the catalogue's package ("BMW", "J2534_0404"), VERSION the
// version text it is installed as.  The service reads the public key of
// companion builds from the setting "companion_signing_key", the main
// program and the service the publisher's key from "PublisherKeyFile".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "service/DriverPackageCheck.h"
#include "wire/DriverPackageSignature.h"
#include "wire/DriverPackages.h"
#include "wire/FirmwareImages.h"

using korvain::platform::CodeSignature;
using korvain::platform::SignatureCheck;
namespace wire = korvain::wire;

namespace {

// The largest archive whose record is made or checked.
constexpr uint64_t kMaxArchiveBytes = uint64_t(1) << 40;

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

int Usage() {
  std::fputs(
      "usage: companion-sign keygen PRIVATE.pem PUBLIC.pem\n"
      "       companion-sign sign PRIVATE.pem FILE      (writes FILE.sig)\n"
      "       companion-sign verify PUBLIC.pem FILE     (reads FILE.sig)\n"
      "       companion-sign sign-package PRIVATE.pem ARCHIVE PACKAGE VERSION\n"
      "                                                 (writes ARCHIVE.sig)\n"
      "       companion-sign verify-package PUBLIC.pem ARCHIVE [PACKAGE [VERSION]]\n"
      "                                                 (reads ARCHIVE.sig)\n",
      stderr);
  return 2;
}

bool InCatalogue(const std::string& package) {
  for (const auto& e : wire::kDriverPackageEntries)
    if (package == e.package) return true;
  return false;
}

int SignPackage(const std::string& key, const std::string& archive, const std::string& package,
                const std::string& version) {
  if (!InCatalogue(package)) {
    std::fprintf(stderr, "no package %s in the catalogue\n", package.c_str());
    return 2;
  }
  if (!wire::IsDriverVersionText(version)) {
    std::fprintf(stderr, "not a version text: %s\n", version.c_str());
    return 2;
  }
  wire::DriverPackageSignature record;
  record.package = package;
  record.version = version;
  record.sha256 = CodeSignature::Sha256OfFile(archive, kMaxArchiveBytes);
  if (record.sha256.empty()) {
    std::fprintf(stderr, "cannot read %s\n", archive.c_str());
    return 1;
  }
  if (!CodeSignature::Sign(key, record.SignedText(), record.signature)) {
    std::fprintf(stderr, "cannot sign with %s\n", key.c_str());
    return 1;
  }
  const std::string text = record.Encode();
  if (text.empty() ||
      !korvain::platform::WriteFileAtomic(archive + wire::kSignatureSuffix, text, 0644)) {
    std::fprintf(stderr, "cannot write %s%s\n", archive.c_str(), wire::kSignatureSuffix);
    return 1;
  }
  return 0;
}

int VerifyPackage(const std::string& key, const std::string& archive, const std::string& package,
                  const std::string& version) {
  std::string file;
  wire::DriverPackageSignature record;
  wire::DriverRequestResult result = wire::DriverRequestResult::kUnreadable;
  if (korvain::platform::ReadFileWhole(archive + wire::kSignatureSuffix,
                                       wire::kMaxDriverSignatureBytes, 0, file)) {
    // Without a package asked for, the one it names.
    wire::DriverPackageSignature named;
    const std::string asked = !package.empty()                                    ? package
                              : wire::DriverPackageSignature::Decode(file, named) ? named.package
                                                                                  : std::string();
    result = korvain::service::CheckDriverSignature(key, file, asked, version, record);
  }
  if (result == wire::DriverRequestResult::kDone) {
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    result = korvain::service::CheckDriverDigest(fd, kMaxArchiveBytes, record);
    if (fd >= 0) ::close(fd);
  }
  if (result != wire::DriverRequestResult::kDone) {
    std::printf("%s\n", wire::DriverRequestText(result));
    return 1;
  }
  std::printf("valid: package %s version %s\n", record.package.c_str(), record.version.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sign-package")
    return argc == 6 ? SignPackage(argv[2], argv[3], argv[4], argv[5]) : Usage();
  if (command == "verify-package")
    return argc >= 4 && argc <= 6
               ? VerifyPackage(argv[2], argv[3], argc > 4 ? argv[4] : "", argc > 5 ? argv[5] : "")
               : Usage();
  if (argc != 4) return Usage();
  const std::string cmd = argv[1], key = argv[2], file = argv[3];
  if (cmd == "keygen") {
    if (!CodeSignature::GenerateKeyPair(key, file)) {
      std::fprintf(stderr, "cannot write the key pair\n");
      return 1;
    }
    return 0;
  }
  std::string data;
  if (!ReadAll(file, data)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  if (cmd == "sign") {
    std::string sig;
    if (!CodeSignature::Sign(key, data, sig)) {
      std::fprintf(stderr, "cannot sign with %s\n", key.c_str());
      return 1;
    }
    std::ofstream out(file + ".sig", std::ios::binary | std::ios::trunc);
    out << sig;
    return out ? 0 : 1;
  }
  if (cmd == "verify") {
    std::string sig;
    ReadAll(file + ".sig", sig);
    const SignatureCheck r = CodeSignature::Verify(key, data, sig);
    std::puts(r == SignatureCheck::Valid     ? "valid"
              : r == SignatureCheck::Invalid ? "invalid signature"
                                             : "unusable key");
    return r == SignatureCheck::Valid ? 0 : 1;
  }
  return Usage();
}
