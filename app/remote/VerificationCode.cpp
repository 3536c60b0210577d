#include "app/remote/VerificationCode.h"

#include <QRandomGenerator>

#include "platform/IniFile.h"
#include "platform/UserFolder.h"

namespace korvain::app {

namespace {

constexpr const char* kFileName = "longTimeCode.ini";
constexpr const char* kKey = "longTimeCode";

std::string FilePath() {
  const std::string dir = VerificationCode::privateFolder();
  return dir.empty() ? std::string() : dir + "/" + kFileName;
}

}  // namespace

bool VerificationCode::isCode(const std::string& text) {
  if (text.size() != kLength) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string VerificationCode::ofKey(uint32_t key) {
  std::string digits = std::to_string(key);
  if (digits.size() < kLength) digits.insert(0, kLength - digits.size(), '0');
  return digits;
}

std::string VerificationCode::temporary() {
  QRandomGenerator* random = QRandomGenerator::system();
  std::string code(1, static_cast<char>('1' + random->bounded(9)));
  while (code.size() < kLength) code += static_cast<char>('0' + random->bounded(10));
  return code;
}

std::string VerificationCode::privateFolder() { return platform::PrivateUserDataDir(); }

std::string VerificationCode::readPersistent(const std::string& sn) {
  const std::string path = FilePath();
  return path.empty() ? std::string() : platform::IniFile::GetString(path, sn, kKey, "");
}

bool VerificationCode::writePersistent(const std::string& sn, const std::string& code) {
  const std::string path = FilePath();
  return !path.empty() && platform::IniFile::WriteString(path, sn, kKey, code, 0600);
}

}  // namespace korvain::app
