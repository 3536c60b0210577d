/*
 * Runs one upgrade plan on the runner's worker, image by image in the order 0, 1, 2, and stops at
 * the first image that fails. For each image it checks the publisher key and the attached VCI,
 * then downloads the image and its detached signature into a private folder, verifies both, and
 * rewrites the verified bytes as the flasher's file. It then runs the flasher and waits for the
 * VCI to come back. For app editions, image 1 is instead handed to a companion service.
 * verifyImage must come before placeVerifiedImage, since it leaves the open file, size and digest
 * that placeVerifiedImage checks against.
 */
#include "app/services/FirmwareUpgradeJob.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/core/GuardTexts.h"
#include "app/core/Logging.h"
#include "app/core/SharedCloud.h"
#include "app/core/VciRecord.h"
#include "app/services/CompanionHandOver.h"
#include "app/services/PublisherKeyTexts.h"
#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/FolderWalk.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/UserFolder.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {

namespace {

// The flashers take the VCI's address as an argument: only a dotted IPv4
// address goes there, never a word that a program could read as an option.
bool IsDottedIpv4(const std::string& text) {
  in_addr address{};
  return text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Only marked for translation here; report() translates each text in the "QObject" context at the
// moment it is sent.
const char* const kUpdating = QT_TRANSLATE_NOOP("QObject", "Updating,please wait...");
const char* const kReconnect = QT_TRANSLATE_NOOP(
    "QObject", "Reconnect VCI if indicator lights stop flashing to resume update.");
const char* const kLatest =
    QT_TRANSLATE_NOOP("QObject", "Congrats,it is already the latest version!");
const char* const kDownloadFailed =
    QT_TRANSLATE_NOOP("QObject", "Download failed.Please attempt the upgrade process again.");
const char* const kCheckFailed =
    QT_TRANSLATE_NOOP("QObject", "Check failed.Please attempt the upgrade process again.");
const char* const kStartFailed = QT_TRANSLATE_NOOP(
    "QObject", "Upgrade process start failed.Please attempt the upgrade process again.");
const char* const kUpgradeFailed =
    QT_TRANSLATE_NOOP("QObject", "Upgrade failed.Please attempt the upgrade process again.");
const char* const kOtherVci = QT_TRANSLATE_NOOP(
    "QObject",
    "Another VCI is connected instead of the one being upgraded.Please attempt the upgrade "
    "process again.");
const char* const kServiceRefusedUser = QT_TRANSLATE_NOOP(
    "QObject", "The service refused the new version: this user is not allowed to install it.");
const char* const kServiceNoKey = QT_TRANSLATE_NOOP(
    "QObject", "The service cannot verify the new version: it has no key configured.");
const char* const kServiceDidNotTake = QT_TRANSLATE_NOOP(
    "QObject",
    "The service did not take the new version.Please attempt the upgrade process again.");
const char* const kNoKey = kNoPublisherKeyText;
const char* const kUnusableKey = kUnusablePublisherKeyText;

// Keeps waitForVci's bar below 100, so only the done report shows a full bar.
constexpr int kWaitCap = 95;          // the wait's counter stops here
constexpr int kWifiAppLookFrom = 60;  // the application's wait looks from this value on
constexpr int kStopSliceMs = 50;
// 100 slices of 50 ms make the 5 s bound.
constexpr int kCancelWaitSlices = 100;  // 5 s for a cancelled download to end

// These types upgrade image 1 by handing a build to the companion service instead of running a
// flasher.
bool IsAppEdition(VciType type) { return type == 1 || type == 2; }

// The downloads' names in the private folder; the flasher's file gets the
// image's own name.
constexpr const char* kDownloadPrefix = "download-";

// Leaves fd at -1, so the destructor, removePrivateFolder and verifyImage may all close the same
// field without a double close.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Up to `maxBytes` of `fd` from `offset` on into `out`; false on a read error
// or when more follows.
bool ReadAt(int fd, uint64_t offset, uint64_t maxBytes, std::string& out) {
  out.clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<uint64_t>(n) > maxBytes) return false;
    out.append(buffer, static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
}

// Returns the raw digest bytes, not hex; only compared with another digest from this function.
std::string Sha256(const std::string& data) {
  return QCryptographicHash::hash(
             QByteArray::fromRawData(data.data(), static_cast<int>(data.size())),
             QCryptographicHash::Sha256)
      .toStdString();
}

// Whether `head` (an image's first bytes) names an image of the type in the
// first non-empty slot, as checkFirmwareImage says.
bool NamesItsType(const char* head, size_t length, const std::string& wifiFirmware,
                  const std::string& wifiApp, const std::string& mainFirmware) {
  // The window is one byte longer and zero-filled, so `text` always ends; a zero byte within the
  // head cuts the text shorter still.
  char window[wire::kFirmwareTagWindow + 1] = {};
  std::memcpy(window, head, length < wire::kFirmwareTagWindow ? length : wire::kFirmwareTagWindow);
  const std::string text(window);  // up to the first zero byte

  // Only the first non-empty name is looked at, in the order WiFi firmware, WiFi application, main
  // board; all empty gives false.
  wire::FirmwareImageGroup group;
  std::string name;
  if (!wifiFirmware.empty()) {
    group = wire::FirmwareImageGroup::WifiFirmware;
    name = wifiFirmware;
  } else if (!wifiApp.empty()) {
    group = wire::FirmwareImageGroup::WifiApp;
    name = wifiApp;
  } else if (!mainFirmware.empty()) {
    group = wire::FirmwareImageGroup::MainBoard;
    name = mainFirmware;
  } else {
    return false;
  }
  // A tag counts only when its group and image name both match and the tag occurs in the head's
  // text.
  for (const auto& t : wire::kFirmwareImageTags)
    if (t.group == group && name == t.imageName && text.find(t.tag) != std::string::npos)
      return true;
  return false;
}

// The default readVci hook: the published VCI record, of which only the serial number and address
// are kept.
FirmwareUpgradeJob::Vci ReadPublishedVci() {
  VciRecord record;
  readVciShareMemory(record);
  return {record.SN, record.vciIP};
}

}  // namespace

// Each value falls back to the built-in default and is raised to its least value; e.g.
// FirmwareDownloadPollMs = 0 becomes 1. A download limit of 0 makes any download still running at
// its first poll fail.
UpgradeTimings UpgradeTimings::FromSettings() {
  using platform::Settings;
  UpgradeTimings t;
  auto get = [](const char* key, int fallback, int least) {
    const int v = Settings::GetInt(key, fallback);
    return v < least ? least : v;
  };
  t.downloadPollMs = get("FirmwareDownloadPollMs", t.downloadPollMs, 1);
  t.downloadLimitMs = get("FirmwareDownloadLimitMs", t.downloadLimitMs, 0);
  t.vciPollMs = get("FirmwareVciPollMs", t.vciPollMs, 1);
  t.wifiFirmwareFirstLook = get("FirmwareWifiFirstLook", t.wifiFirmwareFirstLook, 1);
  t.reconnectTipFrom = get("FirmwareReconnectTipFrom", t.reconnectTipFrom, 1);
  t.vciWaitLimit = get("FirmwareVciWaitLimit", t.vciWaitLimit, 1);
  t.flasherLimitMs = get("FirmwareFlasherLimitMs", t.flasherLimitMs, 0);
  t.handOverLimitMs = get("FirmwareHandOverLimitMs", t.handOverLimitMs, 0);
  return t;
}

std::string UpgradePlan::DefaultFlasherDir() {
  // With no setting, the flashers are looked for beside the executable.
  return platform::Settings::Get("FirmwareFlasherDir", platform::ExecutableDir());
}

std::string UpgradePlan::DefaultTempDir() {
  // In a folder that others can change, another user could move the job's
  // private folder aside and put one of their own in its place.
  // The resolved path is what is used: no link on it that anyone else could
  // re-point once the flasher has been handed a path below it.
  // The user's own temporary folder, else run-time folder (platform/
  // UserFolder.h: never another user's that the environment names).
  for (const platform::UserBase base : {platform::UserBase::kTemp, platform::UserBase::kRuntime}) {
    // A folder that cannot be named is skipped. A refused one is logged and the next base tried,
    // then the system temporary folder; with none left, the empty result makes makePrivateFolder
    // fail and log "(none)".
    const std::string dir = platform::UserBaseFolder(base);
    if (dir.empty()) continue;
    const platform::CheckedFile folder = platform::Process::OpenGuardedFolder(dir);
    if (folder.valid()) return folder.path();
    qCWarning(lcFirmware).noquote() << "not used for the firmware images:"
                                    << QString::fromStdString(folder.refusal().Describe());
  }
  const platform::CheckedFile tmp =
      platform::Process::OpenGuardedFolder(platform::kSystemTempFolder);
  return tmp.valid() ? tmp.path() : std::string();
}

FirmwareUpgradeJob::FirmwareUpgradeJob(UpgradePlan plan, SharedCloud& cloud, Hooks hooks)
    : plan_(std::move(plan)), cloud_(cloud), hooks_(std::move(hooks)) {
  // Only readVci gets a default; with no stopping hook the job never stops early, and with no
  // report hook reports are dropped.
  if (!hooks_.readVci) hooks_.readVci = ReadPublishedVci;
}

FirmwareUpgradeJob::~FirmwareUpgradeJob() {
  CloseFd(verifiedFd_);
  CloseFd(imageDirFd_);
}

bool FirmwareUpgradeJob::stopping() const { return hooks_.stopping && hooks_.stopping(); }

// Sleeps in slices of at most 50 ms so a stop is noticed quickly; e.g. 120 ms sleeps 50, 50 and
// 20. Returns false as soon as stopping() holds, even when ms is 0.
bool FirmwareUpgradeJob::pause(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(left < kStopSliceMs ? left : kStopSliceMs));
  }
  return false;
}

