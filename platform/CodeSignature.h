// Detached signatures over files that a program installs or runs after
// downloading them: the stand-in for the code-signature check of Windows.
//
// A file comes with its signature: the raw signature bytes over the whole
// file, made with the publisher's private key (Ed25519, or RSA/ECDSA over
// SHA-256).  The checking program holds only the public key (PEM), named by
// a setting of its own; a key file counts only when root or the checking
// user owns it and nobody else can write it.  The discovery service checks
// the companion's new builds with it, the main program its installer; a
// driver package's signature is a signed record that names the archive's
// SHA-256 (wire/DriverPackageSignature.h), verified with Verify() over the
// record and Sha256OfOpenFile() over the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvain::platform {

enum class SignatureCheck {
  Valid,
  NoKey,        // no key configured
  UnusableKey,  // the key file is missing, unreadable, not PEM, or writable by others
  Invalid,      // missing or wrong signature
};

class CodeSignature {
 public:
  static constexpr size_t kMaxSignatureBytes = 16 * 1024;
  // The setting naming the maker's public key, which the main program checks
  // its downloaded installer and diagnosis modules with.
  static constexpr const char* kPublisherKeySetting = "PublisherKeyFile";

  // The public key file named by `setting`, empty when none.
  static std::string ConfiguredKeyPath(const char* setting);

  // Valid when the key file is configured and usable, else NoKey or
  // UnusableKey.
  static SignatureCheck CheckKey(const std::string& publicKeyPem);
  static SignatureCheck Verify(const std::string& publicKeyPem, const std::string& data,
                               const std::string& signature);
  // Verify over the regular file `path` (never through a link, at most
  // `maxBytes`) and the signature in the regular file `signaturePath`; a
  // file that cannot be read counts as Invalid.
  static SignatureCheck VerifyFile(const std::string& publicKeyPem, const std::string& path,
                                   const std::string& signaturePath, size_t maxBytes);
  // Verify over the regular file open at `fd` (readable; read from its
  // start through the descriptor, whatever its path names meanwhile), which
  // counts as Invalid when it holds more than `maxBytes` or cannot be read.
  // The file is never held in memory whole: a key that signs a SHA-256
  // digest reads it in pieces; an Ed25519 key, which OpenSSL checks over
  // the whole message in one call, reads it through a read-only mapping
  // whose pages are let go again every few milliseconds as the check passes
  // them (they stay in the page cache), so what stays resident is a few
  // MiB whatever the file's size.  The file must not shrink while it is
  // checked (a mapped page past its end would fault): keep it where only
  // this user can change it.
  static SignatureCheck VerifyOpenFile(const std::string& publicKeyPem, int fd,
                                       const std::string& signature, size_t maxBytes);

  // The SHA-256 of the regular file open at `fd`, read from its start
  // through the descriptor a piece at a time (never whole in memory), as
  // 64 lower-case hex digits; empty when it holds more than `maxBytes` or
  // cannot be read.
  static std::string Sha256OfOpenFile(int fd, uint64_t maxBytes);
  // The same for the file at `path` (opened as it is, a link followed): for
  // the publisher's tools and tests, over files of their own.
  static std::string Sha256OfFile(const std::string& path, uint64_t maxBytes);

  // For the signing tool and tests.
  static bool GenerateKeyPair(const std::string& privatePemPath, const std::string& publicPemPath);
  static bool Sign(const std::string& privatePemPath, const std::string& data,
                   std::string& signature);
};

}  // namespace korvain::platform
