// INI files with the Windows profile semantics the programs rely on.
//
// Sections and keys are matched without regard to case, the first match
// counts; blanks around keys and values are ignored; a value in matching
// single or double quotes loses them; lines starting with ';' are comments.
// Writes keep every other line as it was (also comments and unknown lines),
// replace the file atomically, and create the file and section when needed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvain::platform {

class IniFile {
 public:
  // Largest file that is read; a larger one reads as empty.  A file that
  // exists but cannot be read whole (too large, unreadable, not a regular
  // file) is never written: the writes below then fail with errno set and
  // leave it as it was.
  static constexpr size_t kMaxFileBytes = 1024 * 1024;

  // The value, else `fallback` (with its trailing blanks removed).
  static std::string GetString(const std::string& path, const std::string& section,
                               const std::string& key, const std::string& fallback);
  // The value's leading decimal number (an optional sign first), 0 when the
  // value starts with none, `fallback` when the key is missing.
  static int GetInt(const std::string& path, const std::string& section, const std::string& key,
                    int fallback);
  static std::vector<std::string> SectionNames(const std::string& path);
  static std::vector<std::string> KeyNames(const std::string& path, const std::string& section);

  // The mode argument of WriteString that keeps the file's own mode (0644
  // for a file the write makes).
  static constexpr mode_t kKeepMode = static_cast<mode_t>(-1);

  // Sets key = value; false when the file cannot be written.  With a `mode`
  // the file has exactly that mode afterwards (0600 for a file that holds a
  // secret), whatever mode it had before.
  static bool WriteString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& value,
                          mode_t mode = kKeepMode);
  // GetString and WriteString for the file `name` of the folder open at
  // `dirFd` (a checked folder held open): read never through a link at the
  // name, written as always (a temporary file made there with O_EXCL and
  // O_NOFOLLOW, renamed over the name).
  static std::string GetStringAt(int dirFd, const std::string& name, const std::string& section,
                                 const std::string& key, const std::string& fallback);
  static bool WriteStringAt(int dirFd, const std::string& name, const std::string& section,
                            const std::string& key, const std::string& value,
                            mode_t mode = kKeepMode);
  static bool DeleteKey(const std::string& path, const std::string& section,
                        const std::string& key);
  static bool DeleteSection(const std::string& path, const std::string& section);
};

}  // namespace korvain::platform
