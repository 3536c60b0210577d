// The project's one settings file.
//
// "$KORVAIN_ROOT/etc/korvain.conf" holds "key = value" lines ('#' starts a
// comment).  An environment variable KORVAIN_SETTING_<KEY> (key upper-cased,
// characters other than letters and digits as '_') overrides the file, so
// tests can set a value without writing the file; a program started with
// rights its caller lacks (AT_SECURE: a file capability, a set-id bit), and
// root running on behalf of another user (RootPath.h), ignore these
// variables.  Endpoints and every
// built-in secret are settings whose compiled default is their usual value.
#pragma once

#include <string>

namespace korvain::platform {

class Settings {
 public:
  // Value of `key`, or `fallback` when neither environment nor file sets it.
  static std::string Get(const std::string& key, const std::string& fallback = std::string());
  static int GetInt(const std::string& key, int fallback);
  // Path of the settings file.
  static std::string FilePath();
  // Name of the environment variable that overrides `key`.
  static std::string EnvName(const std::string& key);
};

}  // namespace korvain::platform
