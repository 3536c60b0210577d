#include "app/services/VehicleDriver.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <string>

#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "app/core/SystemUtils.h"
#include "app/core/VersionUtils.h"
#include "app/services/DriverPackageFiles.h"
#include "platform/Process.h"
#include "platform/SharedArea.h"
#include "wire/DriverPackages.h"

namespace korvain::app {

namespace {

constexpr int kProgramEndWaitMs = 3000;

const QString kInstallPath = QLatin1String(wire::kDriverInstallPath);
const QString kInstallVersion = QLatin1String(wire::kDriverInstallVersion);
const QString kIsDisable = QLatin1String(wire::kDriverIsDisable);

enum class SwitchCall { Skipped, Done, Refused };

// Loads `file` from the package's folder as it was checked (by its resolved
// path, confirmed to be the file checked), calls the export and unloads it.
// A file that is missing, does not pass the guard, is writable by its group
// or others, does not load or lacks the export is skipped, with the reason
// in the log.
SwitchCall CallSwitch(const QString& folder, const char* file, const char* exportName,
                      bool answersByte) {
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
  SwitchCall result = SwitchCall::Skipped;
  void* symbol = ::dlsym(handle, exportName);
  if (!symbol)
    qCWarning(lcDrivers).noquote()
        << "switch library skipped:" << QString::fromStdString(path) << "lacks" << exportName;
  if (symbol) {
    if (answersByte) {
      const unsigned char answer = reinterpret_cast<unsigned char (*)()>(symbol)();
      result = answer == 0 ? SwitchCall::Refused : SwitchCall::Done;
    } else {
      reinterpret_cast<void (*)()>(symbol)();
      result = SwitchCall::Done;
    }
  }
  ::dlclose(handle);
  return result;
}

// Ends the first process of that name that is this user's, else the
// service's user's, and waits up to 3 s for it to be gone.
void EndPackageProgram(const std::string& program) {
  const uid_t me = ::geteuid();
  const uid_t service = platform::SharedArea::ServiceUid();
  int pid = platform::Process::FindId(program, me);
  if (pid == 0 && service != static_cast<uid_t>(-1) && service != me)
    pid = platform::Process::FindId(program, service);
  if (pid <= 0 || !platform::Process::Kill(pid)) return;
  qCInfo(lcDrivers).noquote() << "ended" << QString::fromStdString(program) << "pid" << pid;
  QElapsedTimer waited;
  waited.start();
  while (platform::Process::Alive(pid) && waited.elapsed() < kProgramEndWaitMs) QThread::msleep(20);
}

}  // namespace

bool isNewerDriverVersion(const QVersionNumber& a, const QVersionNumber& b) {
  return QVersionNumber::compare(a, b) > 0;
}

QString VehicleDriver::registryPath() const { return DriverRegistryPath + entry.packageName; }

QMap<QString, VehicleDriver> VehicleDriver::loadInstalled() {
  QMap<QString, VehicleDriver> drivers;
  const auto& catalogue = DriverCatalogue();
  for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
    VehicleDriver d;
    d.id = it.key();
    d.entry = it.value();
    const QString path = d.registryPath();
    const QString installPath = nativeSettingsValue(path, kInstallPath).toString();
    if (!installPath.isEmpty()) {
      const QString version =
          formatVersionText(nativeSettingsValue(path, kInstallVersion).toString());
      if (d.entry.brandValue.isEmpty()) {
        const QVariant disabled = nativeSettingsValue(path, kIsDisable);
        d.installState = {installPath, version, !disabled.isValid() || disabled.toInt() != 1};
      } else {
        const QVariant brand = nativeSettingsValue(path, d.entry.brandValue);
        if (brand.isValid()) d.installState = {installPath, version, brand.toInt() == 1};
      }
    }
    drivers.insert(d.id, d);
  }
  return drivers;
}

VehicleDriver VehicleDriver::findByFileName(const QString& path) {
  const QString name = fileNameOf(path);
  VehicleDriver d;
  const auto& catalogue = DriverCatalogue();
  for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
    if (it->archiveKey.isEmpty() || !name.contains(it->archiveKey, Qt::CaseSensitive)) continue;
    d.id = it.key();
    d.entry = it.value();
    break;
  }
  return d;
}

