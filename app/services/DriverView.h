// The page "Vehicle Drivers" (page 22): the vehicle-driver packages with
// their state and the server's latest versions; install or update from the
// server, install a local archive, switch on or off, uninstall.  Feedback goes
// out as toasts through the event bus (ShowMessage).
//
// The version request and downloads run on the window's background runner
// (HttpUtils); their results come back to the GUI thread.  A package from the
// server is written, as it arrives, to a part file in a private folder of
// its own job below the data folder, counted and hashed on the way, and
// named once whole (PackageDownload): it is never held in memory.  It comes
// with its signature (the package's address followed by ".sig": a signed
// record, wire/DriverPackageSignature.h), and is unpacked only when its size
// and hash match the server's record and that record verifies against the
// publisher's key (setting "PublisherKeyFile") and names this package, the
// version the server announced and the digest of that very file; the
// version recorded is the record's.  Without a usable key or a size in the
// record nothing is downloaded.  Every way out (a failure, a refused check,
// the page going) removes the job's folder with the file.  A local archive
// with its signature beside it ("<archive>.sig") is copied into a job folder
// and checked there the same way (any version); one without is the user's
// own choice and needs none.  A refusal of the record shows its reason
// below the page's text.  Checking a download, unpacking, the registry and
// switch-library work of install, switch and uninstall run on the window's
// background runner, one job at a time per package; nothing is stored or
// installed while the data folder, or a folder above it, could be changed by
// another user (the toast "DriverFolderUnsafe"); the rows are updated
// when the result comes back, found again by package id, so a list rebuilt
// meanwhile (a new load) loses nothing and no job's result lands on another
// row.  A download or job in progress shows in its row's progress bar, also
// after a rebuild.  Closing the page ends an unpack under way.
//
// A process that does not write the PC's shared driver data itself (a
// member of the service's group: VehicleDriver::changesThroughService) makes
// these changes through the service: it downloads into a private folder of
// its own (platform::PrivateUserDataDir), checks the download as above and
// hands the package and its signature to the service, which checks its
// own copy the same way (and takes no version older than the one
// installed from a member), unpacks and records it; switching and
// uninstalling are recorded by the service too, the switch libraries still
// called here.  A local archive goes the same way and then needs its
// signature beside it ("<archive>.sig").  What the service answers shows in
// the toast below the page's own text (only root and the group's members
// may change driver packages, the service is not running, the signature is
// another package's...).
//
// Every failed download or install says why on a line of its own below the
// page's own text ("Download failed", "Unzip file failed"): the server's
// status, a package larger than the server's record or than the download
// limit, a redirect to an address that is not https, its size, hash or
// signed record that does not match (a signature too large to be one is
// refused as no record), no usable key, a package that cannot
// be unpacked, a record that could not be written (and, after such a
// failure, the package's folder and record stay as they were).  A page
// that cannot read the packages' records (a member whose machine hive's
// folders are not readable to it) shows that, with why, in place of its
// list: never an empty list or a state it could not read.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/services/VehicleDriver.h"
#include "platform/PathGuard.h"

class QListWidget;
class QListWidgetItem;

namespace korvain::app {

class AppShared;
class PackageDownload;
enum class PackageCheck;
class PageHost;

class DriverView : public QWidget {
  Q_OBJECT

 public:
  // The page's questions to the user; tests and tools answer them.
  struct Dialogs {
    // The chosen archive; empty when none was chosen.
    std::function<QString(QWidget* parent)> chooseZipFile;
    // 2 when the user confirmed (the second button), else 1 or 0.
    std::function<int(QWidget* parent, const QString& title, const QString& text)> confirm;
  };

  DriverView(PageHost& host, AppShared& bus, Dialogs dialogs = Dialogs(),
             QWidget* parent = nullptr);
  ~DriverView() override;

  // An empty serial number shows the installed packages; else the full list
  // once the server answered.
  void reload(const QString& serialNumber);
  bool isChinese() const;

  void onItemClicked(QListWidgetItem* item);
  void onStatusClicked(QListWidgetItem* item);
  void installLocalDriver();
  void setDriverEnabled(QListWidgetItem* detailItem, bool enable);
  void uninstallDriver(QListWidgetItem* detailItem);

  // What a page shows where the packages' records cannot be read: that they
  // cannot, with `why` (the place and the reason) on a line below.
  static QString recordsUnreadableText(const QString& why);

  // What the page shows, for tests and tools.
  QListWidget* listWidget() const { return list; }
  bool isLocalMode() const { return localMode; }
  const QString& currentError() const { return errorText; }
  // Why the installed packages' records could not be read (the page then
  // shows no rows); empty when they were.
  const QString& recordsError() const { return recordsError_; }
  // The driver row of a package id; null when the list has none.
  QListWidgetItem* itemFor(const QString& id) const;
  // A version request, a download or a package job is under way.
  bool busy() const;

