// The maker's diagnosis module set as the main program hosts it and the
// stand-in modules and the file-storage double play it: the folder layout
// below the host's program folder, the libraries' file names, their entry
// points with their types, and the download paths below the file storage's
// base address.  Every library comes with its detached signature, the file
// name followed by kSignatureSuffix (FirmwareImages.h).
#pragma once

#include <string>

class QWidget;

namespace korvain::wire {

// Below the program folder (Windows spelling, appended to it).
constexpr const char* kDiagRoot = "\\Tarnuvo\\";
constexpr const char* kDiagLibraryFolder = "\\Tarnuvo\\DLL\\";
// The folder name the brand tiles' scan looks for, and the root it scans
// (appended to the parent of the program folder).
constexpr const char* kDiagScanRoot = "Tarnuvo";

// The module set, loaded in this order; the display library exports the
// entry points below.
constexpr const char* kDiagSupportLibrary = "Wirepal.dll";
constexpr const char* kDiagShareLibrary = "Sharewick.dll";
constexpr const char* kDiagCommLibrary = "Tallowy.dll";
constexpr const char* kDiagDisplayLibrary = "Vistamoor.dll";
// Newer copies of the communication and display libraries, fetched at each
// run start and put in place at a later one.
constexpr const char* kDiagCommDownload = "Tallowy_Down.dll";
constexpr const char* kDiagDisplayDownload = "Vistamoor_Down.dll";
// The brand module in the brand's folder.
constexpr const char* kDiagBrandModule = "Diag.dll";

// Version record files in the library folder: one line per brand, the
// brand, "=" and the version text.
constexpr const char* kInstalledVersionsFile = "VehVersion.ini";
constexpr const char* kNewestVersionsFile = "VehNewestVersion.ini";
// A brand's newest version while it is being fetched.
constexpr const char* kVersionFetchFile = "Tmp.ini";

// Entry points (plain exports, texts by value).
constexpr const char* kSetLanguage = "SetLanguage";
constexpr const char* kSetVehiclePath = "SetVehiclePath";
constexpr const char* kSetGloableWidget = "SetGloableWidget";
constexpr const char* kMakeStackWid = "MakeStackWid";
constexpr const char* kSetVeh = "SetVeh";
constexpr const char* kClearStackWid = "ClearStackWid";
constexpr const char* kDiagEntry = "DiagEntry";
using SetTextEntry = void (*)(std::string);
using SetWidgetEntry = void (*)(QWidget*);
using PlainEntry = void (*)();
// SetLanguage's texts.
constexpr const char* kDiagLanguageEnglish = "en";
constexpr const char* kDiagLanguageChinese = "cn";

// Download paths, appended to the file storage's base address ("https://HOST/").
constexpr const char* kDiagDownloadFolder = "z5tum/";
constexpr const char* kDiagDisplayLibraryPath = "z5tum/LUMBRANO_QUENDA/Release/Vistamoor.dll";
constexpr const char* kDiagCommLibraryPath = "z5tum/LUMBRANO_QUENDA/Release/Tallowy.dll";
// "z5tum/BRAND/Version.ini": the brand's newest version on its first line.
inline std::string DiagVersionPath(const std::string& brand) {
  return std::string(kDiagDownloadFolder) + brand + "/Version.ini";
}
// "z5tum/BRAND/VERSION/BRAND/Diag.dll".
inline std::string DiagModulePath(const std::string& brand, const std::string& version) {
  return std::string(kDiagDownloadFolder) + brand + "/" + version + "/" + brand + "/" +
         kDiagBrandModule;
}

}  // namespace korvain::wire
