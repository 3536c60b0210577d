/*
 * Keeps the installed vehicle driver packages and changes them: loadInstalled pairs every
 * catalogue entry with its stored record, and state() ranks it as Install, Disabled, Update or
 * Installed. Changes go one of two ways, chosen by changesThroughService: either as requests to
 * the service (sendDriverRequest, checked first with driverRequestsPossible) or written directly
 * through the service:: record functions. Switching a package on or off also calls the switch
 * libraries in its folder through CallSwitch, and any later failure to record the switch calls
 * them again the other way. Uninstalling switches an enabled package off first, then ends its
 * program, then removes it.
 */
#include "app/services/VehicleDriver.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <string>

#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "app/core/SystemUtils.h"
#include "app/core/VersionUtils.h"
#include "app/services/DriverPackageFiles.h"
#include "app/services/DriverRequests.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "service/DriverChangeIntent.h"
#include "service/DriverPackageStore.h"
#include "wire/DriverPackages.h"
#include "wire/VersionText.h"

namespace korvain::app {

namespace {

// Skipped: nothing was called; Done: the export ran and, for a byte-answering export, answered
// non-zero; Refused: a byte-answering export answered 0.
enum class SwitchCall { Skipped, Done, Refused };

// Loads `file` from the package's folder as it was checked (by its resolved
// path, confirmed to be the file checked), calls the export and unloads it.
// A file that is missing, does not pass the guard, is writable by its group
// or others, does not load or lacks the export is skipped, with the reason
// in the log.
SwitchCall CallSwitch(const QString& folder, const char* file, const char* exportName,
                      bool answersByte) {
  // setEnabled passes an empty folder when the package is not switched, which skips both
  // libraries.
  if (folder.isEmpty()) return SwitchCall::Skipped;
  const std::string path = (folder + QLatin1Char('/') + QLatin1String(file)).toStdString();
  if (!QFileInfo::exists(QString::fromStdString(path))) return SwitchCall::Skipped;
  const platform::CheckedFile trusted = platform::Process::OpenTrustedFile(path);
  struct stat st {};
  if (!trusted.valid()) {
    qCWarning(lcDrivers).noquote()
        << "switch library skipped:" << QString::fromStdString(trusted.refusal().Describe());
    return SwitchCall::Skipped;
  }
  // fstat reads the opened descriptor, so the mode tested belongs to the file that was opened, not
  // to whatever the path names now.
  if (::fstat(trusted.fd(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    qCWarning(lcDrivers).noquote() << "switch library skipped:" << QString::fromStdString(path)
                                   << "is writable by its group or others";
    return SwitchCall::Skipped;
  }
  std::string error;
  void* handle = platform::Process::LoadCheckedLibrary(trusted, &error);
  if (!handle) {
    qCWarning(lcDrivers).noquote()
        << "switch library skipped, it does not load:" << QString::fromStdString(error);
    return SwitchCall::Skipped;
  }
  // Stays Skipped when the export is missing; the library is unloaded below in every case.
  SwitchCall result = SwitchCall::Skipped;
  void* symbol = ::dlsym(handle, exportName);
  if (!symbol)
    qCWarning(lcDrivers).noquote()
        << "switch library skipped:" << QString::fromStdString(path) << "lacks" << exportName;
  if (symbol) {
    if (answersByte) {
      const unsigned char answer = reinterpret_cast<unsigned char (*)()>(symbol)();
      // A zero byte refuses the switch; any other value counts as done.
      result = answer == 0 ? SwitchCall::Refused : SwitchCall::Done;
    } else {
      reinterpret_cast<void (*)()>(symbol)();
      result = SwitchCall::Done;
    }
  }
  ::dlclose(handle);
  return result;
}

// The package's names as the registry and the data folder know them.
const wire::DriverPackageEntry& NamesOf(const VehicleDriver& driver) {
  // Static so that the returned reference outlives the call; an id the catalogue does not know
  // gets empty names.
  static const wire::DriverPackageEntry kNone{"", "", "", ""};
  const wire::DriverPackageEntry* names = wire::FindDriverPackageById(driver.id.toStdString());
  return names ? *names : kNone;
}

}  // namespace

// Strictly newer: equal versions give false.
bool isNewerDriverVersion(const QString& a, const QString& b) {
  return wire::CompareDriverVersions(a.toStdString(), b.toStdString()) > 0;
}

QString VehicleDriver::registryPath() const { return DriverRegistryPath + entry.packageName; }

QMap<QString, VehicleDriver> VehicleDriver::loadInstalled(QString* readError) {
  QMap<QString, VehicleDriver> drivers;
  // Every catalogue entry yields a driver, installed or not. Only the first read error is kept,
  // and only into a readError that came in empty.
  const auto& catalogue = DriverCatalogue();
  for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
    VehicleDriver d;
    d.id = it.key();
    d.entry = it.value();
    const service::DriverRecord record = service::ReadDriverRecord(NamesOf(d));
    if (!record.readError.empty() && readError && readError->isEmpty())
      *readError = QString::fromStdString(record.readError);
    // A record that is not installed leaves the default install state.
    if (record.installed())
      d.installState = {QString::fromStdString(record.installPath),
                        formatVersionText(QString::fromStdString(record.installVersion)),
                        record.enabled};
    drivers.insert(d.id, d);
  }
  return drivers;
}

bool VehicleDriver::packageInstalled(const QString& package, QString* readError) {
  const std::string name = package.toStdString();
  // The record is looked up by the given name alone; the entry's other names stay empty.
  const service::DriverRecord record =
      service::ReadDriverRecord(wire::DriverPackageEntry{"", name.c_str(), "", ""});
  // Always written, so a successful read leaves the record's own (possibly empty) error text.
  if (readError) *readError = QString::fromStdString(record.readError);
  return record.installed();
}

VehicleDriver VehicleDriver::findByFileName(const QString& path) {
  const QString name = fileNameOf(path);
  VehicleDriver d;
  const auto& catalogue = DriverCatalogue();
  for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
    // The first catalogue entry in key order whose archive key is a case-sensitive part of the
    // file name wins; entries without a key never match. With no match the returned driver has an
    // empty id.
    if (it->archiveKey.isEmpty() || !name.contains(it->archiveKey, Qt::CaseSensitive)) continue;
    d.id = it.key();
    d.entry = it.value();
    break;
  }
  return d;
}

DriverState VehicleDriver::state() const {
  // A disabled driver shows Disabled even when a newer release exists.
  if (!isInstalled()) return DriverState::Install;
  if (!installState.enabled) return DriverState::Disabled;
  return isNewerDriverVersion(latest.value(QStringLiteral("versionNo")).toString(),
                              installState.installVersion)
             ? DriverState::Update
             : DriverState::Installed;
}

int VehicleDriver::brandsOn(QString* onlyBrand) const {
  std::string only;
  const int on = service::DriverBrandsOn(entry.packageName.toStdString(), &only);
  // onlyBrand is written only when at least one brand is on.
  if (onlyBrand && on > 0) *onlyBrand = QString::fromStdString(only);
  return on;
}

bool VehicleDriver::changesThroughService() { return !service::WritesSharedDriverData(); }

wire::DriverRequestResult VehicleDriver::installThroughService(int packageFd, int signatureFd,
                                                               const QString& version,
                                                               const std::function<bool()>& stop) {
  const wire::DriverPackageEntry& names = NamesOf(*this);
  // Unless the service can take requests, its answer is returned at once and the install state
  // stays as it was.
  wire::DriverRequestResult answer = driverRequestsPossible();
  if (answer == wire::DriverRequestResult::kDone) {
    wire::DriverRequest request;
    request.package = names.package;
    request.brand = names.brand;
    request.version = version.toStdString();
    answer =
        sendDriverRequest(request, {packageFd, signatureFd}, driverInstallRequestLimitMs(), stop);
  }
  if (answer != wire::DriverRequestResult::kDone) return answer;
  installState.installPath =
      QString::fromStdString(service::DriverPackageFolderText(names.package));
  // The install is reported done even when enabling fails; enabled then stays false.
  installState.enabled = false;
  installState.enabled = setEnabled(true, nullptr, stop);
  // The version shown is read back from the stored record, not taken from `version`.
  installState.installVersion =
      formatVersionText(QString::fromStdString(service::ReadDriverRecord(names).installVersion));
  return answer;
}

bool VehicleDriver::setEnabled(bool enable, wire::DriverRequestResult* answer,
                               const std::function<bool()>& stop) {
  const wire::DriverPackageEntry& names = NamesOf(*this);
  const bool throughService = changesThroughService();
  if (throughService) {
    // Nothing is switched that the service would not record.
    const wire::DriverRequestResult possible = driverRequestsPossible();
    if (answer) *answer = possible;
    // When the service cannot take requests, nothing is switched and answer says why.
    if (possible != wire::DriverRequestResult::kDone) return false;
  }
  // A shared package is switched as a whole: on with its first brand, off
  // with its last one.
  const bool switches = service::DriverSwitchesPackage(names, enable);
  const QString folder = switches ? confinedPackageFolder(entry.packageName) : QString();
  const auto callSwitches = [&folder](bool on) {
    // The mode switch goes first, and only its refusal stops the change; a skipped library or the
    // service switch's outcome is ignored.
    if (CallSwitch(folder, wire::kModeSwitchLibrary,
                   on ? wire::kModeSwitchOn : wire::kModeSwitchOff, true) == SwitchCall::Refused)
      return false;
    CallSwitch(folder, wire::kServiceSwitchLibrary,
               on ? wire::kServiceSwitchOn : wire::kServiceSwitchOff, false);
    return true;
  };
  if (switches && !callSwitches(enable)) {
    qCInfo(lcDrivers).noquote() << "mode switch refused for" << id;
    return false;
  }
  if (throughService) {
    wire::DriverRequest request;
    request.kind = wire::DriverRequestKind::kSwitch;
    request.package = names.package;
    request.brand = names.brand;
    request.enable = enable;
    const wire::DriverRequestResult recorded =
        sendDriverRequest(request, {}, kDriverChangeRequestLimitMs, stop);
    // answer holds the recording's outcome, replacing the earlier possibility check.
    if (answer) *answer = recorded;
    if (recorded != wire::DriverRequestResult::kDone) {
      // The package stays as it is recorded.
      if (switches) callSwitches(!enable);
      return false;
    }
  } else if (!service::RecordDriverSwitch(names, enable)) {
    qCWarning(lcDrivers).noquote()
        << "switch of" << id
        << "not recorded:" << QString::fromStdString(platform::Registry::LastError());
    if (answer) *answer = wire::DriverRequestResult::kNotStored;
    if (switches) callSwitches(!enable);
    return false;
  }
  // Reached only after the change was recorded, by the service or directly.
  installState.enabled = enable;
  return true;
}

bool VehicleDriver::install(const QString& folder, const QString& version) {
  std::string why;
  if (!service::RecordDriverInstall(NamesOf(*this), folder.toStdString(), version.toStdString(),
                                    &why)) {
    qCWarning(lcDrivers).noquote()
        << id << "not recorded as installed:" << QString::fromStdString(why);
    return false;
  }
  installState.installPath = folder;
  installState.enabled = false;
  // Enabled with no answer and no stop check, and always through setEnabled's default arguments.
  installState.enabled = setEnabled(true);
  installState.installVersion = formatVersionText(
      QString::fromStdString(service::ReadDriverRecord(NamesOf(*this)).installVersion));
  return true;
}

bool VehicleDriver::uninstall(wire::DriverRequestResult* answer,
                              const std::function<bool()>& stop) {
  // A change that a killed job left is ended first (the service does so
  // for its own requests).
  if (!changesThroughService()) service::SettleDriverJobFolders();
  // An enabled driver is switched off first; if that fails the uninstall stops, with answer as
  // setEnabled left it.
  if (installState.enabled && !setEnabled(false, answer, stop)) return false;
  // This user's program, run from the package's folder; the service ends
  // its own.
  if (!entry.appExe.empty())
    service::EndDriverProgram(NamesOf(*this).package, wideToMultiByte(entry.appExe),
                              service::kDriverProgramEndWaitMs);
  if (changesThroughService()) {
    wire::DriverRequest request;
    request.kind = wire::DriverRequestKind::kUninstall;
    request.package = NamesOf(*this).package;
    request.brand = NamesOf(*this).brand;
    const wire::DriverRequestResult removed =
        sendDriverRequest(request, {}, kDriverChangeRequestLimitMs, stop);
    if (answer) *answer = removed;
    if (removed != wire::DriverRequestResult::kDone) return false;
    // Back to the default state: not installed.
    installState = DriverInstallState();
    return true;
  }
  std::string why;
  const service::DriverRemoval removal = service::RemoveDriverPackage(NamesOf(*this), &why);
  wire::DriverRequestResult failed = service::DriverRemovalAnswer(removal);
  if (failed == wire::DriverRequestResult::kDone) {
    installState = DriverInstallState();
    return true;
  }
  // A refused folder is no service's answer: the page's text says the
  // uninstall failed, and the log says why.
  if (removal == service::DriverRemoval::kRefused) failed = wire::DriverRequestResult::kDone;
  if (answer) *answer = failed;
  // Still recorded, so that it can be removed again.
  qCWarning(lcDrivers).noquote() << id << "not uninstalled:" << QString::fromStdString(why);
  // The install state is kept, since the package is still recorded.
  return false;
}

}  // namespace korvain::app
