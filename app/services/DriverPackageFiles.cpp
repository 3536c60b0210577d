#include "app/services/DriverPackageFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/Constants.h"
#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/Leftovers.h"
#include "platform/Process.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"

namespace korvain::app {

namespace {

constexpr int kMaxFileNameChars = 200;
constexpr int kMaxVersionChars = 64;
constexpr const char* kUnpackCapSetting = "DriverUnpackMaxBytes";
constexpr int64_t kUnpackCapDefault = 4LL * 1024 * 1024 * 1024;
constexpr const char* kUnpackTimeoutSetting = "DriverUnpackTimeoutMs";
constexpr int kUnpackTimeoutDefault = 10 * 60 * 1000;

// `path` (below the root) when every folder on the way from the root to it
// is a real folder or does not exist yet; empty otherwise.
QString NoLinkBelowRoot(const std::string& path) {
  const std::string root = platform::RootDir();
  if (path.compare(0, root.size() + 1, root + "/") != 0) return QString();
  size_t at = root.size();
  while (at < path.size()) {
    const size_t next = path.find('/', at + 1);
    const std::string part = path.substr(0, next);
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return QString();
    if (next == std::string::npos) break;
    at = next;
  }
  return QString::fromStdString(path);
}

// The nearest folder on the way to `path` that exists: the path itself when
// it does.
std::string NearestExisting(std::string path) {
  struct stat st {};
  while (path.size() > 1 && ::lstat(path.c_str(), &st) != 0) {
    const size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return path;
}

// The folder open at `fd` is the one at `path` (no link), and that one is
// guarded.
bool StillTheFolderAt(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && platform::Process::IsGuardedFolder(path) &&
         ::lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// `name` in the folder open at `dirFd` is a folder (not a link).
bool IsFolderAt(int dirFd, const std::string& name) {
  struct stat st {};
  return !name.empty() && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

// Puts the folder `fresh` in the place of `target`, both names in the folder
// open at `dirFd`: renamed when there is no `target`; else in one step where
// the file system can swap two names (the old folder is then at `fresh`),
// or by two renames (the old folder first moved aside, back when the second
// one fails, removed when it worked).  Anything at `target` but a folder is
// left alone.
bool ReplaceFolderAt(int dirFd, const std::string& fresh, const std::string& target) {
  const char* from = fresh.c_str();
  const char* to = target.c_str();
  struct stat st {};
  if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && ::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  if (::renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  const std::string aside = fresh + ".old";
  if (::renameat2(dirFd, to, dirFd, aside.c_str(), RENAME_NOREPLACE) != 0) return false;
  if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) != 0) {
    (void)::renameat2(dirFd, aside.c_str(), dirFd, to, RENAME_NOREPLACE);
    return false;
  }
  platform::RemoveFolderTreeAt(dirFd, aside, aside);
  return true;
}

// The job folders' kinds: ".download-TAG-XXXXXX" and ".unpack-TAG-XXXXXX"
// (and ".unpack-TAG-XXXXXX.old" for a moment), TAG naming the process of the
// job (platform::OwnerTag).
constexpr const char* kJobPurposes[] = {"download", "unpack"};

// The process named in a job folder's name; none for any other name.
platform::LeftoverOwner JobFolderOwner(const std::string& name) {
  for (const char* purpose : kJobPurposes) {
    const std::string prefix = std::string(".") + purpose + "-";
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    return platform::ParseOwnerTag(name, prefix.size());
  }
  return platform::LeftoverOwner();
}

// Removes the job folders of processes that are gone from the folder open
// at `folderFd`.
int RemoveLeftoverJobsAt(int folderFd) {
  const int removed =
      platform::RemoveLeftovers(folderFd, platform::LeftoverKind::kFolder, JobFolderOwner);
  if (removed > 0)
    qCInfo(lcFiles) << "removed" << removed << "folder(s) of driver jobs whose process is gone";
  return removed;
}

// Makes a fresh folder of this user only (0700) named
// ".<purpose>-<owner tag>-XXXXXX" in the folder open at `dirFd` and opens it
// (never through a link); the descriptor, with `name` set, or -1.  It is
// this user's, a folder, and writable by nobody else (mode and ACL), as its
// descriptor shows, and held (an exclusive flock) while the descriptor is
// open: no sweep takes it from a job under way.
int MakePrivateFolderAt(int dirFd, const char* purpose, std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string tag = platform::OwnerTag();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(".") + purpose + "-" + tag + "-";
    for (int i = 0; i < 6; ++i)
      candidate += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)];
    if (::mkdirat(dirFd, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd =
        ::openat(dirFd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0 &&
        platform::Process::IsGuardedDescriptor(fd)) {
      // Held for the job's length; a file system without such locks still
      // keeps it by the owner tag.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      name = candidate;
      return fd;
    }
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return -1;
}

// The entry `name` of the folder open at `dirFd` is the folder open at `fd`
// (not a link), still this user's and writable by nobody else.
bool StillOurFolderAt(int dirFd, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &opened) == 0 && S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino && opened.st_uid == ::geteuid() &&
         platform::Process::IsGuardedDescriptor(fd);
}

// Takes the write permission of group and others from the folder open at
// `fd` and everything below it, through descriptors: links are neither
// followed nor changed.
void RestrictWritePermissionsAt(int fd) {
  ::fchmod(fd, 0700);
  platform::WalkFolder(fd, ".", [](const platform::FolderEntry& e) {
    if (!S_ISLNK(e.st.st_mode) && (e.st.st_mode & (S_IWGRP | S_IWOTH)))
      ::fchmodat(e.folderFd, e.name.c_str(), e.st.st_mode & 07755, 0);
    return true;
  });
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
  return NoLinkBelowRoot(platform::MapWindowsPath(DataFolder.toStdString()));
}

bool dataFolderGuarded() {
  const std::string data = platform::MapWindowsPath(DataFolder.toStdString());
  const platform::CheckedFile folder = platform::Process::OpenGuardedFolder(NearestExisting(data));
  if (!folder.valid())
    qCWarning(lcFiles).noquote() << "data folder refused:"
                                 << QString::fromStdString(folder.refusal().Describe());
  return folder.valid();
}

QString makeDataFolder() {
  const QString data = confinedDataFolder();
  if (data.isEmpty()) return QString();
  if (!dataFolderGuarded()) {
    qCWarning(lcFiles) << "data folder refused: it or a folder above it is not root's or ours, "
                          "or others may write to it:"
                       << data;
    return QString();
  }
  // Made writable by the owner only whatever the umask, parents included.
  if (!dirExists(data) && !platform::MakeDirs(data.toStdString(), 0755)) return QString();
  // Checked again as it is now, made or not.
  if (!platform::Process::IsGuardedFolder(data.toStdString())) return QString();
  return data;
}

QString confinedPackageFolder(const QString& packageName) {
  if (!isSafeFileName(packageName)) return QString();
  const QString data = confinedDataFolder();
  if (data.isEmpty()) return QString();
  return NoLinkBelowRoot((data + QLatin1Char('/') + packageName).toStdString());
}

bool isSafeFileName(const QString& name) {
  return !name.isEmpty() && name.size() <= kMaxFileNameChars &&
         !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
         !name.contains(QLatin1Char('\\')) && !HasControlCharacter(name);
}

bool isSafeVersionText(const QString& text) {
  if (text.isEmpty() || text.size() > kMaxVersionChars || text.startsWith(QLatin1Char('.')))
    return false;
  for (const QChar c : text) {
    const ushort u = c.unicode();
    const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                    u == '.' || u == '-' || u == '_' || u == '+';
    if (!ok) return false;
  }
  return true;
}

bool checkDownloadedPackage(qint64 size, const QByteArray& sha256, const QJsonObject& latest) {
  const qint64 expectedSize =
      static_cast<qint64>(latest.value(QStringLiteral("size")).toDouble(-1));
  if (expectedSize <= 0 || size != expectedSize) return false;
  const QJsonValue hash = latest.value(QStringLiteral("sha256"));
  if (hash.isUndefined() || hash.isNull()) return true;
  const QByteArray expected = hash.toString().toLower().toLatin1();
  return !expected.isEmpty() && expected == sha256;
}

int64_t driverUnpackMaxBytes() {
  const std::string text = platform::Settings::Get(kUnpackCapSetting);
  const long long cap = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
  return cap > 0 ? cap : kUnpackCapDefault;
}

int removeLeftoverJobFolders(const QString& folder) {
  const platform::CheckedFile checked = platform::Process::OpenGuardedFolder(folder.toStdString());
  if (!checked.valid()) {
    qCWarning(lcFiles).noquote() << "no sweep of job folders in" << folder << "-"
                                 << QString::fromStdString(checked.refusal().Describe());
    return 0;
  }
  return RemoveLeftoverJobsAt(checked.fd());
}

int driverUnpackTimeoutMs() {
  const int ms = platform::Settings::GetInt(kUnpackTimeoutSetting, kUnpackTimeoutDefault);
  return ms > 0 ? ms : kUnpackTimeoutDefault;
}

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
class PackageDownload::Hasher {
 public:
  static constexpr int64_t kStretch = 1 << 20;

  explicit Hasher(int fd) : fd_(fd), context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      // No thread: no hash, and the download is refused.
    }
  }
  ~Hasher() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    EVP_MD_CTX_free(context_);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  bool ok() const { return thread_.joinable(); }
  // The file holds `total` bytes from its start.
  void written(int64_t total) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      written_ = total;
      wake = total - announced_ >= kStretch;
      if (wake) announced_ = total;
    }
    if (wake) wake_.notify_one();
  }
  // Waits for the hash of everything written; its lower-case hex, empty when
  // the file could not be read back.
  QByteArray finish() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return digest_;
  }

 private:
  void run() {
    std::vector<char> buffer(static_cast<size_t>(kStretch));
    int64_t hashed = 0;
    for (;;) {
      int64_t until = 0;
      bool last = false;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return quit_ || ended_ || written_ - hashed >= kStretch; });
        if (quit_) return;
        until = written_;
        last = ended_;
      }
      while (hashed < until) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(until - hashed, kStretch));
        const ssize_t n = ::pread(fd_, buffer.data(), want, hashed);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || EVP_DigestUpdate(context_, buffer.data(), static_cast<size_t>(n)) != 1)
          return;
        hashed += n;
      }
      if (!last) continue;
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(context_, md, &length) == 1)
        digest_ = QByteArray(reinterpret_cast<const char*>(md), static_cast<int>(length)).toHex();
      return;
    }
  }

  const int fd_;
  EVP_MD_CTX* const context_;
  std::mutex lock_;
  std::condition_variable wake_;
  int64_t written_ = 0;    // bytes in the file
  int64_t announced_ = 0;  // ... when the thread was last woken
  bool ended_ = false;     // nothing more comes: hash the rest and end
  bool quit_ = false;      // end at once
  std::thread thread_;
  QByteArray digest_;
};

