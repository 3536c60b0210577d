// The signature of a vehicle-driver package: a signed record that names
// what it signs, so that a package is installed only as the package and the
// version its publisher signed it as.  The package's ".sig" file (beside the
// archive, "<archive>.zip.sig"; on the server the package's address followed
// by ".sig") holds the record, text a person can read, five lines each ended
// by "\n":
//
//   korvain-driver-package 1
//   package BMW
//   version 1.2.0
//   sha256 <the archive's SHA-256, 64 lower-case hex digits>
//   signature <the signature, lower-case hex>
//
// The package is the catalogue's package as it keys the registry and names
// its folder (DriverPackages.h: "BMW", "J2534_0404"), the version the text
// recorded as "InstallVersion" (IsDriverVersionText), and the signature is
// the publisher's (CodeSignature's key kinds) over the first four lines as
// they stand, their line ends included (SignedText()).  Nothing else is a
// record: no other line, order, blank, case or line end, and no file longer
// than kMaxDriverSignatureBytes.  Companion builds, the installer, firmware
// images and diagnosis modules keep their plain detached signatures.
#pragma once

#include <cstddef>
#include <string>

namespace korvain::wire {

// The largest ".sig" file of a package taken (downloaded, or handed to the
// service).
constexpr size_t kMaxDriverSignatureBytes = 16 * 1024;
// The record's first line.
constexpr const char* kDriverSignatureHeader = "korvain-driver-package 1";
// The hex digits of a SHA-256.
constexpr size_t kSha256HexDigits = 64;

// A version text that may be recorded as "InstallVersion": 1 to 64
// characters of letters, digits, ".", "-", "_" and "+", not starting with
// a dot.
bool IsDriverVersionText(const std::string& text);

struct DriverPackageSignature {
  std::string package;    // the catalogue's package
  std::string version;    // the version it is installed as
  std::string sha256;     // the archive's digest, lower-case hex
  std::string signature;  // the signature's bytes over SignedText()

  // The lines the signature covers; empty when a field is not one a record
  // may hold (the package a package's name, DriverPackages.h:
  // IsDriverPackageName; the version a version text, the digest 64
  // lower-case hex digits).
  std::string SignedText() const;
  // The whole record; empty when SignedText() is, the signature is empty,
  // or the record would pass kMaxDriverSignatureBytes.
  std::string Encode() const;
  // A whole record as Encode() makes it; false for anything else.
  static bool Decode(const std::string& bytes, DriverPackageSignature& out);
};

}  // namespace korvain::wire
