/*
 * Makes and checks six-digit codes, and keeps each VCI's persistent code in an INI file. The file
 * has one section per serial number and is opened relative to the user's configuration folder.
 */
#include "app/remote/VerificationCode.h"

#include <QRandomGenerator>

#include "platform/IniFile.h"
#include "platform/UserFolder.h"

namespace korvain::app {

namespace {

constexpr const char* kFileName = "longTimeCode.ini";
constexpr const char* kKey = "longTimeCode";

// The file's folder held open: the user's own, made private when missing.
platform::CheckedFile Folder() {
  return platform::OpenUserFolder(platform::UserFolderKind::kConfig, true);
}

}  // namespace

bool VerificationCode::isCode(const std::string& text) {
  // Empty or longer text fails here; a sign or a space then fails the digit check.
  if (text.size() != kLength) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string VerificationCode::ofKey(uint32_t key) {
  std::string digits = std::to_string(key);
  // Zeros are padded on the left only: 12345 becomes "012345", while a key of seven digits or more
  // comes back unchanged.
  if (digits.size() < kLength) digits.insert(0, kLength - digits.size(), '0');
  return digits;
}

std::string VerificationCode::temporary() {
  QRandomGenerator* random = QRandomGenerator::system();
  // bounded(9) gives 0 to 8, so the first digit is 1 to 9; each of the other digits comes from 0
  // to 9.
  std::string code(1, static_cast<char>('1' + random->bounded(9)));
  while (code.size() < kLength) code += static_cast<char>('0' + random->bounded(10));
  return code;
}

std::string VerificationCode::privateFolder() { return platform::PrivateUserDataDir(); }

std::string VerificationCode::readPersistent(const std::string& sn) {
  const platform::CheckedFile folder = Folder();
  return folder.valid() ? platform::IniFile::GetStringAt(folder.fd(), kFileName, sn, kKey, "")
                        : std::string();
}

bool VerificationCode::writePersistent(const std::string& sn, const std::string& code) {
  const platform::CheckedFile folder = Folder();
  return folder.valid() &&
         platform::IniFile::WriteStringAt(folder.fd(), kFileName, sn, kKey, code, 0600);
}

}  // namespace korvain::app