// `text` is a translation key from the constants above.
void FirmwareUpgradeJob::report(int state, int percent, const char* text) {
  report(state, percent, QCoreApplication::translate("QObject", text));
}

void FirmwareUpgradeJob::report(int state, int percent, const QString& text) {
  SignalsUpgradeInfo_struct info;
  info.state = state;
  info.percent = percent;
  info.text = text;
  if (hooks_.report) hooks_.report(info);
}

// Each later image runs only while every earlier one succeeded. The closing report sets only the
// state, marking the job's end for the page.
bool FirmwareUpgradeJob::run() {
  const bool appEdition = IsAppEdition(plan_.type);
  qCInfo(lcFirmware).noquote() << "upgrade of" << QString::fromStdString(plan_.sn) << "type"
                               << plan_.type << "rows" << plan_.pending[0] << plan_.pending[1]
                               << plan_.pending[2];
  bool ok = true;
  if (ok && plan_.pending[0]) ok = upgradeWifiFirmware();
  // App editions do not flash image 1: its build goes to the companion service.
  if (ok && plan_.pending[1]) ok = appEdition ? downloadAppImage() : upgradeWifiApp();
  if (ok && plan_.pending[2]) ok = upgradeMainFirmware();
  // The flashers are done with the images: the private folder goes.
  removePrivateFolder();
  SignalsUpgradeInfo_struct end;
  end.state = ok ? UpgradeState::kJobSucceeded : UpgradeState::kJobFailed;
  if (hooks_.report) hooks_.report(end);
  qCInfo(lcFirmware) << "upgrade" << (ok ? "succeeded" : "failed");
  return ok;
}

