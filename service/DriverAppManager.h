// Starts and ends the background programs of the BMW and BENZ driver
// packages: each runs while its package is installed and switched on and a
// VCI is current; the BENZ program is started only while XENTRY runs.  A pass
// every 3 s on the driver-application thread; a program is ended in the
// second pass in a row without a current VCI.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wire/DriverPackages.h"

namespace korvain::service {

class DriverAppManager {
 public:
  struct App {
    const char* package;  // the package's key under the driver registry key
    const char* program;  // program in the package's install folder
    bool needsXentry;     // started only while XENTRY runs
  };
  static constexpr App kApps[2] = {
      {wire::kBmwPackage, wire::kBmwProgram, false},
      {wire::kBenzPackage, wire::kBenzProgram, true},
  };
  static constexpr uint32_t kPassIntervalMs = 3000;
  static constexpr size_t kValueBufferBytes = 1024;
  // The numbers logged for a start or an end, as the shell reports them:
  // above 32 means done.
  static constexpr int kShellDone = 42;
  static constexpr int kShellNotFound = 2;
  static constexpr int kShellAccessDenied = 5;
  static constexpr int kShellFailed = 0;

  struct Ops {
    // The current VCI's serial number (copied under discoveryLock).
    std::function<std::string()> currentSerialNumber;
    // Waits between passes; true when the service is stopping.
    std::function<bool(uint32_t ms)> wait;
    std::function<std::string(const std::string& key, const std::string& value)> readHklmText;
    // A managed program counts as running only when it is the service's
    // user's own; the XENTRY trigger may be any user's program.
    std::function<bool(const std::string& imageName)> isProcessRunning;
    std::function<bool(const std::string& imageName)> isTriggerRunning;
    // Ends every process of that name; the shell's number.
    std::function<int(const std::string& program)> killProgram;
    // Starts installFolder/program in that folder; the shell's number.
    std::function<int(const std::string& installFolder, const std::string& program)> startProgram;
    std::function<void(const std::string& line)> log;
  };

  explicit DriverAppManager(Ops ops);

  // The driver-application thread: a pass after every 3 s wait, until
  // `wait` reports the stop.
  void DriverAppLoop();
  // One pass: the BMW package's removal for VCIs that must not use it, then
  // both applications.
  void Pass();
  // VCIs whose serial number holds both "W9CC" and "58R" must not use the
  // BMW package: while its key names an install folder, its switch library
  // is told to switch it off, and its folder is removed with its key
  // (DriverPackageRemoval: only the package's own folder below the data
  // folder, whatever "InstallPath" names; reached by the guard's walk and
  // removed below the checked descriptors, on its own file system; the key
  // deleted only once all of the folder is gone).  A folder the guard
  // refuses is logged with the reason ("remove driver: BMW, folder
  // refused: ...") and nothing of the package is touched: no switch
  // library, no removal, the key kept.  A folder of which something stays
  // keeps its key too ("remove driver: BMW, folder: PATH (not all of it
  // removed, key kept: ...)"); each of these is logged once while it stays
  // the same.
  void RetireBmwPackage();
  void ManageDriverApp(size_t app, const std::string& serialNumber);

  // The value as text (up to its first NUL), empty on any failure or when
  // it does not fit the 1024-byte buffer.
  static std::string ReadHklmText(const std::string& key, const std::string& value);
  // The program file of a package: the install folder as the registry names
  // it (Windows spelling, resolved under the root) joined with the program.
  // Empty when the folder is unusable.
  static std::string ProgramPath(const std::string& installFolder, const std::string& program);
  // Starts the package's program when it passes the guard; a refusal goes to
  // `log` with its place and reason.
  static int StartProgram(const std::string& installFolder, const std::string& program,
                          const std::function<void(const std::string&)>& log = nullptr);
  // Ends the service's user's processes of that name.
  static int KillProgram(const std::string& program);

  int passesWithoutVci(size_t app) const { return missed_[app]; }

 private:
  // Logs `line` unless it was the line last logged so.
  void LogOnce(const std::string& line);

  Ops ops_;
  int missed_[2] = {0, 0};
  std::string lastOnce_;  // the line LogOnce last logged
};

}  // namespace korvain::service