DriverState VehicleDriver::state() const {
  if (!isInstalled()) return DriverState::Install;
  if (!installState.enabled) return DriverState::Disabled;
  const QVersionNumber server =
      QVersionNumber::fromString(latest.value(QStringLiteral("versionNo")).toString());
  const QVersionNumber installed = QVersionNumber::fromString(installState.installVersion);
  return isNewerDriverVersion(server, installed) ? DriverState::Update : DriverState::Installed;
}

int VehicleDriver::brandsOn(QString* onlyBrand) const {
  QSet<QString> brands;
  for (const auto& e : DriverCatalogue())
    if (e.packageName == entry.packageName && !e.brandValue.isEmpty())
      brands.insert(e.brandValue.toLower());
  int on = 0;
  const auto values = nativeSettingsReadAll(registryPath());
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (!brands.contains(it.key().toLower()) ||
        it.value().toString() != QLatin1String(wire::kDriverBrandOn))
      continue;
    ++on;
    if (onlyBrand) *onlyBrand = it.key();
  }
  return on;
}

bool VehicleDriver::setEnabled(bool enable) {
  bool callSwitches = true;
  if (!entry.brandValue.isEmpty()) {
    // A shared package is switched as a whole: on with its first brand,
    // off with its last one.
    QString only;
    const int on = brandsOn(&only);
    callSwitches =
        enable ? on == 0 : on == 1 && only.compare(entry.brandValue, Qt::CaseInsensitive) == 0;
  }
  if (callSwitches) {
    const QString folder = confinedPackageFolder(entry.packageName);
    if (CallSwitch(folder, wire::kModeSwitchLibrary,
                   enable ? wire::kModeSwitchOn : wire::kModeSwitchOff,
                   true) == SwitchCall::Refused) {
      qCInfo(lcDrivers).noquote() << "mode switch refused for" << id;
      return false;
    }
    CallSwitch(folder, wire::kServiceSwitchLibrary,
               enable ? wire::kServiceSwitchOn : wire::kServiceSwitchOff, false);
  }
  if (entry.brandValue.isEmpty())
    nativeSettingsSetValue(
        registryPath(), kIsDisable,
        QLatin1String(enable ? wire::kDriverNotDisabled : wire::kDriverDisabled));
  else
    nativeSettingsSetValue(registryPath(), entry.brandValue,
                           QLatin1String(enable ? wire::kDriverBrandOn : wire::kDriverBrandOff));
  installState.enabled = enable;
  return true;
}

void VehicleDriver::install(const QString& folder, const QString& version) {
  const QString path = registryPath();
  nativeSettingsSetValue(path, kInstallPath, folder);
  // The version of what is installed now: the server's, or none for a
  // local archive (a version left from an earlier install would be wrong).
  if (isSafeVersionText(version))
    nativeSettingsSetValue(path, kInstallVersion, version);
  else
    nativeSettingsRemove(path, kInstallVersion);
  if (entry.brandValue.isEmpty())
    nativeSettingsSetValue(path, kIsDisable, QLatin1String(wire::kDriverDisabled));
  else
    nativeSettingsSetValue(path, entry.brandValue, QLatin1String(wire::kDriverBrandOff));
  installState.installPath = folder;
  installState.enabled = false;
  installState.enabled = setEnabled(true);
  const QVariant recorded = nativeSettingsValue(path, kInstallVersion);
  installState.installVersion =
      recorded.isValid() ? formatVersionText(recorded.toString()) : QString();
}

bool VehicleDriver::uninstall() {
  if (installState.enabled && !setEnabled(false)) return false;
  if (!entry.appExe.empty()) EndPackageProgram(wideToMultiByte(entry.appExe));
  if (entry.brandValue.isEmpty() || brandsOn() == 0) {
    // Only the package's own folder goes, whatever "InstallPath" names; a
    // link there loses only the link.  The record stays while any of the
    // folder does (or it cannot be reached): it still tells of a package.
    const QString data = confinedDataFolder();
    const QString folder = data + QLatin1Char('/') + entry.packageName;
    bool gone = !data.isEmpty() && isSafeFileName(entry.packageName);
    if (gone && (QFileInfo(folder).isSymLink() || QFileInfo::exists(folder)))
      gone = removeFolder(folder);
    if (!gone) {
      qCWarning(lcDrivers).noquote()
          << "uninstall of" << id << "left some of" << folder << "- its record is kept";
      return false;
    }
    nativeSettingsRemove(DriverRegistryPath, entry.packageName);
  } else {
    nativeSettingsRemove(registryPath(), entry.brandValue);
  }
  installState = DriverInstallState();
  return true;
}

}  // namespace korvain::app
