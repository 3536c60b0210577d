#include "app/services/FirmwareUpgradeJob.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "app/core/SharedCloud.h"
#include "app/core/VciRecord.h"
#include "app/services/PublisherKeyTexts.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {

namespace {

// The flashers take the VCI's address as an argument: only a dotted IPv4
// address goes there, never a word that a program could read as an option.
bool IsDottedIpv4(const std::string& text) {
  in_addr address{};
  return text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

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
const char* const kNoKey = kNoPublisherKeyText;
const char* const kUnusableKey = kUnusablePublisherKeyText;

constexpr int kWaitCap = 95;          // the wait's counter stops here
constexpr int kWifiAppLookFrom = 60;  // the application's wait looks from this value on
constexpr int kStopSliceMs = 50;

bool IsAppEdition(VciType type) { return type == 1 || type == 2; }

// Size of the regular file `path` (not followed when it is a link); -1 when
// there is none.
int64_t FileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? static_cast<int64_t>(st.st_size) : -1;
}

FirmwareUpgradeJob::Vci ReadPublishedVci() {
  VciRecord record;
  readVciShareMemory(record);
  return {record.SN, record.vciIP};
}

}  // namespace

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
  return t;
}

std::string UpgradePlan::DefaultFlasherDir() {
  return platform::Settings::Get("FirmwareFlasherDir", platform::ExecutableDir());
}

std::string UpgradePlan::DefaultTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

FirmwareUpgradeJob::FirmwareUpgradeJob(UpgradePlan plan, SharedCloud& cloud, Hooks hooks)
    : plan_(std::move(plan)), cloud_(cloud), hooks_(std::move(hooks)) {
  if (!hooks_.readVci) hooks_.readVci = ReadPublishedVci;
}

FirmwareUpgradeJob::~FirmwareUpgradeJob() = default;

bool FirmwareUpgradeJob::stopping() const { return hooks_.stopping && hooks_.stopping(); }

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

void FirmwareUpgradeJob::report(int state, int percent, const char* text) {
  SignalsUpgradeInfo_struct info;
  info.state = state;
  info.percent = percent;
  info.text = QCoreApplication::translate("QObject", text);
  if (hooks_.report) hooks_.report(info);
}

bool FirmwareUpgradeJob::run() {
  const bool appEdition = IsAppEdition(plan_.type);
  qCInfo(lcFirmware).noquote() << "upgrade of" << QString::fromStdString(plan_.sn) << "type"
                               << plan_.type << "rows" << plan_.pending[0] << plan_.pending[1]
                               << plan_.pending[2];
  bool ok = true;
  if (ok && plan_.pending[0]) ok = upgradeWifiFirmware();
  if (ok && plan_.pending[1]) ok = appEdition ? downloadAppImage() : upgradeWifiApp();
  if (ok && plan_.pending[2]) ok = upgradeMainFirmware();
  // The flashers are done with the images: the private folder goes.
  if (!imageDir_.empty()) removeFolder(QString::fromStdString(imageDir_));
  SignalsUpgradeInfo_struct end;
  end.state = ok ? UpgradeState::kJobSucceeded : UpgradeState::kJobFailed;
  if (hooks_.report) hooks_.report(end);
  qCInfo(lcFirmware) << "upgrade" << (ok ? "succeeded" : "failed");
  return ok;
}

bool FirmwareUpgradeJob::upgradeWifiFirmware() { return flashRow(0); }
bool FirmwareUpgradeJob::upgradeWifiApp() { return flashRow(1); }
bool FirmwareUpgradeJob::upgradeMainFirmware() { return flashRow(2); }

