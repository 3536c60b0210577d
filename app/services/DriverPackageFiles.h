// Where vehicle-driver packages live on this machine and the file work done on
// them off the GUI thread: storing and checking a download, unpacking an
// archive into its package folder, and the checks on names and versions from
// the network.
//
// Every package lives in DataFolder + its package name (for the BMW package
// "C:\ProgramData\Korvain\BMW", under the root).  Nothing here writes, loads or deletes
// anywhere else: a package folder (or a folder above it, up to the root) that
// is a symbolic link or no folder at all is refused, whatever the registry
// holds.  Nothing is saved or unpacked there unless DataFolder and every
// folder above it up to "/" is guarded (owned by root or this user, writable
// by nobody else: Process::IsGuardedFolder), so no other local user can
// swap a download or a package between its check and its use.  Installed
// files are left writable by their owner only, so the discovery service,
// which runs the packages' programs, accepts them.  A process that does not
// write the PC's shared data itself (a member of the service's group) has
// the service unpack and record its packages, and downloads them into a
// private folder of its own.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/services/HttpUtils.h"
#include "platform/PathGuard.h"
#include "wire/DriverPackageRequests.h"
#include "wire/DriverPackageSignature.h"
#include "wire/DriverPackages.h"

namespace korvain::app {

class BackgroundRunner;

// The package's folder as the registry records it (Windows spelling).
QString packageFolder(const QString& packageName);
// DataFolder on this machine; empty when a folder on the way below the root
// is a symbolic link or not a folder.
QString confinedDataFolder();
// DataFolder on this machine, made when missing (writable by its owner
// only); empty when it is refused, cannot be made, or is not guarded.
QString makeDataFolder();
// Whether DataFolder (or, while it is missing, the folder it would be made
// in) and every folder above it up to "/" is guarded as above.
bool dataFolderGuarded();
// The package's folder on this machine; empty for a name that is not a
// package's name (wire::IsDriverPackageName), or under the conditions above.
QString confinedPackageFolder(const QString& packageName);

// A file name from the network that may become part of a path: not empty, at
// most 200 characters, no leading dot (so neither "." nor ".."), no "/",
// "\" or control characters.
bool isSafeFileName(const QString& name);
// A version text from the network that may be recorded: 1 to 64 characters
// of letters, digits, ".", "-", "_" and "+", not starting with a dot.
bool isSafeVersionText(const QString& text);

// A downloaded package matches the server's record: its "size" (given and
// equal to `size`) and, when the record has one, its "sha256" (hex, any
// case; `sha256` is the package's digest in lower-case hex).
bool checkDownloadedPackage(qint64 size, const QByteArray& sha256, const QJsonObject& latest);
// Each half of it: the size, and the hash (true when the record has none).
bool checkDownloadedSize(qint64 size, const QJsonObject& latest);
bool checkDownloadedHash(const QByteArray& sha256, const QJsonObject& latest);

// What a PackageDownload's check came to.
enum class PackageCheck {
  Valid,
  NotWhole,   // the download did not finish
  Size,       // its size differs from the server's record (or the file's own)
  Hash,       // its hash differs from the server's record
  Moved,      // the file is no longer the one written, at its name in its job's folder
  Signature,  // its signed record refuses it (how: a wire::DriverRequestResult)
};

// One package download on its way to the disk, as the sink of its download
// (HttpUtils::download).  begin() checks DataFolder as makeDataFolder does
// (folderUnsafe() tells a refusal of the guard), or takes `folder` (a
// private folder of this user's own, when one is given), removes the job
// folders that killed processes left there (removeLeftoverJobFolders), and
// makes a fresh folder of this job only below it (".download-TAG-XXXXXX",
// TAG naming this process; 0700, made and opened through a descriptor of
// that folder and checked to be this user's and writable by nobody else,
// held while the job runs) and a part file in it; write() appends each
// piece as it arrives and counts it; a job on `runner` (the window's)
// hashes (OpenSSL's SHA-256) what was written, read back through the file's
// descriptor a stretch at a time beside the transfer, so the hash costs the
// transfer no time (the package's signed record names that digest, and the
// server's record may too); finish()
// waits for the last stretch's hash (or, when the job has not started or
// there is no runner, hashes the rest itself) and gives the whole file its name
// (HttpUtils::fileNameFor, a safe file name).  Nothing of the body stays in
// memory.  Every way out ends in discard() (or the destructor, from any
// thread): the part file or the file and the job's folder go, whatever came
// of the download.  One thread at a time: the download's, then the one that
// checks and unpacks it (or hands it to the service).
class PackageDownload : public DownloadSink {
 public:
  explicit PackageDownload(const QJsonObject& latest, const QString& folder = QString(),
                           BackgroundRunner* runner = nullptr);
  ~PackageDownload() override;
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;

