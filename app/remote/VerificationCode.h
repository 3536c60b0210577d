// The workshop side's verification codes: the temporary code, and the file
// that keeps each VCI's persistent code so that it can be given back to a
// VCI that has lost it.
//
// The persistent code is a secret: its file, "longTimeCode.ini" (one section
// per serial number, key "longTimeCode"), lives in the user's configuration
// folder (platform/UserFolder.h, mode 0700) and has mode 0600.  A folder
// there that is not the user's own, or a link, is never used.
#pragma once

#include <cstdint>
#include <string>

namespace korvain::app {

class VerificationCode {
 public:
  static constexpr int kLength = 6;

  // Whether `text` is a code: six decimal digits.
  static bool isCode(const std::string& text);

  // The code that the VCI's key `key` names, as it is shown and copied: the
  // key's decimal digits after the zeros that make them six (the VCI reports
  // the code 012345 as the number 12345).
  static std::string ofKey(uint32_t key);

  // Six decimal digits from the system's cryptographic random source, the
  // first never 0.
  static std::string temporary();

  // The persistent code file's folder, made when missing; empty when no
  // usable folder exists.
  static std::string privateFolder();
  // The persistent code of VCI `sn`; empty when none is kept.
  static std::string readPersistent(const std::string& sn);
  // Keeps `code` for VCI `sn`; false when it cannot be written.
  static bool writePersistent(const std::string& sn, const std::string& code);
};

}  // namespace korvain::app