bool FirmwareUpgradeJob::upgradeWifiFirmware() { return flashRow(0); }
bool FirmwareUpgradeJob::upgradeWifiApp() { return flashRow(1); }
bool FirmwareUpgradeJob::upgradeMainFirmware() { return flashRow(2); }

// An empty url downloads the row's image by serial number and image name; otherwise the given
// address is fetched, as for signatures. maxBytes is passed on to the client as the size cap.
bool FirmwareUpgradeJob::download(int row, const std::string& path, bool progress,
                                  uint64_t maxBytes, const std::string& url) {
  std::unique_ptr<SharedCloud::Download> started =
      url.empty() ? cloud_.download(plan_.sn, plan_.imageNames[row], path, maxBytes)
                  : cloud_.downloadUrl(url, path, maxBytes);
  // Nothing is reported as progress before the step is known to have started.
  if (!started) {
    // Refused (VCI unknown to the client, no address) or another download
    // holds the client: the step fails now rather than reading another's
    // progress.
    qCWarning(lcFirmware) << "row" << row << "download not started";
    fail(row, kDownloadFailed);
    return false;
  }
  // A cancelled download is not left running in the client, which would
  // refuse the next one, nor writing its part file once the private folder
  // is emptied: its worker lets go at once (a bounded wait all the same).
  const auto cancel = [&started] {
    started->cancel();
    for (int n = 0; n < kCancelWaitSlices && started->status() == DOWNLOAD_RUNNING; ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopSliceMs));
  };
  // The bar's counter starts at 1 for row 0, else 0, and goes up one per poll until it reaches the
  // row's cap. The cap itself is reported on completion.
  const int cap = kDownloadCap[row];
  int counter = row == 0 ? 1 : 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(plan_.timings.downloadLimitMs);
  for (;;) {
    // A stop cancels the download and ends the step with no failure text.
    if (!pause(plan_.timings.downloadPollMs)) {
      cancel();
      return false;
    }
    const unsigned int status = started->status();
    if (counter < cap) ++counter;
    // Completion is checked before the deadline, so a download that finished during the last poll
    // still counts.
    if (status == DOWNLOAD_DONE) {
      if (progress) report(UpgradeState::progress(row), cap, kUpdating);
      return true;
    }
    // Any status other than running or done is a failure.
    if (status != DOWNLOAD_RUNNING) {
      qCWarning(lcFirmware) << "row" << row << "download ended with status" << status;
      fail(row, kDownloadFailed);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      qCWarning(lcFirmware) << "row" << row << "download did not end within"
                            << plan_.timings.downloadLimitMs << "ms";
      cancel();
      fail(row, kDownloadFailed);
      return false;
    }
    if (progress) report(UpgradeState::progress(row), counter, kUpdating);
  }
}

