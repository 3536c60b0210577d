#include "app/services/DriverPackageFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/BackgroundRunner.h"
#include "app/core/Constants.h"
#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/PackageFolder.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "service/DriverChangeIntent.h"
#include "service/DriverPackageCheck.h"
#include "service/DriverPackageStore.h"
#include "wire/DriverPackageSignature.h"
#include "wire/DriverPackages.h"

namespace korvain::app {

namespace {

constexpr int kMaxFileNameChars = 200;

using platform::MakePrivateFolderAt;
using platform::StillOurFolderAt;
using platform::StillTheFolderAt;

// Removes the job folders of processes that are gone from the folder open
// at `folderFd` (platform::RemoveLeftoverJobFoldersAt), the changes they
// left ended first (service::SettleDriverChange).
int RemoveLeftoverJobsAt(int folderFd) {
  const int removed = platform::RemoveLeftoverJobFoldersAt(folderFd, service::SettleDriverChange);
  if (removed > 0)
    qCInfo(lcFiles) << "removed" << removed << "folder(s) of driver jobs whose process is gone";
  return removed;
}

bool HasControlCharacter(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
      return true;
  return false;
}

}  // namespace

QString packageFolder(const QString& packageName) { return DataFolder + packageName; }

QString confinedDataFolder() {
  return QString::fromStdString(platform::NoLinkBelowRoot(service::DriverDataFolder()));
}

bool dataFolderGuarded() {
  platform::GuardRefusal refusal;
  const bool guarded = platform::FolderOrParentGuarded(service::DriverDataFolder(), &refusal);
  if (!guarded)
    qCWarning(lcFiles).noquote() << "data folder refused:"
                                 << QString::fromStdString(refusal.Describe());
  return guarded;
}

QString makeDataFolder() {
  std::string why;
  const std::string data = platform::MakeGuardedFolder(service::DriverDataFolder(), &why);
  if (data.empty()) qCWarning(lcFiles).noquote() << "data" << QString::fromStdString(why);
  return QString::fromStdString(data);
}

QString confinedPackageFolder(const QString& packageName) {
  if (!wire::IsDriverPackageName(packageName.toStdString())) return QString();
  const QString data = confinedDataFolder();
  if (data.isEmpty()) return QString();
  return QString::fromStdString(
      platform::NoLinkBelowRoot((data + QLatin1Char('/') + packageName).toStdString()));
}

bool isSafeFileName(const QString& name) {
  return !name.isEmpty() && name.size() <= kMaxFileNameChars &&
         !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && !HasControlCharacter(name);
}

bool isSafeVersionText(const QString& text) {
  return wire::IsDriverVersionText(text.toStdString());
}

bool checkDownloadedSize(qint64 size, const QJsonObject& latest) {
  const qint64 expectedSize =
      static_cast<qint64>(latest.value(QStringLiteral("size")).toDouble(-1));
  return expectedSize > 0 && size == expectedSize;
}

bool checkDownloadedHash(const QByteArray& sha256, const QJsonObject& latest) {
  const QJsonValue hash = latest.value(QStringLiteral("sha256"));
  if (hash.isUndefined() || hash.isNull()) return true;
  const QByteArray expected = hash.toString().toLower().toLatin1();
  return !expected.isEmpty() && expected == sha256;
}

bool checkDownloadedPackage(qint64 size, const QByteArray& sha256, const QJsonObject& latest) {
  return checkDownloadedSize(size, latest) && checkDownloadedHash(sha256, latest);
}

int64_t driverUnpackMaxBytes() { return service::DriverUnpackMaxBytes(); }

int removeLeftoverJobFolders(const QString& folder) {
  const platform::CheckedFile checked = platform::Process::OpenGuardedFolder(folder.toStdString());
  if (!checked.valid()) {
    qCWarning(lcFiles).noquote() << "no sweep of job folders in" << folder << "-"
                                 << QString::fromStdString(checked.refusal().Describe());
    return 0;
  }
  return RemoveLeftoverJobsAt(checked.fd());
}

int driverUnpackTimeoutMs() { return service::DriverUnpackTimeoutMs(); }

namespace {
// The file of a download while it arrives, in its job's folder (never a
// name the file gets: those start with no dot).
constexpr const char* kPartName = ".part";
}  // namespace

// The SHA-256 of a file as it is written, taken beside the writer: a thread
// of its own reads each stretch written so far back through the file's
// descriptor (from the page cache) and hashes it.  The writer wakes it once a
// stretch of kStretch bytes is there, so a piece costs the writer no more
// than a lock; finish() waits for the rest.
// The hash of a download as it is written.  Shared by the download and its
// job on the runner, which holds it as long as it runs: the job reads the
// file through a descriptor of its own, so it may start late, or after the
// download went, and then ends at once.  Whoever comes first does the work:
// the job, or finish() when the job has not started (a busy or stopped
// runner, or none at all).
class PackageDownload::Hasher {
 public:
  static constexpr int64_t kStretch = 1 << 20;

