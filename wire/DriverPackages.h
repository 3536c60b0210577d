// The vehicle-driver packages as the main program records them and the
// discovery service reads them: one registry key per installed package under
// the local machine's "SOFTWARE\Korvain\DrivceApp", all values text, and the
// switch libraries and programs a package brings in its install folder.
#pragma once

#include <string>

namespace korvain::wire {

// Base key (local machine) and the key of one package.
constexpr const char* kDriverPackagesKey = "SOFTWARE\\Korvain\\DrivceApp";
inline std::string DriverPackageKey(const std::string& packageName) {
  return std::string(kDriverPackagesKey) + "\\" + packageName + "\\";
}

// The folder every package is unpacked to, one subfolder per package named
// by its key (the BMW package: "C:\ProgramData\Korvain\BMW"); only such a
// subfolder is ever removed for a package, whatever "InstallPath" names.
constexpr const char* kDriverDataFolder = "C:\\ProgramData\\Korvain";

// Values of a package key.  A package counts as installed only while
// "InstallPath" (its folder, Windows spelling) is not empty.
constexpr const char* kDriverInstallPath = "InstallPath";
constexpr const char* kDriverInstallVersion = "InstallVersion";
// "1" switched off, "0" on; missing means on (packages of one brand).
constexpr const char* kDriverIsDisable = "IsDisable";
constexpr const char* kDriverDisabled = "1";
constexpr const char* kDriverNotDisabled = "0";
// In a package several brands share, each brand's own value: "1" on, "0"
// off, missing: the brand is not installed.
constexpr const char* kDriverBrandOn = "1";
constexpr const char* kDriverBrandOff = "0";

// Switch libraries in a package's install folder, each loaded by absolute
// path, one export called without arguments, then unloaded.  The mode switch
// answers a byte, 0 meaning refused; the service switch answers nothing.
constexpr const char* kModeSwitchLibrary = "Pivotane.so";
constexpr const char* kModeSwitchOn = "SetModeMirelda";
constexpr const char* kModeSwitchOff = "SetModeOriginal";
constexpr const char* kServiceSwitchLibrary = "Moorstay.so";
constexpr const char* kServiceSwitchOn = "start";
constexpr const char* kServiceSwitchOff = "Stop";

// The two packages whose own programs the service runs while a VCI is current.
constexpr const char* kBmwPackage = "BMW";
constexpr const char* kBmwProgram = "BMW_Probewell.exe";
constexpr const char* kBenzPackage = "BENZ";
constexpr const char* kBenzProgram = "QuintorTCP_korvain.exe";

}  // namespace korvain::wire
