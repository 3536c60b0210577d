// The signed record of a driver package: what Encode() makes is read back
// field for field, and anything else (a layout bent anywhere, a field that
// is no plain name, version or digest, a record past its bound) is no
// record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/DriverPackageSignature.h"

using namespace korvain::wire;

namespace {

// 64 lower-case hex characters, the form the sha256 line needs. The cases below shorten it or
// capitalise a digit to have it refused.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A record that encodes. Its version shows that '-' and '+' are allowed, and its signature bytes
// include NUL and 0xff, which the expected text shows written as lower-case hex, two digits a
// byte.
DriverPackageSignature Sample() {
  DriverPackageSignature record;
  record.package = "J2534_0404";
  record.version = "1.2.0-rc1+b7";
  record.sha256 = kDigest;
  record.signature = std::string("\x00\x01\xfe\xff sig", 8);
  return record;
}

}  // namespace

TEST(DriverPackageSignature, WhatIsEncodedIsReadBack) {
  const DriverPackageSignature sent = Sample();
  const std::string text = sent.Encode();
  // The header line comes first, then package, version, sha256 and signature as "key value" lines,
  // each ended by a newline. The 8 signature bytes become 16 hex digits.
  EXPECT_EQ(text, "korvain-driver-package 1\npackage J2534_0404\nversion 1.2.0-rc1+b7\nsha256 " +
                      kDigest + "\nsignature 0001feff20736967\n");
  // rfind with position 0 finds SignedText() only as a prefix of the encoded text.
  EXPECT_EQ(text.rfind(sent.SignedText(), 0), 0u) << "the signature covers the lines above it";
  DriverPackageSignature got;
  ASSERT_TRUE(DriverPackageSignature::Decode(text, got));
  EXPECT_EQ(got.package, sent.package);
  EXPECT_EQ(got.version, sent.version);
  EXPECT_EQ(got.sha256, sent.sha256);
  EXPECT_EQ(got.signature, sent.signature);

  // Fields a record cannot hold make none.
  const struct {
    const char* label;
    // Each captureless lambda converts to this function pointer and changes one field of a fresh
    // Sample(). The last one gives kMaxDriverSignatureBytes / 2 raw bytes, which as hex are
    // kMaxDriverSignatureBytes digits, and Encode already refuses that.
    void (*bend)(DriverPackageSignature&);
  } refused[] = {
      {"no package", [](DriverPackageSignature& r) { r.package.clear(); }},
      {"a path for a package", [](DriverPackageSignature& r) { r.package = "../BMW"; }},
      {"a line in the version", [](DriverPackageSignature& r) { r.version = "1.0\npackage BENZ"; }},
      {"a version from a dot", [](DriverPackageSignature& r) { r.version = ".1"; }},
      {"a short digest", [](DriverPackageSignature& r) { r.sha256.pop_back(); }},
      {"an upper-case digest", [](DriverPackageSignature& r) { r.sha256[0] = 'F'; }},
      {"no signature", [](DriverPackageSignature& r) { r.signature.clear(); }},
      {"a signature past the bound",
       [](DriverPackageSignature& r) { r.signature.assign(kMaxDriverSignatureBytes / 2, 's'); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    DriverPackageSignature bent = Sample();
    c.bend(bent);
    // Encode gives an empty string instead of a record for any of these fields.
    EXPECT_EQ(bent.Encode(), "");
  }
}

TEST(DriverPackageSignature, MalformedRecordsAreNone) {
  const std::string good = Sample().Encode();
  // These pieces make a record on their own, as the last check shows. Each case below changes one
  // thing about them or about the good record.
  const std::string head = "korvain-driver-package 1\n";
  const std::string package = "package BMW\n";
  const std::string version = "version 1.0.0\n";
  const std::string digest = "sha256 " + kDigest + "\n";
  const std::string signature = "signature 00ff\n";
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a detached signature of old", std::string(64, '\x5a')},
      {"another header", "korvain-driver-package 2\n" + package + version + digest + signature},
      {"no header", package + version + digest + signature},
      {"no package", head + version + digest + signature},
      {"no version", head + package + digest + signature},
      {"no digest", head + package + version + signature},
      {"no signature", head + package + version + digest},
      {"fields out of order", head + version + package + digest + signature},
      {"a line more", head + package + version + digest + signature + "note x\n"},
      {"a field twice", head + package + package + version + digest + signature},
      {"a blank line", head + package + "\n" + version + digest + signature},
      {"no last line end", head + package + version + digest + "signature 00ff"},
      {"CR LF line ends", "korvain-driver-package 1\r\npackage BMW\r\nversion 1.0.0\r\nsha256 " +
                              kDigest + "\r\nsignature 00ff\r\n"},
      {"two blanks", head + "package  BMW\n" + version + digest + signature},
      {"a key in capitals", head + "Package BMW\n" + version + digest + signature},
      {"an empty package", head + "package \n" + version + digest + signature},
      {"a package with a slash", head + "package BMW/../x\n" + version + digest + signature},
      {"a version with a blank", head + package + "version 1.0 beta\n" + digest + signature},
      {"a NUL in the version",
       head + package + std::string("version 1.0\0x\n", 14) + digest + signature},
      {"a short digest", head + package + version + "sha256 9f86\n" + signature},
      {"an upper-case digest",
       head + package + version + "sha256 9F" + kDigest.substr(2) + "\n" + signature},
      {"an empty signature", head + package + version + digest + "signature \n"},
      {"an odd signature", head + package + version + digest + "signature 00f\n"},
      {"a signature in capitals", head + package + version + digest + "signature 00FF\n"},
      {"a signature no hex", head + package + version + digest + "signature zz\n"},
      {"past the bound", head + package + version + digest + "signature " +
                             std::string(kMaxDriverSignatureBytes, 'a') + "\n"},
      {"a good record cut", good.substr(0, good.size() / 2)},
      {"a good record with more", good + good},
  };
  // Each case is labelled so that a failure names which shape slipped through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DriverPackageSignature got;
    // A value set in advance shows that a refused record leaves the output as it was, with no
    // field partly filled.
    got.package = "unchanged";
    EXPECT_FALSE(DriverPackageSignature::Decode(c.bytes, got));
    EXPECT_EQ(got.package, "unchanged") << "nothing of it is taken";
  }
  DriverPackageSignature got;
  // The same pieces in order, with nothing added, decode. So every case above fails only for what
  // it changes.
  EXPECT_TRUE(DriverPackageSignature::Decode(head + package + version + digest + signature, got));
}

TEST(DriverPackageSignature, VersionTexts) {
  // A version text may hold letters, digits, '.', '-' and '+', and 64 characters still pass.
  for (const std::string& text :
       std::vector<std::string>{"1.2.0", "V1.2.0-rc1+b7", "7", std::string(64, '1')})
    EXPECT_TRUE(IsDriverVersionText(text)) << text;
  // Empty text, a leading dot, ';', a blank, '/' and 65 characters are refused.
  for (const std::string& text :
       std::vector<std::string>{"", ".1", "1.0;x", "1 0", "1/0", std::string(65, '1')})
    EXPECT_FALSE(IsDriverVersionText(text)) << text;
}
