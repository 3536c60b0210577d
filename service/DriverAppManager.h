// Starts and ends the background programs of the BMW and BENZ driver
// packages: each runs while its package is installed and switched on and a
// VCI is current; the BENZ program is started only while XENTRY runs.  A pass
// every 3 s on the driver-application thread; a program is ended in the
// second pass in a row without a current VCI.
//
// The manager ends only the programs it started itself: it holds each as its
// child (platform::HeldChild), and "running" for its pass is whether that
// child still runs from the program file it was started from.  A child that
// ended (an install or update of its package ends it before the package's
// folder is swapped) counts as not running, so the installed program is
// started again while it is wanted; one whose program file is no longer
// the installed one (the package's folder was replaced under it) is ended
// and the installed one started.  A process of the same name that the
// manager did not start, whoever started it from wherever, is neither
// counted nor ended.  Only the XENTRY trigger is looked up by name (any
// user's).  The programs still held when the manager goes (the service
// stops) are ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/HeldChild.h"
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
    // Whether XENTRY runs: a program of that name of any user.
    std::function<bool(const std::string& imageName)> isTriggerRunning;
    // Starts installFolder/program in that folder and hands the program
    // started to `started`, which the manager then holds; the shell's
    // number.
    std::function<int(const std::string& installFolder, const std::string& program,
                      platform::HeldChild& started)>
        startProgram;
    std::function<void(const std::string& line)> log;
  };

  explicit DriverAppManager(Ops ops);
  // Ends the programs it holds.
  ~DriverAppManager();
  DriverAppManager(const DriverAppManager&) = delete;
  DriverAppManager& operator=(const DriverAppManager&) = delete;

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
  // Starts the package's program when it passes the guard, held by
  // `started`; a refusal goes to `log` with its place and reason.
  static int StartProgram(const std::string& installFolder, const std::string& program,
                          platform::HeldChild& started,
                          const std::function<void(const std::string&)>& log = nullptr);

  int passesWithoutVci(size_t app) const { return missed_[app]; }

 private:
  // Ends the program of `app` that the manager holds, and logs it.
  void EndProgram(size_t app);
  // Logs `line` unless it was the line last logged so.
  void LogOnce(const std::string& line);

  Ops ops_;
  platform::HeldChild programs_[2];  // the programs started, by application
  int missed_[2] = {0, 0};
  std::string lastOnce_;  // the line LogOnce last logged
};

}  // namespace korvain::service
