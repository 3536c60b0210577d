// Names of the programs that start one another, and of the VCI's USB device
// that decides when the loopback adapter is switched off.  The main program
// and the discovery service both start the service and the adapter tool from
// one folder ("beside the program" or the service's own folder).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

namespace korvain::wire {

// The discovery service: its program file and its systemd unit's name.
constexpr const char* kServiceProgram = "KorvainService";
constexpr const char* kServiceUnitName = "KorvainService";
// The running service's mark in the run-time folder: a file it keeps
// write-locked while it runs, which any local user can test.
constexpr const char* kServiceMarkFile = "KorvainService.running";

// The discovery service of an older release, ended at every start of the
// main program; its program file with or without the Windows suffix.
constexpr const char* kOldServicePrograms[] = {"V8Q_Korvain_SERVICE.exe", "V8Q_Korvain_SERVICE"};

// The loopback-adapter tool: "Echoport/x64/Echoport" in an installed folder,
// else "Echoport" itself (the build folder's layout).
constexpr const char* kAdapterToolInstalled = "Echoport/x64/Echoport";
constexpr const char* kAdapterTool = "Echoport";
constexpr const char* kAdapterEnable = "-e";
constexpr const char* kAdapterDisable = "-d";
// The adapter's display name (its link's alias), by which the main program
// finds it.
constexpr const char* kAdapterDescription = "korvain quorvex";
// The line the tool writes on its standard error when "-e" finds no
// adapter of its own to switch on: none is installed.
constexpr const char* kAdapterNoneInstalled = "no adapter \"korvain quorvex\" is installed";

// The J2534-over-network library, loaded by the main program from beside
// itself, and its one export.
constexpr const char* kShadowlaneLibrary = "Shadowlane.so";
constexpr const char* kShadowlaneCreate = "CreateShadowlane";

// The VCI's own USB device (vendor a5a5, product 2560).
constexpr uint16_t kVciUsbVendor = 0xa5a5;
constexpr uint16_t kVciUsbProduct = 0x2560;

// The adapter tool in `folder`.
inline std::string AdapterToolPath(const std::string& folder) {
  const std::string installed = folder + "/" + kAdapterToolInstalled;
  return ::access(installed.c_str(), F_OK) == 0 ? installed : folder + "/" + kAdapterTool;
}

}  // namespace korvain::wire
