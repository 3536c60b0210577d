#include "app/remote/VerificationCode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <cerrno>
#include <cstdlib>

#include "platform/IniFile.h"
#include "platform/RootPath.h"

namespace korvain::app {

namespace {

constexpr const char* kFileName = "longTimeCode.ini";
constexpr const char* kKey = "longTimeCode";

// `dir` is a real folder of this user's that nobody else may enter (made so
// when missing or too open).
bool OwnPrivateFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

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

std::string VerificationCode::privateFolder() {
  const char* root = std::getenv("KORVAIN_ROOT");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string parent, name = "korvain";
  unsigned parentMode = 0700;
  if (root && *root) {
    parent = platform::RootDir() + "/config";  // shared by the root's users
    name = "user-" + std::to_string(::geteuid());
    parentMode = 0755;
  } else if (xdg && *xdg == '/') {
    parent = xdg;
  } else if (home && *home == '/') {
    parent = std::string(home) + "/.config";
  } else {
    return std::string();
  }
  const std::string dir = parent + "/" + name;
  return platform::MakeDirs(parent, parentMode) && OwnPrivateFolder(dir) ? dir : std::string();
}

std::string VerificationCode::readPersistent(const std::string& sn) {
  const std::string path = FilePath();
  return path.empty() ? std::string() : platform::IniFile::GetString(path, sn, kKey, "");
}

bool VerificationCode::writePersistent(const std::string& sn, const std::string& code) {
  const std::string path = FilePath();
  return !path.empty() && platform::IniFile::WriteString(path, sn, kKey, code, 0600);
}

}  // namespace korvain::app
