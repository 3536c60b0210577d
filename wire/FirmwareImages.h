// The VCI's firmware images as the cloud serves them and the PC checks them
// before a flasher writes them, and the name and bound of a new build of the
// companion program.
//
// An image is at least kMinFirmwareImageBytes and at most
// kMaxFirmwareImageBytes long (its signature is checked over the whole file,
// read at once), comes with a detached signature (its address followed by
// kSignatureSuffix), and names itself in its first kFirmwareTagWindow bytes
// (read up to the first zero byte): one of the identity tags of its image
// type.  Types fall into three groups (the WiFi module's firmware, the WiFi
// module's application, the main board's firmware); some types accept more
// than one tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvain::wire {

constexpr uint64_t kMinFirmwareImageBytes = 10240;
constexpr uint64_t kMaxFirmwareImageBytes = 64ull * 1024 * 1024;
constexpr size_t kFirmwareTagWindow = 64;

enum class FirmwareImageGroup { WifiFirmware, WifiApp, MainBoard };

struct FirmwareImageTag {
  FirmwareImageGroup group;
  const char* imageName;  // the type name under which the cloud knows the image
  const char* tag;        // text that must occur in the image's first bytes
};

inline constexpr FirmwareImageTag kFirmwareImageTags[] = {
    {FirmwareImageGroup::WifiFirmware, "KorvainMT7628Firmware", "W9738K"},
    {FirmwareImageGroup::WifiFirmware, "KorvainMT7628_NEWFirmware", "MIRELDA_SYS"},
    {FirmwareImageGroup::WifiFirmware, "KorvainMT7628HUPFirmware", "V8Q_HUP2"},
    {FirmwareImageGroup::WifiFirmware, "KorvainMT7628_DASKFirmware", "ICOM_SYS"},
    {FirmwareImageGroup::WifiFirmware, "KorvainMT7628_9738Firmware", "VAS6154_SYS"},
    {FirmwareImageGroup::WifiFirmware, "KorvainMT7628HUP_NEWFirmware",
     "KorvainMT7628MD_NEWFirmware"},
    {FirmwareImageGroup::WifiApp, "KorvainMT7628App", "W9738K_APP"},
    {FirmwareImageGroup::WifiApp, "KorvainMT7628_NEWApp", "MIRELDA_APP"},
    {FirmwareImageGroup::WifiApp, "KorvainMT7628AppV2", "KorvainMT7628AppV2"},
    {FirmwareImageGroup::WifiApp, "KorvainMT7628_DASKApp", "ICOM_APP"},
    {FirmwareImageGroup::WifiApp, "KorvainMT7628_9738App", "VAS6154_APP"},
    {FirmwareImageGroup::MainBoard, "W9738M_M582FirmWare", "W9QF"},
    {FirmwareImageGroup::MainBoard, "KorvainW9TFirmWare", "feLvor W9738K"},
    {FirmwareImageGroup::MainBoard, "KorvainW9TFirmWare", "feLvor H81C"},
    {FirmwareImageGroup::MainBoard, "KorvainW9TFirmWare", "feLvor H8aT"},
    {FirmwareImageGroup::MainBoard, "W9738K_K317FirmWare", "korvain_K317"},
    {FirmwareImageGroup::MainBoard, "KorvainW9HUPFirmWare", "W9HUP2"},
    {FirmwareImageGroup::MainBoard, "W9QFFirmWare", "feLvor H8aT"},
    {FirmwareImageGroup::MainBoard, "W9738M_K317FirmWare", "feLvor H81C"},
};

// The first tag of an image type; empty for a type without one.
inline std::string FirmwareImageTagOf(const std::string& imageName) {
  for (const auto& t : kFirmwareImageTags)
    if (imageName == t.imageName) return t.tag;
  return std::string();
}

// A new build of the companion program, waiting beside the discovery service
// with its detached signature (the build's name followed by the suffix)
// until the service installs it.  The service never reads a longer build,
// and the main program stops downloading one at that length.
constexpr const char* kCompanionUpdateName = "KorvainApp.bin";
constexpr const char* kSignatureSuffix = ".sig";
constexpr uint64_t kMaxCompanionBuildBytes = 512ull * 1024 * 1024;

// Where the cloud keeps the detached signature of a download: the suffix
// appended to the address's path (before a query, if any).
inline std::string SignatureUrl(const std::string& url) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return url + kSignatureSuffix;
  return url.substr(0, query) + kSignatureSuffix + url.substr(query);
}

}  // namespace korvain::wire