  explicit Hasher(int fd)
      : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
        context_(EVP_MD_CTX_new()),
        ready_(fd_ >= 0 && context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1) {}
  ~Hasher() {
    if (fd_ >= 0) ::close(fd_);
    EVP_MD_CTX_free(context_);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  bool ok() const { return ready_; }
  // The file holds `total` bytes from its start.
  void written(int64_t total) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      written_ = total;
      wake = total - announced_ >= kStretch;
      if (wake) announced_ = total;
    }
    if (wake) changed_.notify_all();
  }
  // The job: hashes each stretch as it is written, up to the end, a quit,
  // or `stopping` (the runner's stop, which waits for its jobs: then the
  // hash is left undone and the download fails).
  void run(const std::function<bool()>& stopping) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (worker_ != Worker::kNone) return;
      worker_ = Worker::kJob;
    }
    for (;;) {
      int64_t until = 0;
      bool last = false;
      {
        std::unique_lock<std::mutex> hold(lock_);
        const auto due = [&] { return quit_ || ended_ || written_ - hashed_ >= kStretch; };
        while (!due() && !stopping()) changed_.wait_for(hold, std::chrono::milliseconds(100));
        if (quit_ || !due()) break;
        until = written_;
        last = ended_;
      }
      if (!hashUpTo(until)) break;
      if (last) {
        const QByteArray digest = final();
        std::lock_guard<std::mutex> hold(lock_);
        digest_ = digest;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      jobDone_ = true;
    }
    changed_.notify_all();
  }
  // The hash of everything written, in lower-case hex; empty when the file
  // could not be read back.
  QByteArray finish() {
    bool self = false;
    int64_t until = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
      self = worker_ == Worker::kNone;
      if (self) worker_ = Worker::kCaller;
      until = written_;
    }
    changed_.notify_all();
    if (self) return hashUpTo(until) ? final() : QByteArray();
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return jobDone_; });
    return digest_;
  }
  // Ends the job at its next stretch, or keeps it from starting.
  void quit() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
      if (worker_ == Worker::kNone) worker_ = Worker::kCaller;
    }
    changed_.notify_all();
  }

 private:
  enum class Worker { kNone, kJob, kCaller };

  // Only the one worker calls these.
  bool hashUpTo(int64_t until) {
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(until - hashed_, kStretch)));
    while (hashed_ < until) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(until - hashed_, kStretch));
      const ssize_t n = ::pread(fd_, buffer.data(), want, hashed_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || EVP_DigestUpdate(context_, buffer.data(), static_cast<size_t>(n)) != 1)
        return false;
      hashed_ += n;
    }
    return true;
  }
  QByteArray final() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, md, &length) != 1) return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(length)).toHex();
  }

  const int fd_;
  EVP_MD_CTX* const context_;
  const bool ready_;
  int64_t hashed_ = 0;  // by the worker
  std::mutex lock_;
  std::condition_variable changed_;
  Worker worker_ = Worker::kNone;
  int64_t written_ = 0;    // bytes in the file
  int64_t announced_ = 0;  // ... when the job was last woken
  bool ended_ = false;     // nothing more comes: hash the rest and end
  bool quit_ = false;      // end at once
  bool jobDone_ = false;
  QByteArray digest_;  // the job's
};

PackageDownload::PackageDownload(const QJsonObject& latest, const QString& folder,
                                 BackgroundRunner* runner)
    : latest_(latest), folder_(folder), runner_(runner) {}

PackageDownload::~PackageDownload() { discard(); }

bool PackageDownload::begin(const QString& fileName, qint64) {
  if (dataFd_ >= 0 || whole_) return false;  // one body only
  if (!isSafeFileName(fileName)) {
    qCWarning(lcFiles).noquote() << "download refused, its file name:" << fileName;
    return false;
  }
  // DataFolder, or the folder given, as it is checked now: the job's folder
  // is made and reached through this descriptor only.
  if (folder_.isEmpty() && !dataFolderGuarded()) {
    folderUnsafe_ = true;
    return false;
  }
  const QString data = folder_.isEmpty() ? makeDataFolder() : folder_;
  if (data.isEmpty()) return false;
  dataPath_ = data.toStdString();
  dataFd_ = platform::OpenFolderNoFollow(dataPath_);
  if (dataFd_ < 0 || !StillTheFolderAt(dataFd_, dataPath_)) {
    qCWarning(lcFiles) << "data folder refused:" << data;
    discard();
    return false;
  }
  RemoveLeftoverJobsAt(dataFd_);
  jobFd_ = MakePrivateFolderAt(dataFd_, "download", jobName_);
  if (jobFd_ >= 0)
    fileFd_ = ::openat(jobFd_, kPartName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fileFd_ < 0) {
    qCWarning(lcFiles) << "no private folder for a download in" << data;
    discard();
    return false;
  }
  hasher_ = std::make_shared<Hasher>(fileFd_);
  if (!hasher_->ok()) {
    qCWarning(lcFiles) << "download refused: no SHA-256 to check it with";
    discard();
    return false;
  }
  // Beside the transfer; without the job, finish() hashes it all.
  if (BackgroundRunner* runner = runner_)
    runner->run(
        [runner, hasher = hasher_] { hasher->run([runner] { return runner->stopping(); }); });
  fileName_ = fileName.toStdString();
  return true;
}

