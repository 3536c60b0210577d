// One vehicle-driver package as the driver page handles it: its catalogue id
// and entry, the version server's record, its install state as the registry
// records it, and the row's expanded flag; and the four operations on a
// package: read the installed set, install, switch on or off, uninstall.
//
// The registry layout (wire/DriverPackages.h) is shared with the discovery
// service, which runs the BMW and BENZ packages' programs from it; what is
// read and written there, and the package's removal, is the store's
// (service/DriverPackageStore.h), which the service uses for the members of
// its group too.  Switch
// libraries are loaded only from the package's own folder under DataFolder,
// by absolute path, and only when the file passes the same check as the
// programs the service starts (owned by root or this user, writable by
// nobody else, in guarded folders).  Uninstall removes only that folder,
// never through a link, whatever "InstallPath" holds, and deletes the key
// only once all of the folder is gone.
//
// The operations block (registry files, switch libraries, process ends, up to
// 3 s of waiting in uninstall): the driver page runs them on the background
// runner, one at a time per package.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <functional>

#include "app/core/Constants.h"
#include "wire/DriverPackageRequests.h"

namespace korvain::app {

struct DriverInstallState {
  QString installPath;     // folder the package was unpacked to; empty: not installed
  QString installVersion;  // "InstallVersion" through formatVersionText
  bool enabled = true;     // the package (or the brand in a shared package) is on
};

enum class DriverState { Install = 0, Installed = 1, Update = 2, Disabled = 3 };

// True when the driver package version `a` is newer than `b`, in the order
// the service checks a member's install by (wire::CompareDriverVersions:
// QVersionNumber's order of the texts).
bool isNewerDriverVersion(const QString& a, const QString& b);

class VehicleDriver {
 public:
  QString id;  // catalogue id; empty: the record stands for no package
  DriverCatalogueEntry entry;
  QJsonObject latest;  // the version server's record; empty when it sent none
  DriverInstallState installState;
  bool expanded = false;

  // Every catalogue id, in key order, with its install state from the
  // registry.  When a record cannot be read (this process may not read the
  // machine hive, its key or a value), `readError` (when given) gets why
  // (platform::Registry::LastError, the place and the reason) and that
  // package's state stands for nothing: the caller shows no guessed state.
  static QMap<QString, VehicleDriver> loadInstalled(QString* readError = nullptr);
  // Whether the package `package` (its registry key, whichever of its
  // brands) is recorded as installed: its "InstallPath" is not empty.  When
  // its record cannot be read, `readError` gets why, as loadInstalled tells
  // it (else it is emptied), and the answer stands for nothing.
  static bool packageInstalled(const QString& package, QString* readError);
  // The package a local archive belongs to: the first catalogue id (key
  // order) whose archiveKey occurs in the file name; an empty id when none.
  static VehicleDriver findByFileName(const QString& path);

  DriverState state() const;
  bool isInstalled() const { return !installState.installPath.isEmpty(); }
  // Installed, or the server has a record: the page lets the row expand.
  bool hasDetails() const { return isInstalled() || !latest.isEmpty(); }

  // Whether the package's changes go through the service: this process
  // does not write the PC's shared driver data itself (a member of the
  // service's group; service::WritesSharedDriverData).  The switch
  // libraries are called in this process either way.
  static bool changesThroughService();

  // Records the package as installed in `folder` (Windows spelling) and
  // switches it on; `enabled` tells afterwards whether that worked.  A
  // `version` (the one the package's signed record names) is recorded as
  // "InstallVersion" first, so the row does not ask for an update of what
  // it just installed; without one (an unsigned local archive)
  // "InstallVersion" is removed.  False when the record could not be
  // written (the hive's lock held past its wait...): nothing is recorded or
  // switched then, and this record stays as it was.
  bool install(const QString& folder, const QString& version = QString());
  // The same through the service: it copies the package open at
  // `packageFd` and its signature at `signatureFd`, checks its copy
  // against the signed record (`version`, when not empty, must be the
  // record's), unpacks it into the package's folder and records it with the
  // record's version; then the package is switched on.  The service's answer (kDone: installed;
  // `enabled` then tells whether switching on worked).  `stop` gives up the wait.
  wire::DriverRequestResult installThroughService(int packageFd, int signatureFd,
                                                  const QString& version,
                                                  const std::function<bool()>& stop = nullptr);
  // False when the package's mode switch refused (nothing is written then),
  // or the switch could not be recorded, here or by the service (`answer`
  // says why: the service's answer, or kNotStored; what the switch
  // libraries did is undone).
  bool setEnabled(bool enable, wire::DriverRequestResult* answer = nullptr,
                  const std::function<bool()>& stop = nullptr);
  // False when switching off failed (nothing is removed then), or when some
  // of the package's folder stays (a mount inside it, an entry that cannot
  // be removed, a data folder that is refused: its record stays, so it can
  // be removed again; `answer` kNotRemoved), or the record could not be
  // read or changed (kNotStored), or the service did not remove it
  // (`answer` says why).  Ends the package's own program (this user's or the
  // service's user's) first.
  bool uninstall(wire::DriverRequestResult* answer = nullptr,
                 const std::function<bool()>& stop = nullptr);

  // Registry path of the package's key (native settings form).
  QString registryPath() const;
  // The brands of this package that are switched on (their brand values
  // reading "1"); only brand values count.
  int brandsOn(QString* onlyBrand = nullptr) const;
};

}  // namespace korvain::app

Q_DECLARE_METATYPE(korvain::app::VehicleDriver)