// No VCI attached gives the general failure text; a different serial number gives the other-VCI
// text.
void FirmwareUpgradeJob::wrongVci(int row, const std::string& attached) {
  qCWarning(lcFirmware).noquote() << "row" << row << "not upgraded: the attached VCI is"
                                  << (attached.empty() ? QStringLiteral("none")
                                                       : QString::fromStdString(attached))
                                  << "instead of" << QString::fromStdString(plan_.sn);
  fail(row, attached.empty() ? kUpgradeFailed : kOtherVci);
}

bool FirmwareUpgradeJob::stillTheVci(int row) {
  const Vci now = hooks_.readVci();
  if (now.sn == plan_.sn) return true;
  wrongVci(row, now.sn);
  return false;
}

// Polls the published record until some VCI appears. A different serial number fails at once. The
// record's own address is used, falling back to the plan's when it has none. After vciWaitLimit
// empty polls the step fails; from the second poll on the bar is held at the row's download cap.
bool FirmwareUpgradeJob::vciToFlash(int row, std::string& vciIp) {
  const UpgradeTimings& t = plan_.timings;
  for (int n = 0;; ++n) {
    const Vci now = hooks_.readVci();
    if (!now.sn.empty()) {
      if (now.sn != plan_.sn) {
        wrongVci(row, now.sn);
        return false;
      }
      vciIp = now.vciIp.empty() ? plan_.vciIp : now.vciIp;
      return true;
    }
    if (n >= t.vciWaitLimit) {
      wrongVci(row, now.sn);
      return false;
    }
    if (n > 0) report(UpgradeState::progress(row), kDownloadCap[row], kUpdating);
    // A stop here ends the step silently.
    if (!pause(t.vciPollMs)) return false;
  }
}

// The signature's address is derived from the image's "url" value in the cloud; it is fetched with
// no progress reports and capped at the largest signature accepted.
bool FirmwareUpgradeJob::fetchSignature(int row, const std::string& path) {
  std::string url;
  // The call's return value is not looked at: only whether `url` came back empty decides.
  cloud_.with(
      [&](Cloudtalker& c) { return c.keyGetValue(plan_.sn, plan_.imageNames[row], "url", url); });
  if (url.empty()) {
    qCWarning(lcFirmware) << "row" << row << "no address for the signature";
    fail(row, kDownloadFailed);
    return false;
  }
  return download(row, path, false, platform::CodeSignature::kMaxSignatureBytes,
                  wire::SignatureUrl(url));
}