PackageDownload::PackageDownload(const QJsonObject& latest) : latest_(latest) {
  const QJsonValue hash = latest_.value(QStringLiteral("sha256"));
  hashing_ = !hash.isUndefined() && !hash.isNull();
}

PackageDownload::~PackageDownload() { discard(); }

bool PackageDownload::begin(const QString& fileName, qint64) {
  if (dataFd_ >= 0 || whole_) return false;  // one body only
  if (!isSafeFileName(fileName)) {
    qCWarning(lcFiles).noquote() << "download refused, its file name:" << fileName;
    return false;
  }
  if (!dataFolderGuarded()) {
    folderUnsafe_ = true;
    return false;
  }
  const QString data = makeDataFolder();
  if (data.isEmpty()) return false;
  // DataFolder as it is checked now: the job's folder is made and reached
  // through this descriptor only.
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
  if (hashing_) {
    hasher_ = std::make_unique<Hasher>(fileFd_);
    if (!hasher_->ok()) {
      qCWarning(lcFiles) << "download refused: no SHA-256 to check it with";
      discard();
      return false;
    }
  }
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
                                    qint64 maxBytes) const {
  if (!whole_) return PackageCheck::NotWhole;
  struct stat file {};
  if (::fstat(fileFd_, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size != written_ ||
      !checkDownloadedPackage(written_, hashing_ ? digest_ : QByteArray(), latest_))
    return PackageCheck::SizeOrHash;
  if (platform::CodeSignature::VerifyOpenFile(publisherKey, fileFd_, signature.toStdString(),
                                              static_cast<size_t>(std::max<qint64>(maxBytes, 0))) !=
      platform::SignatureCheck::Valid)
    return PackageCheck::Signature;
  // What 7-Zip will open by its path is this very file.
  struct stat named {};
  if (::fstatat(jobFd_, fileName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != file.st_dev || named.st_ino != file.st_ino ||
      !StillOurFolderAt(dataFd_, jobName_, jobFd_) || !StillTheFolderAt(dataFd_, dataPath_))
    return PackageCheck::Moved;
  return PackageCheck::Valid;
}

void PackageDownload::discard() {
  hasher_.reset();  // it reads through the file's descriptor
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
                   const std::function<bool()>& stop, platform::GuardRefusal* refused) {
  const QString folder = confinedPackageFolder(packageName);
  const QString data = folder.isEmpty() ? QString() : makeDataFolder();
  if (data.isEmpty()) {
    qCWarning(lcFiles) << "package folder refused:" << packageName;
    return false;
  }
  // DataFolder as it is checked now: the package goes into place through
  // this descriptor, never by a path that another folder could take meanwhile.
  const std::string dataPath = data.toStdString();
  const int dataFd = platform::OpenFolderNoFollow(dataPath);
  if (dataFd < 0 || !StillTheFolderAt(dataFd, dataPath)) {
    qCWarning(lcFiles) << "data folder refused:" << data;
    if (dataFd >= 0) ::close(dataFd);
    return false;
  }
  RemoveLeftoverJobsAt(dataFd);
  // A private folder made through DataFolder's descriptor and filled
  // through its own: 7-Zip runs in it by descriptor, and nothing is ever
  // reached by a path that another folder could take meanwhile.
  std::string freshName;
  const int freshFd = MakePrivateFolderAt(dataFd, "unpack", freshName);
  const std::string fresh = dataPath + "/" + freshName;
  const std::string target = packageName.toStdString();
  bool ok = freshFd >= 0;
  const bool madeHere = ok;
  if (ok) {
    UnpackLimits limits;
    limits.maxBytes = driverUnpackMaxBytes();
    limits.timeoutMs = driverUnpackTimeoutMs();
    limits.stop = stop;
    ok = unzipWith7zaAt(archive, freshFd, limits, refused);
  }
  // Still the folder 7-Zip filled, at its name, and ours alone.
  if (ok && !StillOurFolderAt(dataFd, freshName, freshFd)) {
    qCWarning(lcFiles) << "unpack folder changed during the unpack:"
                       << QString::fromStdString(fresh);
    ok = false;
  }
  if (ok) {
    RestrictWritePermissionsAt(freshFd);
    // Readable by the service, which starts the package's programs.
    ok = ::fchmod(freshFd, 0755) == 0 && StillOurFolderAt(dataFd, freshName, freshFd);
  }
  // Into place as a whole: swapped with the old folder (which then goes),
  // or renamed when there was none.  Checked again right before: nothing on
  // the way may have become a link, and DataFolder's path must still name
  // the folder of the descriptor, which is still guarded.
  if (ok && (confinedPackageFolder(packageName) != folder || !StillTheFolderAt(dataFd, dataPath))) {
    qCWarning(lcFiles) << "data folder changed during the unpack, package not put in place:"
                       << folder;
    ok = false;
  } else if (ok && !ReplaceFolderAt(dataFd, freshName, target)) {
    qCWarning(lcFiles) << "package folder not replaced:" << folder;
    ok = false;
  }
  // What is left at the fresh name: the old package, or a failed unpack.
  if (madeHere && IsFolderAt(dataFd, freshName))
    platform::RemoveFolderTreeAt(dataFd, freshName, fresh);
  if (freshFd >= 0) ::close(freshFd);
  ::close(dataFd);
  if (!ok) return false;
  if (deleteArchive) QFile::remove(archive);
  return true;
}

}  // namespace korvain::app