  bool begin(const QString& fileName, qint64 announced) override;
  bool write(const char* data, size_t length) override;
  bool finish() override;

  // begin() refused because DataFolder is not guarded.
  bool folderUnsafe() const { return folderUnsafe_; }
  // The whole file's path in its job's folder (once finish() took it).
  QString archivePath() const;
  // The file as written, open for reading and writing (once finish() took
  // it; -1 before): what is handed on is that very file.
  int archiveFd() const { return whole_ ? fileFd_ : -1; }
  // The checks before the package is unpacked, on the very file written:
  // the bytes counted and hashed as they arrived and the file's own size
  // (through its descriptor) against the server's record
  // (checkDownloadedPackage) and `maxBytes`; the package's signed record
  // `signature` (service/DriverPackageCheck.h: it verifies against
  // `publisherKey` and names `package`, the catalogue's package, and
  // `version` when that is not empty) and its digest against the hash of
  // the file read back through the descriptor it was written by; last,
  // archivePath() still names that file, in the job's folder that is still
  // at its name in DataFolder, still this user's and writable by nobody
  // else, and DataFolder's path still names the folder checked at begin().
  // Valid with `record` (when given) set to the record; Signature with
  // `refusal` (when given) saying why the record refused it.
  PackageCheck check(const QByteArray& signature, const std::string& publisherKey, qint64 maxBytes,
                     const std::string& package, const std::string& version,
                     wire::DriverPackageSignature* record = nullptr,
                     wire::DriverRequestResult* refusal = nullptr) const;
  // Fills the download from the regular file open at `fd` (read from its
  // start, the caller keeps it) as if it arrived, at most `maxBytes`: begin()
  // with the name `fileName`, write() a piece at a time until `stop` says
  // so, finish().  False when any of them failed, the file holds more, or
  // `stop` ended it.
  bool copyFrom(int fd, const QString& fileName, qint64 maxBytes,
                const std::function<bool()>& stop = std::function<bool()>());
  void discard();

 private:
  class Hasher;

  QJsonObject latest_;
  QString folder_;  // where the job's folder is made; empty: DataFolder
  BackgroundRunner* runner_;
  std::shared_ptr<Hasher> hasher_;  // from begin() to finish() or discard(); the job's too
  QByteArray digest_;               // once finish() took the file (lower-case hex)
  qint64 written_ = 0;
  bool whole_ = false;
  bool folderUnsafe_ = false;
  std::string dataPath_;  // DataFolder as checked
  std::string jobName_;   // the job's folder in it
  std::string fileName_;  // the file's final name in the job's folder
  int dataFd_ = -1;
  int jobFd_ = -1;
  int fileFd_ = -1;
};

// Removes from `folder` the folders that driver jobs of processes now gone
// left there (".download-*", ".unpack-*" and the service's ".handover-*",
// platform::RemoveLeftoverJobFoldersAt; killed while they ran, their
// names carry the process and its start time; the change of a package that
// one of them left is ended first, service::SettleDriverChange): only when `folder` passes
// the guard (Process::OpenGuardedFolder), through its descriptor, only this
// user's folders, no link followed.  The folders of jobs under way, in this
// process or another, stay.  Each job run here does this in DataFolder as
// it starts; the number removed.
int removeLeftoverJobFolders(const QString& folder);

// The bounds of unpacking a package (settings "DriverUnpackMaxBytes",
// default 4 GiB, and "DriverUnpackTimeoutMs", default 10 minutes).
int64_t driverUnpackMaxBytes();
int driverUnpackTimeoutMs();

// Unpacks the archive into the package's confined folder below DataFolder
// (platform::UnpackIntoFolder: listed and refused first when an item would
// land outside it or is a link, or the listing is not whole; the job
// folders that killed processes left in DataFolder go first; unpacked into
// a fresh private folder, ".unpack-TAG-XXXXXX", made through DataFolder's
// descriptor and put in place whole; nothing written through a path another
// user could change) within the bounds above and until `stop` says so; the
// failure's reason is logged.  `record` (when given) records the package
// once its new folder is in place and before the old one goes; when it
// fails, the old folder is put back.  What it records (`recorded`
// installed at `version`) is written down before the swap, for the next
// job to finish should this one be killed (service/DriverChangeIntent.h).
// On any failure the package's folder
// is left as it was.  The archive is deleted on success when asked.  False
// when the folder is refused, the extraction fails or the record does; when
// the guard refused the 7-Zip program, `refused` (when given) says where
// and why.
bool unpackPackage(const QString& archive, const QString& packageName, bool deleteArchive,
                   const std::function<bool()>& stop = std::function<bool()>(),
                   platform::GuardRefusal* refused = nullptr,
                   const std::function<bool()>& record = std::function<bool()>(),
                   const wire::DriverPackageEntry* recorded = nullptr,
                   const QString& version = QString());

}  // namespace korvain::app