bool PackageDownload::write(const char* data, size_t length) {
  if (fileFd_ < 0 || whole_ || !platform::WriteAll(fileFd_, data, length)) {
    qCWarning(lcFiles) << "download not written:" << (fileFd_ < 0 ? 0 : errno);
    return false;
  }
  written_ += static_cast<qint64>(length);
  if (hasher_) hasher_->written(written_);
  return true;
}

bool PackageDownload::finish() {
  if (fileFd_ < 0 || whole_) return false;
  if (hasher_) {
    digest_ = hasher_->finish();
    hasher_.reset();
    if (digest_.isEmpty()) {
      qCWarning(lcFiles) << "download not hashed: its file could not be read back";
      return false;
    }
  }
  if (::renameat2(jobFd_, kPartName, jobFd_, fileName_.c_str(), RENAME_NOREPLACE) != 0) {
    qCWarning(lcFiles) << "download not named:" << errno;
    return false;
  }
  whole_ = true;
  return true;
}

QString PackageDownload::archivePath() const {
  if (!whole_) return QString();
  return QString::fromStdString(dataPath_ + "/" + jobName_ + "/" + fileName_);
}

PackageCheck PackageDownload::check(const QByteArray& signature, const std::string& publisherKey,
                                    qint64 maxBytes, const std::string& package,
                                    const std::string& version,
                                    wire::DriverPackageSignature* record,
                                    wire::DriverRequestResult* refusal) const {
  if (!whole_) return PackageCheck::NotWhole;
  struct stat file {};
  if (::fstat(fileFd_, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size != written_ ||
      !checkDownloadedSize(written_, latest_))
    return PackageCheck::Size;
  if (!checkDownloadedHash(digest_, latest_)) return PackageCheck::Hash;
  // The record's digest against the hash of what was written, read back
  // through the file's own descriptor.
  wire::DriverPackageSignature read;
  wire::DriverRequestResult answer =
      written_ > maxBytes ? wire::DriverRequestResult::kTooLarge
                          : service::CheckDriverSignature(publisherKey, signature.toStdString(),
                                                          package, version, read);
  if (answer == wire::DriverRequestResult::kDone && read.sha256 != digest_.toStdString())
    answer = wire::DriverRequestResult::kDigestMismatch;
  if (answer != wire::DriverRequestResult::kDone) {
    if (refusal) *refusal = answer;
    return PackageCheck::Signature;
  }
  // What 7-Zip will open by its path is this very file.
  struct stat named {};
  if (::fstatat(jobFd_, fileName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != file.st_dev || named.st_ino != file.st_ino ||
      !StillOurFolderAt(dataFd_, jobName_, jobFd_) || !StillTheFolderAt(dataFd_, dataPath_))
    return PackageCheck::Moved;
  if (record) *record = read;
  return PackageCheck::Valid;
}

bool PackageDownload::copyFrom(int fd, const QString& fileName, qint64 maxBytes,
                               const std::function<bool()>& stop) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes ||
      !begin(fileName, st.st_size))
    return false;
  constexpr size_t kPiece = 1 << 20;
  std::vector<char> piece(kPiece);
  qint64 copied = 0;
  for (;;) {
    if (stop && stop()) return false;
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), copied);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    copied += n;
    if (copied > maxBytes || !write(piece.data(), static_cast<size_t>(n))) return false;
  }
  return finish();
}

void PackageDownload::discard() {
  if (hasher_) hasher_->quit();
  hasher_.reset();
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
  if (jobFd_ >= 0) {
    // Only the folder made here, still at its name.
    struct stat named {};
    struct stat opened {};
    if (::fstatat(dataFd_, jobName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(jobFd_, &opened) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      platform::RemoveFolderTreeAt(dataFd_, jobName_, dataPath_ + "/" + jobName_);
    ::close(jobFd_);
  }
  jobFd_ = -1;
  if (dataFd_ >= 0) ::close(dataFd_);
  dataFd_ = -1;
  whole_ = false;
}

bool unpackPackage(const QString& archive, const QString& packageName, bool deleteArchive,
                   const std::function<bool()>& stop, platform::GuardRefusal* refused,
                   const std::function<bool()>& record, const wire::DriverPackageEntry* recorded,
                   const QString& version) {
  if (confinedPackageFolder(packageName).isEmpty()) {
    qCWarning(lcFiles) << "package folder refused:" << packageName;
    return false;
  }
  std::string why;
  if (!service::UnpackDriverPackage(archive.toStdString(), packageName.toStdString(), stop, &why,
                                    refused, record, recorded, version.toStdString())) {
    qCWarning(lcFiles).noquote() << QString::fromStdString(why);
    return false;
  }
  if (deleteArchive) QFile::remove(archive);
  return true;
}

}  // namespace korvain::app
