// Environment variables and settings for the length of a test.  A setting is
// read from the environment variable that overrides it before the settings
// file (platform/Settings.h), so a test sets one without writing the file.
// Every variable set or removed through this object is put back as it was
// -- its value, or its absence -- when the object goes.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Settings.h"

namespace korvain::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // The environment variable `name`.
  void Set(const std::string& name, const std::string& value) {
    ::setenv(Remember(name).c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) { ::unsetenv(Remember(name).c_str()); }

  // The setting `key`; cleared, it falls back to the settings file or its
  // default.
  void Setting(const std::string& key, const std::string& value) {
    Set(platform::Settings::EnvName(key), value);
  }
  void ClearSetting(const std::string& key) { Unset(platform::Settings::EnvName(key)); }

 private:
  // `name`, its value before the first change noted.
  const std::string& Remember(const std::string& name) {
    for (const auto& saved : saved_)
      if (saved.first == name) return saved.first;
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    return saved_.back().first;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace korvain::test
