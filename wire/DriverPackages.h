// The vehicle-driver packages as the main program records them and the
// discovery service reads them: one registry key per installed package under
// the local machine's "SOFTWARE\Korvain\DrivceApp", all values text, and the
// switch libraries and programs a package brings in its install folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvain::wire {

// The largest package archive taken (setting and default), downloaded or
// handed to the service.
constexpr const char* kDriverPackageCapSetting = "DriverDownloadMaxBytes";
constexpr uint64_t kDriverPackageCapDefault = uint64_t(1) << 30;

// Base key (local machine) and the key of one package.
constexpr const char* kDriverPackagesKey = "SOFTWARE\\Korvain\\DrivceApp";
inline std::string DriverPackageKey(const std::string& packageName) {
  return std::string(kDriverPackagesKey) + "\\" + packageName + "\\";
}

// The version floors of the packages, one value per package (named as its
// key, the version as text): the lowest version a member of the service's
// group may install, the highest installed through the service or the one
// root installed last.  A key of its own beside the packages' keys, so an
// uninstall (which deletes the package's key) leaves it.
constexpr const char* kDriverVersionFloorKey = "SOFTWARE\\Korvain\\DriverVersionFloor";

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

// The name of a package as its key, its folder and its signed record name
// it (kBmwPackage, "J2534_0404"): 1 to kMaxDriverPackageNameBytes ASCII
// letters, digits, "_" and "-" (so never "." or "..", a "/", "\", blank or
// control character).  The one rule wherever such a name is taken.
constexpr size_t kMaxDriverPackageNameBytes = 64;
bool IsDriverPackageName(const std::string& name);
// The name of a package's program as a file of its folder and the image
// name of its process (kBmwProgram): 1 to kMaxDriverProgramNameBytes ASCII
// letters, digits, ".", "_" and "-", not starting with a dot (so never "."
// or ".."; no "/", "\", blank or control character).  The one rule
// wherever such a name is taken.
constexpr size_t kMaxDriverProgramNameBytes = 128;
bool IsDriverProgramName(const std::string& name);

// The two packages whose own programs the service runs while a VCI is current.
constexpr const char* kBmwPackage = "BMW";
constexpr const char* kBmwProgram = "BMW_Probewell.exe";
constexpr const char* kBenzPackage = "BENZ";
constexpr const char* kBenzProgram = "QuintorTCP_korvain.exe";

// The catalogue's packages as the registry and the data folder know them:
// each catalogue id with its package (key and folder name), its brand's own
// on/off value in a package several brands share (empty: the package is the
// brand's alone), and the package's own program (empty: none).
struct DriverPackageEntry {
  const char* id;
  const char* package;
  const char* brand;
  const char* program;
};
constexpr DriverPackageEntry kDriverPackageEntries[] = {
    {"Korvain_AshokLeyland", "AshokLeyland", "", ""},
    {"Korvain_BENZ", kBenzPackage, "", kBenzProgram},
    {"Korvain_BMW", kBmwPackage, "", kBmwProgram},
    {"Korvain_FORCE", "TATA", "FORCE", ""},
    {"Korvain_Ford", "Ford", "", ""},
    {"Korvain_GM", "GM", "", ""},
    {"Korvain_Honda", "J2534_0404", "Honda", ""},
    {"Korvain_J0500", "J2534_0500", "", ""},
    {"Korvain_J2534", "J2534_0404", "J2534", ""},
    {"Korvain_JLR", "JLR", "", ""},
    {"Korvain_MITSUBISHI", "MITSUBISHI", "", ""},
    {"Korvain_Mahindra", "Mahindra", "", ""},
    {"Korvain_Mazda", "Mazda", "", ""},
    {"Korvain_NISSAN", "NISSAN", "", ""},
    {"Korvain_PSA", "J2534_0404", "PSA", ""},
    {"Korvain_Porsche", "Porsche", "", ""},
    {"Korvain_RENAULT", "RENAULT", "", ""},
    {"Korvain_SAIC", "SAIC", "", ""},
    {"Korvain_SUBARU", "SUBARU", "", ""},
    {"Korvain_Suzuki", "Suzuki", "", ""},
    {"Korvain_TATA", "TATA", "TATA", ""},
    {"Korvain_Toyota", "J2534_0404", "Toyota", ""},
    {"Korvain_VOLVO", "J2534_0404", "VOLVO", ""},
    {"Korvain_VW", "VW", "", ""},
};

// The entry of a catalogue id; null when there is none.
inline const DriverPackageEntry* FindDriverPackageById(const std::string& id) {
  for (const auto& e : kDriverPackageEntries)
    if (id == e.id) return &e;
  return nullptr;
}
// The entry of a package and brand value (names compare exactly); null
// when the catalogue has none.
inline const DriverPackageEntry* FindDriverPackage(const std::string& package,
                                                   const std::string& brand) {
  for (const auto& e : kDriverPackageEntries)
    if (package == e.package && brand == e.brand) return &e;
  return nullptr;
}

}  // namespace korvain::wire
