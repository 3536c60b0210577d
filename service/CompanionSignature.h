// Detached signatures over new builds of the companion program.
//
// A build "KorvainApp.bin" comes with its signature "KorvainApp.bin.sig": the
// raw signature bytes over the whole file, made with the installation's
// private key (Ed25519, or RSA/ECDSA over SHA-256).  The service holds only
// the public key (PEM), named by the setting "companion_signing_key".
#pragma once

#include <string>

namespace korvain::service {

enum class SignatureCheck {
  Valid,
  NoKey,        // no key configured
  UnusableKey,  // the key file is missing, unreadable, not PEM, or writable by others
  Invalid,      // missing or wrong signature
};

class CompanionSignature {
 public:
  static constexpr const char* kKeySetting = "companion_signing_key";
  static constexpr size_t kMaxSignatureBytes = 16 * 1024;

  // The configured public key file, empty when none.
  static std::string ConfiguredKeyPath();

  // Valid when the key file is configured and usable, else NoKey or
  // UnusableKey.
  static SignatureCheck CheckKey(const std::string& publicKeyPem);
  static SignatureCheck Verify(const std::string& publicKeyPem, const std::string& data,
                               const std::string& signature);

  // For the signing tool and tests.
  static bool GenerateKeyPair(const std::string& privatePemPath, const std::string& publicPemPath);
  static bool Sign(const std::string& privatePemPath, const std::string& data,
                   std::string& signature);
};

}  // namespace korvain::service
