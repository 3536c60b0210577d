/*
 * Reads the cloud client's settings through platform::Settings, each under its own key and with a
 * compiled default from the constants below. Every numeric getter replaces a zero or negative
 * value with its default, so callers always get a positive deadline or cap: for example
 * "CloudRequestDeadlineMs" set to 0 or -5 yields 10000. CaFile alone has no compiled default.
 */
#include "cloud/CloudSettings.h"

#include "platform/Settings.h"

namespace korvain::cloud {

namespace {
constexpr const char* kApiUrlDefault = "https://api.korvain.example";
constexpr const char* kWebHostDefault = "www.korvain.example";
constexpr int kRequestDeadlineDefaultMs = 10000;
constexpr int kVersionDeadlineDefaultMs = 30000;
// 1024 * 1024 = 1048576 bytes, the answer cap that RequestMaxBytes falls back to.
constexpr int kRequestMaxDefaultBytes = 1024 * 1024;
constexpr int kDownloadTimeoutDefaultMs = 30000;
// 2 * 3600 * 1000 = 7200000 ms, two hours, which still fits in an int.
constexpr int kDownloadDeadlineDefaultMs = 2 * 3600 * 1000;
constexpr int kDownloadMaxDefaultMiB = 8192;
}  // namespace

std::string CloudSettings::ApiUrl() {
  return platform::Settings::Get("CloudApiUrl", kApiUrlDefault);
}

std::string CloudSettings::WebHost() {
  return platform::Settings::Get("CloudWebHost", kWebHostDefault);
}

std::string CloudSettings::CaFile() { return platform::Settings::Get("CloudCaFile"); }

int CloudSettings::RequestDeadlineMs() {
  const int ms = platform::Settings::GetInt("CloudRequestDeadlineMs", kRequestDeadlineDefaultMs);
  return ms > 0 ? ms : kRequestDeadlineDefaultMs;
}

int CloudSettings::VersionDeadlineMs() {
  const int ms = platform::Settings::GetInt("CloudVersionDeadlineMs", kVersionDeadlineDefaultMs);
  return ms > 0 ? ms : kVersionDeadlineDefaultMs;
}

uint64_t CloudSettings::RequestMaxBytes() {
  const int bytes = platform::Settings::GetInt("CloudRequestMaxBytes", kRequestMaxDefaultBytes);
  return static_cast<uint64_t>(bytes > 0 ? bytes : kRequestMaxDefaultBytes);
}

int CloudSettings::DownloadTimeoutMs() {
  const int ms = platform::Settings::GetInt("CloudDownloadTimeoutMs", kDownloadTimeoutDefaultMs);
  return ms > 0 ? ms : kDownloadTimeoutDefaultMs;
}

int CloudSettings::DownloadDeadlineMs() {
  const int ms = platform::Settings::GetInt("CloudDownloadDeadlineMs", kDownloadDeadlineDefaultMs);
  return ms > 0 ? ms : kDownloadDeadlineDefaultMs;
}

uint64_t CloudSettings::DownloadMaxBytes() {
  const int mib = platform::Settings::GetInt("CloudDownloadMaxMiB", kDownloadMaxDefaultMiB);
  // The value is widened to uint64_t before the shift, so the default 8192 MiB gives 8192 << 20 =
  // 8589934592 bytes without int overflow.
  return static_cast<uint64_t>(mib > 0 ? mib : kDownloadMaxDefaultMiB) << 20;
}

}  // namespace korvain::cloud
