/*
 * Reads one setting by key. An environment variable named by EnvName() wins when OwnVariable()
 * yields it; otherwise the first matching "key = value" line of the settings file is used, and
 * otherwise the fallback. GetInt() parses that text as a whole number.
 */
#include "platform/Settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/RootPath.h"

namespace korvain::platform {

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string Settings::FilePath() { return RootDir() + "/etc/korvain.conf"; }

// Each letter is upper-cased and each character that is not a letter or digit becomes '_', so
// "log.level" gives "KORVAIN_SETTING_LOG_LEVEL".
std::string Settings::EnvName(const std::string& key) {
  std::string env = "KORVAIN_SETTING_";
  for (char c : key)
    env += std::isalnum(static_cast<unsigned char>(c))
               ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
               : '_';
  return env;
}

std::string Settings::Get(const std::string& key, const std::string& fallback) {
  // Neither a program started with rights its caller lacks nor root acting
  // for another user takes the caller's settings (RootPath.h).
  if (const char* v = OwnVariable(EnvName(key).c_str())) return v;
  std::ifstream in(FilePath());
  std::string line;
  // A missing or unreadable file yields no lines, so the fallback is returned. Blank lines, '#'
  // lines and lines without '=' are skipped.
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Both sides are trimmed, and the first line whose key matches wins. "  a = 1 " gives "1".
    if (Trim(t.substr(0, eq)) == key) return Trim(t.substr(eq + 1));
  }
  return fallback;
}

int Settings::GetInt(const std::string& key, int fallback) {
  const std::string v = Get(key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  // Base 0 accepts "0x10" as 16 and "010" as 8. Trailing text such as "12ms" leaves `end` short of
  // the string's end, so the fallback is returned.
  long n = std::strtol(v.c_str(), &end, 0);
  if (end == v.c_str() || *end != 0) return fallback;
  return static_cast<int>(n);
}

}  // namespace korvain::platform
