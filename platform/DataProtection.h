// Per-user data protection: a text that one user's programs protect can be
// read back only by that user's programs.
//
// Protected data is sealed with AES-256-GCM (OpenSSL) under a random 256-bit
// key kept in the user's own folder (UserFolder.h) as the file
// "DataProtection.key", mode 0600, made on first use.  A sealed blob is
// "KDP1", a 12-byte random nonce, the cipher text and the 16-byte tag; a
// blob that was changed, cut or sealed under another key does not open.
// Keys and clear texts are never logged.
//
// The key file: a new key is written whole to a temporary file in the same
// folder and then linked to its name, so the name never holds a part of a
// key, and of programs of the user that make the key at the same time one
// wins and the others use its key.  A file at the name that is shorter than
// a key (a program stopped or the disk was full while an older version wrote
// it) and is a regular file of the user's own (checked on its descriptor,
// never through a link) is replaced by a new key, under a lock on the
// folder.  Anything else at the name (a link, another owner's file, a file
// longer than a key) is left alone and nothing is sealed or opened.
//
// Opening never makes a key: a blob whose key file is missing (or is one
// of those broken files) can never open again, while a key that cannot be
// read just now (too many open files, an I/O error, a file at the name that
// is not the user's key) leaves the blob as it is for a later try.
#pragma once

#include <string>

namespace korvain::platform {

class DataProtection {
 public:
  static constexpr const char* kKeyFileName = "DataProtection.key";

  // Seals `clear` into `blob`; false (and `blob` empty) when the user's key
  // cannot be read or made.
  static bool Protect(const std::string& clear, std::string& blob);
  // What opening a blob came to.
  enum class Unsealed {
    kOpened,          // `clear` holds the text
    kNotSealed,       // no seal's mark: not made by Protect
    kNeverOpens,      // the user's key is gone, or is another than the one that
                      // sealed it, or the blob was changed: it will not open again
    kKeyUnavailable,  // the user's key could not be read just now: try again later
  };

  // Opens a blob made by Protect; `clear` is empty unless kOpened.
  static Unsealed Unprotect(const std::string& blob, std::string& clear);
  // True when `blob` bears the seal's mark ("KDP1" and at least the
  // seal's own bytes): made by Protect, whether or not it still opens.
  static bool HasSealMark(const std::string& blob);
  // Where the user's key is (empty when the user has no folder of its own).
  static std::string KeyFilePath();
};

}  // namespace korvain::platform