bool FirmwareUpgradeJob::download(int row, const std::string& path, bool progress,
                                  const std::string& url) {
  std::unique_ptr<SharedCloud::Download> started =
      url.empty() ? cloud_.download(plan_.sn, plan_.imageNames[row], path)
                  : cloud_.downloadUrl(url, path);
  if (!started) {
    // Refused (VCI unknown to the client, no address) or another download
    // holds the client: the step fails now rather than reading another's
    // progress.
    qCWarning(lcFirmware) << "row" << row << "download not started";
    fail(row, kDownloadFailed);
    return false;
  }
  const int cap = kDownloadCap[row];
  int counter = row == 0 ? 1 : 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(plan_.timings.downloadLimitMs);
  for (;;) {
    if (!pause(plan_.timings.downloadPollMs)) return false;
    const unsigned int status = started->status();
    if (counter < cap) ++counter;
    if (status == DOWNLOAD_DONE) {
      if (progress) report(UpgradeState::progress(row), cap, kUpdating);
      return true;
    }
    if (status != DOWNLOAD_RUNNING) {
      qCWarning(lcFirmware) << "row" << row << "download ended with status" << status;
      fail(row, kDownloadFailed);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      qCWarning(lcFirmware) << "row" << row << "download did not end within"
                            << plan_.timings.downloadLimitMs << "ms";
      fail(row, kDownloadFailed);
      return false;
    }
    if (progress) report(UpgradeState::progress(row), counter, kUpdating);
  }
}

void FirmwareUpgradeJob::wrongVci(int row, const std::string& attached) {
  qCWarning(lcFirmware).noquote() << "row" << row << "not upgraded: the attached VCI is"
                                  << (attached.empty() ? QStringLiteral("none")
                                                       : QString::fromStdString(attached))
                                  << "instead of" << QString::fromStdString(plan_.sn);
  fail(row, kUpgradeFailed);
}

bool FirmwareUpgradeJob::stillTheVci(int row) {
  const Vci now = hooks_.readVci();
  if (now.sn == plan_.sn) return true;
  wrongVci(row, now.sn);
  return false;
}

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
    if (!pause(t.vciPollMs)) return false;
  }
}

bool FirmwareUpgradeJob::fetchSignature(int row, const std::string& path) {
  std::string url;
  cloud_.with(
      [&](Cloudtalker& c) { return c.keyGetValue(plan_.sn, plan_.imageNames[row], "url", url); });
  if (url.empty()) {
    qCWarning(lcFirmware) << "row" << row << "no address for the signature";
    fail(row, kDownloadFailed);
    return false;
  }
  return download(row, path, false, wire::SignatureUrl(url));
}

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
  if (imageDir_.empty()) {
    std::string pattern = plan_.tempDir + "/korvain-firmware-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
      qCWarning(lcFirmware) << "no private folder for the images under"
                            << QString::fromStdString(plan_.tempDir) << std::strerror(errno);
      fail(row, kDownloadFailed);
      return false;
    }
    imageDir_ = name.data();
  }
  const std::string path = imageDir_ + "/" + kImageFiles[row];
  const std::string signature = path + wire::kSignatureSuffix;
  ::unlink(path.c_str());
  ::unlink(signature.c_str());
  if (!download(row, path, true) || !fetchSignature(row, signature)) return false;

  const int64_t size = FileSize(path);
  if (size < static_cast<int64_t>(wire::kMinFirmwareImageBytes)) {
    qCWarning(lcFirmware) << "row" << row << "image missing or too small:" << size;
    fail(row, kDownloadFailed);
    return false;
  }
  if (size > static_cast<int64_t>(wire::kMaxFirmwareImageBytes)) {
    qCWarning(lcFirmware) << "row" << row << "image too large:" << size;
    fail(row, kCheckFailed);
    return false;
  }
  // The very file the flasher gets, in the job's private folder.
  if (CodeSignature::VerifyFile(key, path, signature, wire::kMaxFirmwareImageBytes) !=
      platform::SignatureCheck::Valid) {
    qCWarning(lcFirmware) << "row" << row << "image refused: its signature does not verify";
    fail(row, kCheckFailed);
    return false;
  }
  const std::string& name = plan_.imageNames[row];
  if (!checkFirmwareImage(path, row == 0 ? name : "", row == 1 ? name : "", row == 2 ? name : "")) {
    qCWarning(lcFirmware).noquote()
        << "row" << row << "image is no" << QString::fromStdString(name);
    fail(row, kCheckFailed);
    return false;
  }
  if (!runFlasher(row, path)) return false;
  if (row != 2 && !waitForVci(row, kDownloadCap[row])) return false;
  report(UpgradeState::done(row), 100, kLatest);
  return true;
}

