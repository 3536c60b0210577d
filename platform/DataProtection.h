// Per-user data protection: a text that one user's programs protect can be
// read back only by that user's programs.
//
// Protected data is sealed with AES-256-GCM (OpenSSL) under a random 256-bit
// key kept in the user's own folder (UserFolder.h) as the file
// "DataProtection.key", mode 0600, made on first use.  A sealed blob is
// "KDP1", a 12-byte random nonce, the cipher text and the 16-byte tag; a
// blob that was changed, cut or sealed under another key does not open.
// Keys and clear texts are never logged.
#pragma once

#include <string>

namespace korvain::platform {

class DataProtection {
 public:
  static constexpr const char* kKeyFileName = "DataProtection.key";

  // Seals `clear` into `blob`; false (and `blob` empty) when the user's key
  // cannot be read or made.
  static bool Protect(const std::string& clear, std::string& blob);
  // Opens a blob made by Protect; false (and `clear` empty) for anything
  // else.
  static bool Unprotect(const std::string& blob, std::string& clear);
  // Where the user's key is (empty when the user has no folder of its own).
  static std::string KeyFilePath();
};

}  // namespace korvain::platform