// The key is checked before anything is downloaded. The VCI is checked before the private folder
// is made. The three files are downloaded and verified before runFlasher, which checks the VCI
// once more.
bool FirmwareUpgradeJob::flashRow(int row) {
  // Nothing is fetched that could not be verified.
  using platform::CodeSignature;
  const std::string key = CodeSignature::ConfiguredKeyPath(CodeSignature::kPublisherKeySetting);
  const platform::SignatureCheck keyCheck = CodeSignature::CheckKey(key);
  if (keyCheck != platform::SignatureCheck::Valid) {
    const bool none = keyCheck == platform::SignatureCheck::NoKey;
    qCWarning(lcFirmware) << "row" << row << "not upgraded:"
                          << (none ? "no publisher key configured (PublisherKeyFile)"
                                   : "the publisher key (PublisherKeyFile) is unusable");
    fail(row, none ? kNoKey : kUnusableKey);
    return false;
  }
  if (!stillTheVci(row)) return false;
  if (!makePrivateFolder(row)) return false;
  const std::string file = kImageFiles[row];
  const std::string downloaded = kDownloadPrefix + file;
  const std::string signature = downloaded + wire::kSignatureSuffix;
  // Leftovers of earlier attempts under the row's three names go first (errors ignored), so
  // downloads start fresh and the flasher's file can be made with O_EXCL.
  for (const std::string& name : {file, downloaded, signature})
    ::unlinkat(imageDirFd_, name.c_str(), 0);
  if (!download(row, imageDir_ + "/" + downloaded, true, wire::kMaxFirmwareImageBytes) ||
      !fetchSignature(row, imageDir_ + "/" + signature) ||
      !verifyImage(row, downloaded, signature, key))
    return false;
  const std::string path = imageDir_ + "/" + file;
  if (!runFlasher(row, path)) return false;
  // The main board (row 2) is not waited for; images 0 and 1 are done only once the same VCI is
  // back.
  if (row != 2 && !waitForVci(row, kDownloadCap[row])) return false;
  report(UpgradeState::done(row), 100, kLatest);
  return true;
}

bool FirmwareUpgradeJob::makePrivateFolder(int row) {
  // One folder per job: later rows reuse it until removePrivateFolder closes its descriptor.
  if (imageDirFd_ >= 0) return true;
  // Made below the temporary folder's resolved path, never through a link:
  // the flasher is handed a path that nobody else can re-point.
  const platform::CheckedFile temp = platform::Process::OpenGuardedFolder(plan_.tempDir);
  if (!temp.valid()) {
    qCWarning(lcFirmware).noquote()
        << "no temporary folder for the images that other users cannot change:"
        << QString::fromStdString(plan_.tempDir.empty() ? std::string("(none)")
                                                        : temp.refusal().Describe());
    report(UpgradeState::failed(row), 0,
           withRefusal(QCoreApplication::translate("QObject", kDownloadFailed), temp.refusal()));
    return false;
  }
  // mkdtemp replaces the six X characters and writes into the buffer, hence the writable copy with
  // its terminator.
  std::string pattern = temp.path() + "/korvain-firmware-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    qCWarning(lcFirmware) << "no private folder for the images under"
                          << QString::fromStdString(plan_.tempDir) << std::strerror(errno);
    fail(row, kDownloadFailed);
    return false;
  }
  imageDir_ = name.data();
  // Reopened without following links and checked to be owned by this user, with no group or other
  // permission bits. Otherwise it is removed and the step fails.
  imageDirFd_ = ::open(name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (imageDirFd_ < 0 || ::fstat(imageDirFd_, &st) != 0 || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    qCWarning(lcFirmware).noquote()
        << "the private folder for the images is not ours:" << QString::fromStdString(imageDir_);
    CloseFd(imageDirFd_);
    ::rmdir(name.data());
    imageDir_.clear();
    fail(row, kDownloadFailed);
    return false;
  }
  return true;
}

// Goes through the held descriptor rather than the name. Files are unlinked and folders removed
// with their contents; the callback's true keeps the walk going.
void FirmwareUpgradeJob::emptyPrivateFolder() {
  if (imageDirFd_ < 0) return;
  // Only the job writes there: whatever is in it is the job's.
  platform::WalkFolder(
      imageDirFd_, imageDir_,
      [](const platform::FolderEntry& entry) {
        if (entry.kind == platform::FolderEntry::kItem)
          ::unlinkat(entry.folderFd, entry.name.c_str(), 0);
        else
          platform::RemoveFolderTreeAt(entry.folderFd, entry.name, entry.path);
        return true;
      },
      0);
}