 private:
  struct Progress {
    qint64 received = 0;
    qint64 total = 0;
  };
  struct JobResult {
    bool ok = false;
    VehicleDriver driver;
    bool folderUnsafe = false;         // refused: the data folder is not guarded
    platform::GuardRefusal refused{};  // the guard refused 7-Zip: where and why
    // The service's answer, for a change made through it (kNotStored too
    // for a record this process could not write).
    wire::DriverRequestResult answer = wire::DriverRequestResult::kDone;
    // Why the page's own checks or unpack refused it: a text of the
    // catalogue (context "QObject"), translated on the GUI thread.
    const char* reason = nullptr;
  };

  void buildPage();
  void loadDeviceDrivers();
  void applyVersions(const QJsonValue& answer);
  void rebuildList();
  void showInstalledDrivers(const QString& message);
  // In place of the list: the packages' records cannot be read, and why.
  void showRecordsUnreadable(const QString& why);
  void showLocalData(const QList<VehicleDriver>& packages, const QString& message);
  void addSectionHeader(const QString& title, bool withButton);
  QListWidgetItem* addDriverRow(const VehicleDriver& driver);
  void updateRow(QWidget* row, const VehicleDriver& driver);
  void refreshRow(QListWidgetItem* item, const VehicleDriver& driver);
  void insertDetailRow(const VehicleDriver& driver, int row);
  void setArrow(QWidget* row, bool expanded, bool details);
  // Closes the row's detail row when it is open.
  void collapse(QListWidgetItem* item);
  void downloadDriver(QListWidgetItem* item, const VehicleDriver& driver);
  // The package's signature after the package; then the install job.
  void downloadSignature(const VehicleDriver& driver, std::shared_ptr<PackageDownload> package,
                         const std::string& publisherKey, bool throughService);
  using Stop = std::function<bool()>;
  // True once the page or the runner goes: jobs end their unpacking.
  Stop jobStop() const;
  // Jobs of the runner: check the downloaded file and its signature, then
  // unpack and record (or have the service do it); the download's folder
  // goes in any case.
  static JobResult installDownload(PackageDownload& package, const QByteArray& signature,
                                   const VehicleDriver& driver, const std::string& publisherKey,
                                   bool throughService, const Stop& stop);
  // A refusal of a package's check (not Valid) as the toast tells it: its
  // reason in `result` (a check of the signed record leaves the service's
  // answer there, which says the same); the words for the log.
  static const char* explainRefusal(PackageCheck check, JobResult& result);
  static JobResult installFromZip(const QString& zipPath, const VehicleDriver& driver,
                                  const QString& version, const Stop& stop);
  // A local archive with its signature beside it: copied into a job folder
  // of the data folder as a download would be, checked there as a download
  // is (the package its signed record names, its digest) and installed with
  // the record's version.
  static JobResult installSignedZip(const QString& zipPath, const VehicleDriver& driver,
                                    const std::string& publisherKey, const Stop& stop);
  // The end of an install on the GUI thread: the failure's toast, or the
  // package's rows afresh (a row added for it when the list has none and
  // `addMissingRow`).
  void finishInstall(const JobResult& result, const QString& failureText, bool addMissingRow);
  // The toast "DownloadFailed" (or "DriverFolderUnsafe") with the reason
  // below it (why the service cannot take it, else `reason`) and the row's
  // button again.
  void showDownloadFailed(const QString& id, bool folderUnsafe = false,
                          wire::DriverRequestResult answer = wire::DriverRequestResult::kDone,
                          const QString& reason = QString());
  // A local archive installed through the service, with its signature
  // beside it.
  void installLocalThroughService(const QString& file, const VehicleDriver& driver);
  // Runs `job` for the package on the runner; `done` gets its result.
  bool runPackageJob(const VehicleDriver& driver, std::function<JobResult()> job,
                     std::function<void(const JobResult&)> done);
  void endPackageJob(const VehicleDriver& driver);
  // The install states of every row of the package afresh from the
  // registry (the list gives way to showRecordsUnreadable when they cannot
  // be read).
  void refreshPackageRows(const QString& packageName);
  // The driver row above a detail row; null when there is none.
  QListWidgetItem* driverRowAbove(QListWidgetItem* detailItem) const;
  QString displayName(const VehicleDriver& driver) const;
  void toast(const QString& text);

  PageHost& host_;
  AppShared& bus_;
  Dialogs dialogs_;

  QMap<QString, VehicleDriver> drivers;
  QString errorText;
  QString recordsError_;
  bool localMode = false;
  QListWidget* list = nullptr;

  quint64 loadGeneration_ = 0;
  int requestsRunning_ = 0;
  QSet<QString> busyPackages_;        // package names with a job under way
  QMap<QString, Progress> progress_;  // package id -> its download's progress
  // Set when the page goes; the jobs hold it.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvain::app
