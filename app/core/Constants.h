// Shared constants of the main program: language codes, server addresses,
// registry and data locations, the vehicle-driver catalogue and the
// diagnosis-brand lists.  Server hosts and the built-in remote code are
// settings (platform::Settings) whose defaults are compiled in.
#pragma once

#include <QMap>
#include <QString>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvain::app {

extern const QString LangZh;              // "zh"
extern const QString LangEn;              // "en"
extern const QString kLanguageKey;        // "language"
extern const QString DriverRegistryPath;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Korvain\DrivceApp\"
extern const QString DataFolder;          // "C:\ProgramData\Korvain\"

// Chooses the web-API host (set, as the program is built) or the
// technician-service host (cleared) for ApiBaseUrl.
#ifndef KORVAIN_USE_WEB_API_HOST
#define KORVAIN_USE_WEB_API_HOST 1
#endif

// Setting names and compiled defaults of the endpoints (the web API's root is
// the cloud library's setting "CloudApiUrl").
constexpr const char* kTechnicianHostSetting = "TechnicianServiceHost";
constexpr const char* kTechnicianHostDefault = "tech.korvain.example";
constexpr const char* kFileHostSetting = "FileStorageHost";
constexpr const char* kFileHostDefault = "files.korvain.example";
// The persistent remote verification code a VCI gets when it has none.
constexpr const char* kRemoteDefaultCodeSetting = "RemoteDefaultCode";
constexpr const char* kRemoteDefaultCodeDefault = "740193";

// The maker's web site, opened by the logo and by an advertising picture
// without a link of its own.
constexpr const char* kWebSiteSetting = "MakerWebSite";
constexpr const char* kWebSiteDefault = "https://www.korvain.example";

// The exit code of the event loop that makes the program start itself again
// (a new interface language).
constexpr int kRestartExitCode = 100;

// The style of a disabled "connect" button of the VCI list.
extern const char* const kGreyButtonStyle;

// "<web API root>/" (setting "CloudApiUrl", the cloud library's own), or
// "http://<technician host>/"; callers append paths without a leading slash.
QString ApiBaseUrl();
// "https://<file-storage host>/".
QString FileBaseUrl();
// The maker's web site (setting kWebSiteSetting).
QString makerWebSite();
// The built-in default persistent remote code.
std::string remoteDefaultCode();

// One vehicle-driver package as the driver page knows it.
struct DriverCatalogueEntry {
  QString nameZh;
  QString nameEn;
  QString icon;         // ":/image/Drivers/<brand>.png"
  QString iconEn;       // ":/image/Drivers/<brand>_en.png"
  QString archiveKey;   // text in the zip archive's file name; empty: no archive of its own
  QString packageName;  // sub-key under the driver registry key
  QString brandValue;   // brand's value inside a shared package; empty for one brand
  int32_t group = 0;    // 0 J2534 packages, 1 vehicle brands, -1 one brand
  int32_t order = 0;
  std::wstring appExe;  // the package's own program, ended before removal
};

// Package id -> entry; QMap orders by UTF-16 code units ("Korvain_FORCE"
// before "Korvain_Ford").
const QMap<QString, DriverCatalogueEntry>& DriverCatalogue();

// Brands the diagnosis host offers, and its brand folders with their flags.
const std::vector<std::string>& DiagnosisBrands();
std::vector<std::pair<std::string, bool>>& DiagnosisBrandFolders();

}  // namespace korvain::app