// The verified image's descriptor is closed first.
void FirmwareUpgradeJob::removePrivateFolder() {
  CloseFd(verifiedFd_);
  if (imageDirFd_ < 0) return;
  emptyPrivateFolder();
  struct stat byName {};
  struct stat held {};
  // lstat does not follow a link, so the folder is removed by name only when the name still leads
  // to the held folder itself. The descriptor is closed either way, which makes the next
  // makePrivateFolder build a new folder.
  if (::lstat(imageDir_.c_str(), &byName) == 0 && ::fstat(imageDirFd_, &held) == 0 &&
      byName.st_dev == held.st_dev && byName.st_ino == held.st_ino)
    ::rmdir(imageDir_.c_str());
  CloseFd(imageDirFd_);
}

// The download is opened through the folder descriptor without following links and must be a
// regular file of at least the minimum size. It is read whole, up to the maximum, then its
// signature is read up to the signature cap. The signature must verify with the publisher key, and
// the image's head must name the row's type.
bool FirmwareUpgradeJob::verifyImage(int row, const std::string& file,
                                     const std::string& signatureFile, const std::string& key) {
  CloseFd(verifiedFd_);
  const int fd = ::openat(imageDirFd_, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) < wire::kMinFirmwareImageBytes) {
    qCWarning(lcFirmware) << "row" << row << "image missing or too small:"
                          << (fd < 0 ? -1 : static_cast<qint64>(st.st_size));
    if (fd >= 0) ::close(fd);
    fail(row, kDownloadFailed);
    return false;
  }
  // Kept open so placeVerifiedImage rereads this very file even if its name is replaced. It is
  // closed by the next verifyImage, removePrivateFolder or the destructor.
  verifiedFd_ = fd;
  std::string data, signature;
  if (static_cast<uint64_t>(st.st_size) > wire::kMaxFirmwareImageBytes ||
      !ReadAt(fd, 0, wire::kMaxFirmwareImageBytes, data)) {
    qCWarning(lcFirmware) << "row" << row
                          << "image too large or unreadable:" << static_cast<qint64>(st.st_size);
    fail(row, kCheckFailed);
    return false;
  }
  const int signatureFd =
      ::openat(imageDirFd_, signatureFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat sigSt {};
  const bool signatureRead =
      signatureFd >= 0 && ::fstat(signatureFd, &sigSt) == 0 && S_ISREG(sigSt.st_mode) &&
      ReadAt(signatureFd, 0, platform::CodeSignature::kMaxSignatureBytes, signature);
  if (signatureFd >= 0) ::close(signatureFd);
  using platform::CodeSignature;
  if (!signatureRead ||
      CodeSignature::Verify(key, data, signature) != platform::SignatureCheck::Valid) {
    qCWarning(lcFirmware) << "row" << row << "image refused: its signature does not verify";
    fail(row, kCheckFailed);
    return false;
  }
  const std::string& name = plan_.imageNames[row];
  // The row's image name goes into its own slot, so only a tag of that row's group can match.
  if (!NamesItsType(data.data(), data.size(), row == 0 ? name : "", row == 1 ? name : "",
                    row == 2 ? name : "")) {
    qCWarning(lcFirmware).noquote()
        << "row" << row << "image is no" << QString::fromStdString(name);
    fail(row, kCheckFailed);
    return false;
  }
  // What placeVerifiedImage compares the reread bytes with.
  verifiedSize_ = data.size();
  verifiedDigest_ = Sha256(data);
  return true;
}

