#include "cloud/CloudSettings.h"

#include "platform/Settings.h"

namespace korvain::cloud {

namespace {
constexpr const char* kApiUrlDefault = "https://api.korvain.example";
constexpr const char* kWebHostDefault = "www.korvain.example";
constexpr int kDownloadTimeoutDefaultMs = 30000;
}  // namespace

std::string CloudSettings::ApiUrl() {
  return platform::Settings::Get("CloudApiUrl", kApiUrlDefault);
}

std::string CloudSettings::WebHost() {
  return platform::Settings::Get("CloudWebHost", kWebHostDefault);
}

std::string CloudSettings::CaFile() { return platform::Settings::Get("CloudCaFile"); }

int CloudSettings::DownloadTimeoutMs() {
  const int ms = platform::Settings::GetInt("CloudDownloadTimeoutMs", kDownloadTimeoutDefaultMs);
  return ms > 0 ? ms : kDownloadTimeoutDefaultMs;
}

}  // namespace korvain::cloud