bool FirmwareUpgradeJob::runFlasher(int row, const std::string& imagePath) {
  // The VCI may have been swapped during the download.
  std::string vciIp;
  if (!vciToFlash(row, vciIp)) return false;
  const platform::CheckedFile program =
      platform::Process::OpenTrustedProgram(plan_.flasherDir + "/" + kFlashers[row]);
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
        << "flasher missing or not trusted:"
        << QString::fromStdString(plan_.flasherDir) + "/" + kFlashers[row];
    fail(row, kStartFailed);
    return false;
  }
  platform::RunLimits limits;
  limits.timeoutMs = plan_.timings.flasherLimitMs;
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
  if (result.exitCode != 0) {
    qCWarning(lcFirmware).noquote()
        << "flasher" << kFlashers[row] << "exit code" << result.exitCode;
    fail(row, kStartFailed);
    return false;
  }
  return true;
}

bool FirmwareUpgradeJob::waitForVci(int row, int percent) {
  const UpgradeTimings& t = plan_.timings;
  int counter = percent;
  for (int n = 1;; ++n) {
    if (!pause(t.vciPollMs)) return false;
    if (counter < kWaitCap) ++counter;
    const bool look = row == 0 ? n >= t.wifiFirmwareFirstLook : counter >= kWifiAppLookFrom;
    if (look && !hooks_.readVci().sn.empty()) return true;
    if (n >= t.vciWaitLimit) {
      qCWarning(lcFirmware) << "row" << row << "the VCI did not come back after" << n << "counts";
      fail(row, kUpgradeFailed);
      return false;
    }
    report(UpgradeState::progress(row), counter,
           row == 0 && n >= t.reconnectTipFrom ? kReconnect : kUpdating);
  }
}

bool FirmwareUpgradeJob::downloadAppImage() {
  constexpr int kRow = 1;
  if (!stillTheVci(kRow)) return false;
  const std::string bak = plan_.appImageDir + "/" + kAppImageDownload;
  const std::string update = plan_.appImageDir + "/" + wire::kCompanionUpdateName;
  const std::string signature = update + wire::kSignatureSuffix;
  const std::string signatureDownload = bak + wire::kSignatureSuffix;
  ::unlink(bak.c_str());
  ::unlink(signatureDownload.c_str());
  // The build with its detached signature; the discovery service installs
  // the build only when it verifies.
  if (!download(kRow, bak, true) || !fetchSignature(kRow, signatureDownload)) return false;

  report(UpgradeState::progress(kRow), 75, kUpdating);
  if (!pause(plan_.timings.vciPollMs)) return false;
  // The signature first: the service looks at the build only once it is
  // there.  A build left from before goes, so it never meets this signature.
  ::unlink(update.c_str());
  const bool signatureInPlace = ::rename(signatureDownload.c_str(), signature.c_str()) == 0;
  if (!signatureInPlace || ::rename(bak.c_str(), update.c_str()) != 0) {
    const int error = errno;
    // No signature stays without its build.
    if (signatureInPlace) ::unlink(signature.c_str());
    qCWarning(lcFirmware).noquote()
        << "cannot put the companion's build in place:" << QString::fromStdString(update)
        << std::strerror(error);
    fail(kRow, kUpgradeFailed);
    return false;
  }
  report(UpgradeState::done(kRow), 100, kLatest);
  return true;
}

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
  const std::string text(head);  // up to the first zero byte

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
  for (const auto& t : wire::kFirmwareImageTags)
    if (t.group == group && name == t.imageName && text.find(t.tag) != std::string::npos)
      return true;
  return false;
}

}  // namespace korvain::app