// stat follows links here, so IsGuardedFolder must also hold for the path, on top of the name
// leading to the held folder.
bool FirmwareUpgradeJob::placeVerifiedImage(int row, const std::string& file) {
  // The folder's name must still lead to the folder the image was checked
  // in, and nobody else may be able to change the way there.
  struct stat byName {};
  struct stat held {};
  if (::stat(imageDir_.c_str(), &byName) != 0 || ::fstat(imageDirFd_, &held) != 0 ||
      byName.st_dev != held.st_dev || byName.st_ino != held.st_ino ||
      !platform::Process::IsGuardedFolder(imageDir_)) {
    qCWarning(lcFirmware).noquote()
        << "row" << row
        << "the private folder was moved or opened:" << QString::fromStdString(imageDir_);
    fail(row, kCheckFailed);
    return false;
  }
  ::unlinkat(imageDirFd_, file.c_str(), 0);
  // Made anew with O_EXCL and mode 0600 after the unlink, so no file or link that was already
  // there is written through.
  const int out = ::openat(imageDirFd_, file.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::string data;
  const bool read =
      out >= 0 && verifiedFd_ >= 0 && ReadAt(verifiedFd_, 0, wire::kMaxFirmwareImageBytes, data);
  // The bytes are reread from the held descriptor and must match the verified size and SHA-256
  // before they are written.
  const bool same = read && data.size() == verifiedSize_ && Sha256(data) == verifiedDigest_;
  const bool written = same && platform::WriteAll(out, data.data(), data.size());
  // Closed whenever it was opened, even after a failed read or check. Any failure removes the
  // partial file.
  const bool closed = out >= 0 && ::close(out) == 0;
  if (!written || !closed) {
    qCWarning(lcFirmware) << "row" << row
                          << (read && !same ? "the image changed since it was verified"
                                            : "cannot write the flasher's image");
    ::unlinkat(imageDirFd_, file.c_str(), 0);
    fail(row, kCheckFailed);
    return false;
  }
  return true;
}

bool FirmwareUpgradeJob::runFlasher(int row, const std::string& imagePath) {
  // The VCI may have been swapped during the download.
  std::string vciIp;
  if (!vciToFlash(row, vciIp)) return false;
  // After that wait, right before the flasher starts: its file, from the
  // bytes that were verified.
  const size_t slash = imagePath.rfind('/');
  if (!placeVerifiedImage(row, imagePath.substr(slash + 1))) return false;
  const platform::CheckedFile program =
      platform::Process::OpenTrustedProgram(plan_.flasherDir + "/" + kFlashers[row]);
  // Fixed bar values while the flasher runs: 50 for row 1, 75 for row 2; row 0 keeps its download
  // cap.
  if (row == 1) report(UpgradeState::progress(row), 50, kUpdating);
  if (row == 2) report(UpgradeState::progress(row), 75, kUpdating);
  if (!IsDottedIpv4(vciIp)) {
    qCWarning(lcFirmware) << "the VCI's address is not an IPv4 address:"
                          << QString::fromStdString(vciIp).left(64);
    fail(row, kStartFailed);
    return false;
  }
  if (!program.valid()) {
    qCWarning(lcFirmware).noquote()
        << "flasher refused:" << QString::fromStdString(program.refusal().Describe());
    report(UpgradeState::failed(row), 0,
           withRefusal(QCoreApplication::translate("QObject", kStartFailed), program.refusal()));
    return false;
  }
  platform::RunLimits limits;
  limits.timeoutMs = plan_.timings.flasherLimitMs;
  // RunProgram polls this. With leaveRunningOnStop, a stopped run leaves the flasher running and
  // the step ends with no failure text.
  limits.stop = [this] { return stopping(); };
  // A flasher cut off halfway could leave the VCI without firmware: when the
  // window closes it finishes on its own.
  limits.leaveRunningOnStop = true;
  const platform::ProgramResult result =
      platform::RunProgram(program, {imagePath, vciIp}, false, 0, limits);
  if (result.stopped) return false;
  if (!result.started) {
    qCWarning(lcFirmware).noquote()
        << "flasher did not start:" << QString::fromStdString(program.path());
    fail(row, kStartFailed);
    return false;
  }
  if (result.timedOut) {
    qCWarning(lcFirmware).noquote() << "flasher" << kFlashers[row] << "did not end within"
                                    << plan_.timings.flasherLimitMs << "ms; ended";
    fail(row, kUpgradeFailed);
    return false;
  }
  // A non-zero exit is shown with the start-failure text.
  if (result.exitCode != 0) {
    qCWarning(lcFirmware).noquote()
        << "flasher" << kFlashers[row] << "exit code" << result.exitCode;
    fail(row, kStartFailed);
    return false;
  }
  return true;
}

// Counts up from `percent` to kWaitCap, one per poll. Row 0 looks for the VCI from count
// wifiFirmwareFirstLook on; other rows look once the counter reaches 60. Were percent 40, the
// counter would be 41 at count 1 and first look at count 20. Only the same serial number counts as
// back; a different one fails; none keeps waiting up to vciWaitLimit counts.
bool FirmwareUpgradeJob::waitForVci(int row, int percent) {
  const UpgradeTimings& t = plan_.timings;
  int counter = percent;
  for (int n = 1;; ++n) {
    if (!pause(t.vciPollMs)) return false;
    if (counter < kWaitCap) ++counter;
    const bool look = row == 0 ? n >= t.wifiFirmwareFirstLook : counter >= kWifiAppLookFrom;
    if (look) {
      // Only the VCI that was flashed counts as back.
      const Vci now = hooks_.readVci();
      if (now.sn == plan_.sn) return true;
      if (!now.sn.empty()) {
        wrongVci(row, now.sn);
        return false;
      }
    }
    if (n >= t.vciWaitLimit) {
      qCWarning(lcFirmware) << "row" << row << "the VCI did not come back after" << n << "counts";
      fail(row, kUpgradeFailed);
      return false;
    }
    // For row 0 the reconnect tip replaces the waiting text from count reconnectTipFrom on.
    report(UpgradeState::progress(row), counter,
           row == 0 && n >= t.reconnectTipFrom ? kReconnect : kUpdating);
  }
}

// The build is not verified here; only its size is capped. After the downloads it waits one VCI
// poll and checks the VCI again before handing over.
bool FirmwareUpgradeJob::downloadAppImage() {
  constexpr int kRow = 1;
  if (!stillTheVci(kRow) || !makePrivateFolder(kRow)) return false;
  const std::string file = kAppImageDownload;
  const std::string signature = file + wire::kSignatureSuffix;
  // The build with its detached signature, capped at what the service
  // reads; the service installs the build only when it verifies.
  bool ok = download(kRow, imageDir_ + "/" + file, true, wire::kMaxCompanionBuildBytes) &&
            fetchSignature(kRow, imageDir_ + "/" + signature);
  if (ok) {
    report(UpgradeState::progress(kRow), 75, kUpdating);
    ok = pause(plan_.timings.vciPollMs) && stillTheVci(kRow) &&
         handOverAppImage(kRow, file, signature);
  }
  // The service keeps a copy of its own: nothing of the row stays here.
  emptyPrivateFolder();
  if (!ok) return false;
  report(UpgradeState::done(kRow), 100, kLatest);
  return true;
}

// Both files are opened through the folder descriptor without following links; if either is
// missing, the service is not asked and the result is kUnreadable. Both descriptors are closed
// whatever the outcome.
bool FirmwareUpgradeJob::handOverAppImage(int row, const std::string& file,
                                          const std::string& signatureFile) {
  using Result = wire::CompanionHandOverResult;
  const int build = ::openat(imageDirFd_, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int signature =
      ::openat(imageDirFd_, signatureFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const Result result =
      build < 0 || signature < 0
          ? Result::kUnreadable
          : HandOverCompanionBuild(plan_.companionInbox, build, signature,
                                   plan_.timings.handOverLimitMs, [this] { return stopping(); });
  if (build >= 0) ::close(build);
  if (signature >= 0) ::close(signature);
  if (result == Result::kTaken) return true;
  // A stop gives no failure text, as elsewhere.
  if (result == Result::kStopped) return false;
  qCWarning(lcFirmware).noquote() << "row" << row << "companion build not taken by the service at"
                                  << QString::fromStdString(plan_.companionInbox) + ":"
                                  << wire::CompanionHandOverText(result);
  // Refusals that concern the files themselves share the check-failed text; results not named here
  // get the general did-not-take text.
  switch (result) {
    case Result::kSenderRefused:
      fail(row, kServiceRefusedUser);
      break;
    case Result::kNoKey:
      fail(row, kServiceNoKey);
      break;
    case Result::kTooLarge:
    case Result::kBadSignature:
    case Result::kUnreadable:
      fail(row, kCheckFailed);
      break;
    default:
      fail(row, kServiceDidNotTake);
      break;
  }
  return false;
}

// Unlike the job's own files, opened by path, following links. Reads up to the tag window,
// retrying on EINTR and stopping at end of file or an error. A short file is judged on what was
// read; a file that cannot be opened gives false.
bool FirmwareUpgradeJob::checkFirmwareImage(const std::string& path,
                                            const std::string& wifiFirmware,
                                            const std::string& wifiApp,
                                            const std::string& mainFirmware) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[wire::kFirmwareTagWindow + 1] = {};
  size_t got = 0;
  while (got < wire::kFirmwareTagWindow) {
    const ssize_t n = ::read(fd, head + got, wire::kFirmwareTagWindow - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return NamesItsType(head, got, wifiFirmware, wifiApp, mainFirmware);
}

}  // namespace korvain::app
