// Starting the discovery service and the loopback-adapter tool from the main
// program, without any shell.
//
// The service runs from the folder named by the setting "ServiceProgramDir"
// (default: the main program's own folder, or the installed service folder
// when the service is not beside the program).  When no process of that name
// runs in this root, the service is registered and started:
//  - as the systemd unit "KorvainService" where systemd runs, the program
//    runs as root and the root is the default one (a private KORVAIN_ROOT is
//    never handed to systemd): the old unit is stopped and disabled, the unit
//    file is written afresh (ExecStart = the service beside the program) into
//    the setting "SystemdUnitDir" (default /etc/systemd/system), then
//    daemon-reload, enable and start, each one "systemctl" call (setting
//    "SystemctlProgram", default /usr/bin/systemctl) with an argument vector;
//  - otherwise as a detached process of this user with this environment.
// Either way only a program that nobody else can replace is started, by its
// resolved path (platform::Process::TrustedProgramPath): the service runs with
// rights.
//
// The service counts as running when its mark in this root's run-time folder
// is held (platform/RunMark.h; a file of the service's user or root, which
// any local user can test), when a process of the service's user (setting
// "ServiceUser") runs under its name in this root, or, on the default root
// under systemd, when the unit is active.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/PathGuard.h"

namespace korvain::app {

struct ServiceStartPlan {
  std::string serviceDir;           // folder of KorvainService and Echoport
  std::string systemctl;            // systemctl program
  std::string unitDir;              // where the unit file is written
  bool useSystemd = false;          // register and start through systemd
  bool systemdDefaultRoot = false;  // systemd runs and this is the default root
  uid_t serviceUid = 0;             // the service's user; -1 when unknown

  // The plan for this process: settings, systemd presence, rights, root.
  static ServiceStartPlan ForThisProcess();
};

enum class ServiceStart { AlreadyRunning, StartedBySystemd, StartedDetached, Refused, Failed };

// Folder of the service and the adapter tool (setting "ServiceProgramDir",
// else the program's own folder, else the installed service folder).
std::string ServiceProgramDir();

// Whether the service runs, as the plan sees it.
bool IsServiceRunning(const ServiceStartPlan& plan);

// The unit file's text for a service program at `programPath`.
std::string ServiceUnitText(const std::string& programPath);

// Starts the service as the plan says unless it runs already.  Blocks for
// the systemctl calls: run it off the GUI thread.
ServiceStart EnsureServiceRunning(const ServiceStartPlan& plan);

// Ends the older release's discovery service: its processes of this root
// that belong to this user or to `serviceUid` (the service's user; -1 when
// unknown).  The number ended.
int EndOldService(uid_t serviceUid);

// What came of a run of the adapter tool.
struct AdapterToolRun {
  enum class Outcome {
    Done,        // it said it did what it was asked (exit code 0)
    Refused,     // the tool did not pass the guard's check: `refusal` says why
    NotAllowed,  // this user may not start it (only root and the service's group may)
    NotStarted,  // it could not be started for another reason
    NoAdapter,   // it ran and said there is no adapter to switch on: none is installed
    Failed,      // it ran and said it failed, or did not end
  };
  Outcome outcome = Outcome::Failed;
  platform::GuardRefusal refusal;

  AdapterToolRun(Outcome o = Outcome::Failed) : outcome(o) {}
  // A plain yes or no (Done, or Failed), as the window's stand-ins say it.
  AdapterToolRun(bool done) : outcome(done ? Outcome::Done : Outcome::Failed) {}
  bool done() const { return outcome == Outcome::Done; }
};

// Runs the adapter tool of `folder` with one argument and waits for its end
// (bounded: a tool that has not ended after a few seconds is ended).  Every
// outcome but Done is logged (category korvain.service) with its reason:
// the guard's refusal, the start's error, or what the tool wrote on its
// standard output and error (NoAdapter when that holds the tool's line
// wire::kAdapterNoneInstalled).
AdapterToolRun RunAdapterTool(const std::string& folder, const std::string& argument);

// Whether the VCI's own USB device is present (setting "sysfs_root").
bool IsVciUsbDevicePresent();

}  // namespace korvain::app
