#include "app/core/ServiceStarter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ServiceUnitTemplate.h"
#include "app/core/Logging.h"
#include "app/core/StringUtils.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/RootPath.h"
#include "platform/RunMark.h"
#include "platform/Settings.h"
#include "platform/SharedArea.h"
#include "platform/UsbDevices.h"
#include "wire/ProgramNames.h"

namespace korvain::app {

namespace {

constexpr const char* kDefaultSystemctl = "/usr/bin/systemctl";
constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
// Present while systemd is the running init system.
constexpr const char* kSystemdRunning = "/run/systemd/system";
// The adapter tool switches one link: it ends within milliseconds.
constexpr int kAdapterToolWaitMs = 5000;
constexpr size_t kAdapterToolOutputBytes = 4096;

bool Systemctl(const ServiceStartPlan& plan, std::vector<std::string> args) {
  return platform::RunProgram(plan.systemctl, args).exitCode == 0;
}

// Writes `text` to `path` through a temporary file in the same folder.
bool WriteFileWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fchmod(fd, 0644) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

std::string ServiceProgramDir() {
  const std::string dir = platform::Settings::Get("ServiceProgramDir");
  if (!dir.empty()) return dir;
  // Beside the program (the build tree), else the installed service folder.
  const std::string own = platform::ExecutableDir();
#ifdef KORVAIN_SERVICE_FROM_PROGRAM
  if (!platform::PathExists(own + "/" + wire::kServiceProgram)) {
    const std::string installed = own + "/" + KORVAIN_SERVICE_FROM_PROGRAM;
    if (platform::PathExists(installed + "/" + wire::kServiceProgram)) return installed;
  }
#endif
  return own;
}

ServiceStartPlan ServiceStartPlan::ForThisProcess() {
  ServiceStartPlan plan;
  plan.serviceDir = ServiceProgramDir();
  plan.systemctl = platform::Settings::Get("SystemctlProgram", kDefaultSystemctl);
  plan.unitDir = platform::Settings::Get("SystemdUnitDir", kDefaultUnitDir);
  plan.systemdDefaultRoot = platform::IsDirectory(kSystemdRunning) && !platform::RootDirGiven();
  plan.useSystemd = plan.systemdDefaultRoot && ::geteuid() == 0;
  plan.serviceUid = platform::SharedArea::ServiceUid();
  return plan;
}

std::string ServiceUnitText(const std::string& programPath) {
  std::string text = kServiceUnitTemplate;
  const auto slash = programPath.rfind('/');
  replaceAll(text, "@PROGRAM@", programPath);
  replaceAll(text, "@FOLDER@", slash == std::string::npos ? "." : programPath.substr(0, slash));
  return text;
}

bool IsServiceRunning(const ServiceStartPlan& plan) {
  // The service's mark in this root's run-time folder, which any user can
  // test: also a service of another user, whose process this user cannot
  // look into.
  if (plan.serviceUid != static_cast<uid_t>(-1) &&
      platform::RunMark::HeldBy(platform::RunDir() + "/" + wire::kServiceMarkFile, plan.serviceUid))
    return true;
  // Only the service's user's process of this root counts: a program of the
  // same name that anyone else runs is not the service.
  if (plan.serviceUid != static_cast<uid_t>(-1) &&
      platform::Process::IsRunning(wire::kServiceProgram, plan.serviceUid))
    return true;
  // The unit's process may be one whose root this user cannot read.
  const std::string unit = std::string(wire::kServiceUnitName) + ".service";
  return plan.systemdDefaultRoot && Systemctl(plan, {"is-active", "--quiet", unit});
}

ServiceStart EnsureServiceRunning(const ServiceStartPlan& plan) {
  if (IsServiceRunning(plan)) return ServiceStart::AlreadyRunning;
  const std::string written = plan.serviceDir + "/" + wire::kServiceProgram;
  // Started through the descriptor that was checked; registered (systemd)
  // by the resolved path: no link on the way can be re-pointed after the
  // check.
  const platform::CheckedFile checked = platform::Process::OpenTrustedProgram(written);
  const std::string& program = checked.path();
  if (!checked.valid()) {
    qCWarning(lcService).noquote()
        << "service not started:" << QString::fromStdString(checked.refusal().Describe());
    return ServiceStart::Refused;
  }
  if (!plan.useSystemd)
    return platform::Process::Spawn(checked, {}) > 0 ? ServiceStart::StartedDetached
                                                     : ServiceStart::Failed;

  // Stop and delete the old registration, make it anew, start it.
  const std::string unit = std::string(wire::kServiceUnitName) + ".service";
  Systemctl(plan, {"stop", unit});
  Systemctl(plan, {"disable", unit});
  if (!WriteFileWhole(plan.unitDir + "/" + unit, ServiceUnitText(program)))
    return ServiceStart::Failed;
  Systemctl(plan, {"daemon-reload"});
  Systemctl(plan, {"enable", unit});
  return Systemctl(plan, {"start", unit}) ? ServiceStart::StartedBySystemd : ServiceStart::Failed;
}

int EndOldService(uid_t serviceUid) {
  std::vector<uid_t> owners{::getuid()};
  if (serviceUid != static_cast<uid_t>(-1) && serviceUid != owners.front())
    owners.push_back(serviceUid);
  int ended = 0;
  for (const char* name : wire::kOldServicePrograms)
    for (uid_t owner : owners) ended += platform::Process::KillAll(name, owner);
  if (ended > 0) qCInfo(lcService) << "ended" << ended << "processes of the older service";
  return ended;
}

AdapterToolRun RunAdapterTool(const std::string& folder, const std::string& argument) {
  using Outcome = AdapterToolRun::Outcome;
  const QString step = QStringLiteral("Echoport %1").arg(QString::fromStdString(argument));
  const platform::CheckedFile tool =
      platform::Process::OpenTrustedProgram(wire::AdapterToolPath(folder));
  if (!tool.valid()) {
    qCWarning(lcService).noquote()
        << step << "not started:" << QString::fromStdString(tool.refusal().Describe());
    AdapterToolRun refused(Outcome::Refused);
    refused.refusal = tool.refusal();
    return refused;
  }
  platform::RunLimits limits;
  limits.timeoutMs = kAdapterToolWaitMs;
  // Its reasons go to its standard error: they are logged with its outcome.
  limits.errorsInOutput = true;
  const platform::ProgramResult run =
      platform::RunProgram(tool, {argument}, true, kAdapterToolOutputBytes, limits);
  if (run.started && run.exitCode == 0) return AdapterToolRun(Outcome::Done);
  if (!run.started) {
    // Installed for root and the service's group only (0750): anyone else
    // may not start it.
    const int error = run.startError;
    qCWarning(lcService).noquote()
        << step << "could not be started:"
        << (error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("?"));
    return AdapterToolRun(error == EACCES || error == EPERM ? Outcome::NotAllowed
                                                            : Outcome::NotStarted);
  }
  qCWarning(lcService).noquote() << step
                                 << (run.timedOut
                                         ? QStringLiteral("did not end")
                                         : QStringLiteral("failed with %1:").arg(run.exitCode))
                                 << QString::fromLocal8Bit(run.output.c_str()).simplified();
  // The tool's own word that there is no adapter to switch on, on a line
  // of its own.
  const std::string noneInstalled = wire::kAdapterNoneInstalled;
  for (size_t at = run.output.find(noneInstalled); !run.timedOut && at != std::string::npos;
       at = run.output.find(noneInstalled, at + 1)) {
    const size_t end = at + noneInstalled.size();
    if ((at == 0 || run.output[at - 1] == '\n') &&
        (end == run.output.size() || run.output[end] == '\n'))
      return AdapterToolRun(Outcome::NoAdapter);
  }
  return AdapterToolRun(Outcome::Failed);
}

bool IsVciUsbDevicePresent() {
  return platform::UsbDevices().IsPresent(wire::kVciUsbVendor, wire::kVciUsbProduct);
}

}  // namespace korvain::app
