// The upgrade job against the cloud double and stand-in flashers, run on the
// test's thread: the order of its reports, what each flasher gets, the
// checks of the downloaded images and their signatures, the VCI it flashes,
// the bounds of its waits, the download guard, and the companion's new build
// with its signature.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "AclEntries.h"
#include "FirmwareFixture.h"
#include "OtherUser.h"
#include "app/services/FirmwareUpgradeJob.h"
#include "platform/LocalUsers.h"
#include "platform/Process.h"
#include "service/CompanionInbox.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using test::FirmwareTest;
using test::kW9738K;
using test::kW9738M;

const QString kDownloadFailed =
    QStringLiteral("Download failed.Please attempt the upgrade process again.");
const QString kCheckFailed =
    QStringLiteral("Check failed.Please attempt the upgrade process again.");
const QString kStartFailed =
    QStringLiteral("Upgrade process start failed.Please attempt the upgrade process again.");
const QString kUpgradeFailed =
    QStringLiteral("Upgrade failed.Please attempt the upgrade process again.");
const QString kOtherVci = QStringLiteral(
    "Another VCI is connected instead of the one being upgraded.Please attempt the upgrade "
    "process again.");
const QString kReconnect =
    QStringLiteral("Reconnect VCI if indicator lights stop flashing to resume update.");
const QString kNoKey = QStringLiteral(
    "No publisher key is configured: the new version cannot be verified and is not installed");
const QString kUnusableKey = QStringLiteral(
    "The publisher key cannot be used: the new version cannot be verified and is not installed");
const QString kServiceDidNotTake = QStringLiteral(
    "The service did not take the new version.Please attempt the upgrade process again.");
const QString kServiceNoKey =
    QStringLiteral("The service cannot verify the new version: it has no key configured.");
const QString kServiceRefusedUser =
    QStringLiteral("The service refused the new version: this user is not allowed to install it.");

bool IsSignature(const tools::CloudDouble::Logged& request) {
  const std::string suffix = ".sig";
  return request.path.size() > suffix.size() &&
         request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class JobTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    if (IsSkipped()) return;
    shared_ = std::make_unique<SharedCloud>();  // after the settings point at the double
    for (const char* sn : {kW9738K, kW9738M})
      shared_->with([sn](Cloudtalker& c) { c.AddVci(sn, "CN", ""); });
  }

  // Runs the job to its end; its reports are in `reports_`.
  bool Run(const UpgradePlan& plan) {
    FirmwareUpgradeJob::Hooks hooks;
    hooks.report = [this](const SignalsUpgradeInfo_struct& info) { reports_.push_back(info); };
    // What the test attaches; else the plan's VCI until a flasher restarts
    // it, and then it comes back, or not, or another one comes.
    if (attached_) {
      hooks.readVci = attached_;
    } else {
      hooks.readVci = [this, plan] {
        if (FlasherRuns().size() < flashesBeforeSwap_)
          return FirmwareUpgradeJob::Vci{plan.sn, plan.vciIp};
        if (!swappedFor_.empty()) return FirmwareUpgradeJob::Vci{swappedFor_, "169.254.9.9"};
        return FirmwareUpgradeJob::Vci{vciBack_ || FlasherRuns().empty() ? plan.sn : "",
                                       plan.vciIp};
      };
    }
    return FirmwareUpgradeJob(plan, *shared_, hooks).run();
  }
  std::vector<int> States() const {
    std::vector<int> states;
    for (const auto& r : reports_)
      if (states.empty() || states.back() != r.state) states.push_back(r.state);
    return states;
  }
  const SignalsUpgradeInfo_struct& Last(int state) const {
    static const SignalsUpgradeInfo_struct none;
    for (auto it = reports_.rbegin(); it != reports_.rend(); ++it)
      if (it->state == state) return *it;
    return none;
  }
  // Images the cloud double was asked for (their signatures not counted).
  size_t ImageDownloads() const {
    size_t images = 0;
    for (const auto& r : cloud_->Requests()) images += r.route == "download" && !IsSignature(r);
    return images;
  }
  bool Reported(int state, int percent) const {
    for (const auto& r : reports_)
      if (r.state == state && r.percent == percent) return true;
    return false;
  }

  std::unique_ptr<SharedCloud> shared_;
  std::vector<SignalsUpgradeInfo_struct> reports_;
  bool vciBack_ = true;
  std::string swappedFor_;  // not empty: this VCI is attached from the swap on
  size_t flashesBeforeSwap_ = 0;
  std::function<FirmwareUpgradeJob::Vci()> attached_;  // set: what the description shows
};

TEST_F(JobTest, FlashesEachRowInOrderWithItsImageAndTheVciAddress) {
  const std::string given = root_.path() + "/given";
  fs::create_directories(given);
  env_.Set("KORVAIN_STANDIN_COPY_DIR", given);
  EXPECT_TRUE(Run(Plan()));
  EXPECT_EQ(States(), (std::vector<int>{1, 3, 4, 6, 7, 9, 10}));
  EXPECT_TRUE(Reported(4, 50)) << "row 1 while its flasher runs";
  EXPECT_TRUE(Reported(7, 75)) << "row 2 while its flasher runs";
  EXPECT_EQ(Last(9).percent, 100);
  EXPECT_EQ(Last(9).text, QStringLiteral("Congrats,it is already the latest version!"));
  int previous = 0;
  for (const auto& r : reports_) {
    if (r.state == 1 || r.state == 4 || r.state == 7) {
      EXPECT_GE(r.percent, previous) << "progress only grows within a row";
      previous = r.percent;
    } else {
      previous = 0;
    }
  }

  const auto runs = FlasherRuns();
  ASSERT_EQ(runs.size(), 3u);
  const char* const images[] = {"KorvainMT7628.bin", "KorvainMT7628App.bin",
                                "KorvainW9TFirmWare.bin"};
  std::string folder;
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(runs[row].size(), 3u);
    EXPECT_EQ(runs[row][0], FirmwareUpgradeJob::kFlashers[row]);
    const fs::path image = runs[row][1];
    EXPECT_EQ(image.filename(), images[row]);
    EXPECT_EQ(image.parent_path().parent_path(), tempDir_) << "a private folder in the temp dir";
    if (row == 0) folder = image.parent_path();
    EXPECT_EQ(image.parent_path(), folder);
    EXPECT_EQ(runs[row][2], "169.254.1.5");
    const std::string code = Plan().imageNames[row];
    EXPECT_EQ(test::ReadFile(given + "/" + runs[row][0] + ".arg1"),
              tools::CloudDouble::ImageBytes(wire::FirmwareImageTagOf(code),
                                             tools::CloudDouble::kDefaultImageBytes))
        << "the flasher got the signed image";
  }
  EXPECT_FALSE(fs::exists(folder)) << "the private folder goes with the job";
}

// Another VCI attached instead of the plan's, before the job starts or
// while the first one restarts after a WiFi-module flasher: the row fails
// with the reason (the flashed VCI never came back), and nothing is fetched
// for or flashed onto the other one.
TEST_F(JobTest, ASwappedVciGetsNothingMeantForTheOther) {
  const struct {
    const char* name;
    size_t flashesBeforeSwap;
    std::vector<int> states;
    int failedState;
  } cases[] = {
      {"before the job", 0, {2, 11}, 2},
      {"after the WiFi firmware", 1, {1, 2, 11}, 2},
      {"after the WiFi application", 2, {1, 3, 4, 5, 11}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(flasherLog_);
    reports_.clear();
    swappedFor_ = "W9CC241240100002";
    flashesBeforeSwap_ = c.flashesBeforeSwap;
    cloud_->ClearRequests();
    EXPECT_FALSE(Run(Plan()));
    EXPECT_EQ(States(), c.states);
    EXPECT_EQ(Last(c.failedState).text, kOtherVci);
    const auto runs = FlasherRuns();
    EXPECT_EQ(runs.size(), c.flashesBeforeSwap);
    for (const auto& run : runs) EXPECT_EQ(run.back(), "169.254.1.5") << "only onto the first";
    EXPECT_EQ(ImageDownloads(), c.flashesBeforeSwap) << "nothing fetched after the swap";
  }
}

// The attached VCI is read again right before each flasher starts: a VCI
// swapped during the download gets nothing, while a VCI that is away for a
// while (it restarts) is waited for and flashed at the address it has when
// it is back.
TEST_F(JobTest, TheVciIsCheckedRightBeforeEachFlasher) {
  const FirmwareUpgradeJob::Vci planned{kW9738K, "169.254.1.5"};
  const FirmwareUpgradeJob::Vci moved{kW9738K, "169.254.1.6"};
  const FirmwareUpgradeJob::Vci other{"W9CC241240100002", "169.254.1.5"};
  const struct {
    const char* name;
    int awayReads;  // reads without a VCI once the first image was fetched
    FirmwareUpgradeJob::Vci then;
    bool flashed;
    QString text;  // of a failed row
  } cases[] = {
      {"another VCI", 0, other, false, kOtherVci},
      {"away, then another VCI", 3, other, false, kOtherVci},
      {"away for good", 1000, other, false, kUpgradeFailed},
      {"away, then back at another address", 3, moved, true, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(flasherLog_.c_str());
    cloud_->ClearRequests();
    reports_.clear();
    int readsAfter = 0;
    attached_ = [&] {
      if (ImageDownloads() == 0) return planned;
      return readsAfter++ < c.awayReads ? FirmwareUpgradeJob::Vci{} : c.then;
    };
    const bool ok = Run(Plan());
    attached_ = nullptr;
    if (c.flashed) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(States(), (std::vector<int>{1, 3, 4, 6, 7, 9, 10}));
      const auto runs = FlasherRuns();
      ASSERT_EQ(runs.size(), 3u);
      for (const auto& run : runs) EXPECT_EQ(run.back(), moved.vciIp) << run.front();
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(States(), (std::vector<int>{1, 2, 11}));
    EXPECT_EQ(Last(2).text, c.text);
    EXPECT_EQ(ImageDownloads(), 1u) << "the image was fetched";
    EXPECT_TRUE(FlasherRuns().empty()) << "and flashed onto nothing";
  }
}

// Only an image whose detached signature verifies against the publisher's
// key reaches a flasher: one signed with another key, or without any
// signature, fails its row.
TEST_F(JobTest, OnlyImagesSignedByThePublisherAreFlashed) {
  const std::string strangerKey = root_.path() + "/stranger.pem";
  ASSERT_TRUE(
      platform::CodeSignature::GenerateKeyPair(strangerKey, root_.path() + "/stranger.pub"));
  const struct {
    const char* name;
    std::string signingKey;
    QString text;
  } cases[] = {
      {"signed with another key", strangerKey, kCheckFailed},
      {"not signed", "", kDownloadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_->SetSigningKey(c.signingKey);
    cloud_->ClearRequests();
    reports_.clear();
    EXPECT_FALSE(Run(Plan()));
    EXPECT_EQ(States(), (std::vector<int>{1, 2, 11}));
    EXPECT_EQ(Last(2).text, c.text);
    size_t signatures = 0;
    for (const auto& r : cloud_->Requests()) signatures += IsSignature(r);
    EXPECT_EQ(signatures, 1u) << "its signature was asked for";
    EXPECT_TRUE(FlasherRuns().empty());
  }
}

// Without a usable publisher key nothing is fetched: the first row fails
// with the reason.
TEST_F(JobTest, WithoutAUsableKeyNothingIsDownloaded) {
  const std::string sharedKey = root_.path() + "/shared.pub";
  fs::copy_file(test::FirmwareKeys::Get().verifyKey(), sharedKey);
  fs::permissions(sharedKey, fs::perms::others_write, fs::perm_options::add);
  const struct {
    const char* name;
    std::string keyFile;
    QString text;
  } cases[] = {
      {"no key configured", "", kNoKey},
      {"the key file is missing", root_.path() + "/missing.pub", kUnusableKey},
      {"others may write the key file", sharedKey, kUnusableKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Setting("PublisherKeyFile", c.keyFile);
    cloud_->ClearRequests();
    reports_.clear();
    EXPECT_FALSE(Run(Plan()));
    EXPECT_EQ(States(), (std::vector<int>{2, 11}));
    EXPECT_EQ(Last(2).text, c.text);
    EXPECT_EQ(cloud_->RequestCount(), 0u) << "nothing asked of the cloud";
    EXPECT_TRUE(FlasherRuns().empty());
  }
}

// A downloaded image that is too short or does not name its type fails its
// row; the rows after it are not touched.  Exactly 10240 bytes pass.
TEST_F(JobTest, ImagesAreCheckedForSizeAndIdentityTag) {
  struct Case {
    const char* code;
    uint64_t size;
    std::string tag;  // empty: the code's own
    int failedState;  // 0: the job succeeds
    QString text;
  };
  const Case cases[] = {
      {"KorvainMT7628Firmware", 10239, "", 2, kDownloadFailed},
      {"KorvainMT7628Firmware", 10240, "", 0, QString()},
      {"KorvainMT7628App", 20480, "MIRELDA_APP", 5, kCheckFailed},
      {"KorvainMT7628Firmware", 20480, std::string("X\0W9738K", 8), 2, kCheckFailed},
      {"KorvainW9TFirmWare", 20480, "feLvor H8aT", 0, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.size) + " " + c.tag);
    cloud_->SetImage(c.code, c.size, c.tag);
    reports_.clear();
    const bool ok = Run(Plan());
    cloud_->SetImage(c.code, tools::CloudDouble::kDefaultImageBytes, "");
    if (c.failedState == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(States().back(), 10);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(Last(c.failedState).text, c.text);
    EXPECT_EQ(Last(c.failedState).percent, 0);
    EXPECT_EQ(States().back(), 11);
    for (const auto& r : reports_) {
      if (r.state != 11) {
        EXPECT_LE(r.state, c.failedState) << "a later row was touched";
      }
    }
  }
}

// An image or a signature longer than its cap stops as it arrives: what the
// connection took stays near the cap (the cap plus socket and TLS buffers),
// far below the body's size, and the row fails.  (The cap's own edge is
// the cloud client's test.)
TEST_F(JobTest, OversizedDownloadsStopAtTheirCapAsTheyArrive) {
  constexpr uint64_t kCap = wire::kMaxFirmwareImageBytes;
  constexpr uint64_t kBuffers = 32ull << 20;
  const std::string code = Plan().imageNames[0];
  struct Case {
    const char* name;
    uint64_t imageSize;
    bool withLength;
    uint64_t signatureBody;  // 0: the real signature
  };
  const Case cases[] = {
      {"an image announcing its length", 2 * kCap, true, 0},
      {"an image without a length", 2 * kCap, false, 0},
      {"a signature without a length", tools::CloudDouble::kDefaultImageBytes, true, 128ull << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_->SetImage(code, c.imageSize, "", c.withLength);
    cloud_->SetSignatureBody(code, c.signatureBody);
    ::unlink(flasherLog_.c_str());
    reports_.clear();
    UpgradePlan plan = Plan();
    plan.timings.downloadLimitMs = 240000;  // 64 MiB on a slow machine
    const bool ok = Run(plan);
    cloud_->SetImage(code, tools::CloudDouble::kDefaultImageBytes, "");
    cloud_->SetSignatureBody(code, 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Last(2).text, kDownloadFailed);
    EXPECT_EQ(States().back(), 11);
    EXPECT_TRUE(FlasherRuns().empty());
    const bool signature = c.signatureBody != 0;
    EXPECT_LT(cloud_->FirmwareBytesSent(code + (signature ? ".bin.sig" : ".bin")),
              (signature ? platform::CodeSignature::kMaxSignatureBytes : kCap) + kBuffers);
  }
}

// A download that outlives the job's limit is cancelled: the client is free
// for the next job at once.
TEST_F(JobTest, ADownloadPastTheLimitIsCancelled) {
  const std::string code = Plan().imageNames[0];
  cloud_->SetImage(code, 2 * wire::kMaxFirmwareImageBytes, "", false);
  UpgradePlan plan = Plan();
  plan.timings.downloadLimitMs = 1;
  EXPECT_FALSE(Run(plan));
  EXPECT_EQ(Last(2).text, kDownloadFailed);
  cloud_->SetImage(code, tools::CloudDouble::kDefaultImageBytes, "");
  reports_.clear();
  EXPECT_TRUE(Run(Plan()));
  EXPECT_EQ(FlasherRuns().size(), 3u);
}

// The images' folder is made only where no other user can change the way
// to it: an other-writable temporary folder without the sticky bit is
// passed over by default and refused when a plan names it, the row saying
// why.
TEST_F(JobTest, ATemporaryFolderOthersCanChangeIsNotUsed) {
  const std::string open = root_.path() + "/open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  env_.Set("TMPDIR", open);
  const std::string chosen = UpgradePlan::DefaultTempDir();
  EXPECT_NE(chosen, open);
  ASSERT_FALSE(chosen.empty());
  EXPECT_TRUE(platform::Process::IsGuardedFolder(chosen));

  UpgradePlan plan = Plan();
  plan.tempDir = open;
  EXPECT_FALSE(Run(plan));
  EXPECT_EQ(States(), (std::vector<int>{2, 11}));
  EXPECT_EQ(Last(2).text, kDownloadFailed + "\n" + QString::fromStdString(open) +
                              ": other users may write to it");
  EXPECT_TRUE(fs::is_empty(open));
  EXPECT_EQ(ImageDownloads(), 0u);
  EXPECT_TRUE(FlasherRuns().empty());
}

// A temporary folder reached through a link on its way (TMPDIR below it):
// another user's link, in a sticky folder that user's group may write
// (mode 1770), is refused wherever the system's link protection stands,
// and nothing is fetched or flashed; root's link is followed, and the
// flashers are handed the resolved path, never one through the link.
TEST_F(JobTest, ATemporaryFolderBehindALinkIsResolvedOrRefused) {
  const std::string shared = root_.path() + "/shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, test::kNogroup), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
  const std::string link = shared + "/link";
  fs::create_symlink(root_.path(), link);
  const std::string throughLink = link + "/tmp";
  for (const uid_t owner : {test::kNobody, uid_t{0}}) {
    SCOPED_TRACE(owner == 0 ? "root's link" : "another user's link");
    ASSERT_EQ(::lchown(link.c_str(), owner, owner == 0 ? 0 : test::kNogroup), 0);
    ::unlink(flasherLog_.c_str());
    cloud_->ClearRequests();
    reports_.clear();
    env_.Set("TMPDIR", throughLink);
    const std::string chosen = UpgradePlan::DefaultTempDir();
    UpgradePlan plan = Plan();
    plan.tempDir = throughLink;
    if (owner != 0) {
      EXPECT_NE(chosen, throughLink);
      EXPECT_FALSE(Run(plan));
      EXPECT_EQ(States(), (std::vector<int>{2, 11}));
      EXPECT_EQ(Last(2).text, kDownloadFailed + "\n" + QString::fromStdString(link) +
                                  ": a symbolic link that another user owns");
      EXPECT_EQ(ImageDownloads(), 0u);
      EXPECT_TRUE(FlasherRuns().empty());
      continue;
    }
    EXPECT_EQ(chosen, tempDir_) << "the resolved path";
    EXPECT_TRUE(Run(plan));
    const auto runs = FlasherRuns();
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) {
      ASSERT_EQ(run.size(), 3u);
      EXPECT_EQ(fs::path(run[1]).parent_path().parent_path(), tempDir_) << run[1];
    }
  }
}

// While the job waits for the VCI before a flasher, someone moves the
// private folder aside and puts one of their own, holding an image that was
// never signed, in its place: nothing is flashed from it.
TEST_F(JobTest, AFolderSwappedBeforeTheFlasherGetsNothingFlashed) {
  const std::string open = root_.path() + "/open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  const std::string planted =
      tools::CloudDouble::ImageBytes("W9738K", tools::CloudDouble::kDefaultImageBytes + 1);
  for (const std::string& parent : {open, tempDir_}) {
    SCOPED_TRACE(parent);
    ::unlink(flasherLog_.c_str());
    cloud_->ClearRequests();
    reports_.clear();
    UpgradePlan plan = Plan();
    plan.tempDir = parent;
    bool swapped = false;
    attached_ = [&] {
      if (!swapped && ImageDownloads() > 0) {
        for (const auto& entry : fs::directory_iterator(parent)) {
          const std::string name = entry.path().filename();
          if (name.rfind("korvain-firmware-", 0) != 0 || name.find(".moved") != std::string::npos)
            continue;
          fs::rename(entry.path(), entry.path().string() + ".moved");
          fs::create_directory(entry.path());
          std::ofstream(entry.path() / "KorvainMT7628.bin", std::ios::binary) << planted;
          swapped = true;
        }
      }
      return FirmwareUpgradeJob::Vci{plan.sn, plan.vciIp};
    };
    EXPECT_FALSE(Run(plan));
    attached_ = nullptr;
    EXPECT_EQ(States().back(), 11);
    EXPECT_TRUE(FlasherRuns().empty()) << "nothing flashed";
  }
}

// A flasher that fails, cannot start or never ends fails its row at once or
// at the bound; the later flashers never run.  Only the flasher that never
// ends meets the bound: the others end on their own, however slowly a busy
// machine starts them, well within theirs.
TEST_F(JobTest, FlasherFailuresEndTheJob) {
  struct Case {
    const char* name;
    const char* exitCode;
    const char* lifetime;
    bool remove;
    QString text;
    bool aclLetsNobodyWrite = false;  // on the flashers' folder
    int limitMs = 60000;
  };
  const QString flasher = QString::fromStdString(flasherDir_);
  const Case cases[] = {
      {"exit code 3", "3", "0", false, kStartFailed},
      {"missing", "0", "0", true, kStartFailed + "\n" + flasher + "/Wickmoor: missing"},
      {"never ends", "0", "60", false, kUpgradeFailed, false, 500},
      {"folder another user may change (ACL)", "0", "0", false,
       kStartFailed + "\n" + flasher + ": its access list lets other users write to it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("KORVAIN_STANDIN_EXIT", c.exitCode);
    env_.Set("KORVAIN_STANDIN_LIFETIME", c.lifetime);
    if (c.remove) fs::rename(flasherDir_ + "/Wickmoor", flasherDir_ + "/Wickmoor.away");
    if (c.aclLetsNobodyWrite) {
      ASSERT_TRUE(test::AddAclEntry(flasherDir_, ACL_USER, test::kNobody));
    }
    ::unlink(flasherLog_.c_str());
    reports_.clear();
    UpgradePlan plan = Plan();
    plan.timings.flasherLimitMs = c.limitMs;
    EXPECT_FALSE(Run(plan));
    if (c.remove) fs::rename(flasherDir_ + "/Wickmoor.away", flasherDir_ + "/Wickmoor");
    if (c.aclLetsNobodyWrite) {
      ASSERT_TRUE(test::ClearAcl(flasherDir_));
    }
    EXPECT_EQ(States(), (std::vector<int>{1, 2, 11}));
    EXPECT_EQ(Last(2).text, c.text);
    EXPECT_EQ(FlasherRuns().size(), c.remove || c.aclLetsNobodyWrite ? 0u : 1u);
    EXPECT_EQ(platform::Process::FindId("Wickmoor"), 0) << "no flasher left running";
  }
}

// Only a dotted IPv4 address reaches a flasher's arguments: anything else
// (an option, a short or IPv6 form, trailing space, nothing) fails the row
// before any flasher starts.
TEST_F(JobTest, OnlyADottedIpv4AddressReachesTheFlashers) {
  struct Case {
    std::string address;
    bool passes;
  };
  const Case cases[] = {
      {"-x", false},           {"1.2.3", false}, {"::1", false},
      {"169.254.1.2 ", false}, {"", false},      {std::string("169.254.1.2\0-x", 14), false},
      {"169.254.1.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("address '" + c.address + "'");
    ::unlink(flasherLog_.c_str());
    reports_.clear();
    UpgradePlan plan = Plan();
    plan.vciIp = c.address;
    EXPECT_EQ(Run(plan), c.passes);
    if (c.passes) {
      ASSERT_EQ(FlasherRuns().size(), 3u);
      for (const auto& run : FlasherRuns()) EXPECT_EQ(run.back(), c.address);
      continue;
    }
    EXPECT_EQ(States(), (std::vector<int>{1, 2, 11}));
    EXPECT_EQ(Last(2).text, kStartFailed);
    EXPECT_TRUE(FlasherRuns().empty());
  }
}

// Closing the window ends the job at once; a flasher that is writing the
// VCI finishes on its own.
TEST_F(JobTest, ClosingTheWindowLeavesARunningFlasherToFinish) {
  env_.Set("KORVAIN_STANDIN_LIFETIME", "1");
  FirmwareUpgradeJob::Hooks hooks;
  hooks.report = [this](const SignalsUpgradeInfo_struct& info) { reports_.push_back(info); };
  hooks.stopping = [this] { return !FlasherRuns().empty(); };
  const UpgradePlan plan = Plan();
  hooks.readVci = [plan] { return FirmwareUpgradeJob::Vci{plan.sn, plan.vciIp}; };
  EXPECT_FALSE(FirmwareUpgradeJob(plan, *shared_, hooks).run());
  EXPECT_EQ(States(), (std::vector<int>{1, 11}));
  EXPECT_GT(platform::Process::FindId("Wickmoor"), 0) << "the flasher was left to finish";
  EXPECT_TRUE(test::PollUntil([] { return platform::Process::FindId("Wickmoor") == 0; }, 10000));
}

TEST_F(JobTest, TheWaitForTheVciIsBounded) {
  vciBack_ = false;
  UpgradePlan plan = Plan();
  EXPECT_FALSE(Run(plan));
  EXPECT_EQ(States(), (std::vector<int>{1, 2, 11}));
  EXPECT_EQ(Last(2).text, kUpgradeFailed);
  // Row 0 asks for a reconnect from its count on.
  int reconnects = 0;
  for (const auto& r : reports_) reconnects += r.state == 1 && r.text == kReconnect;
  EXPECT_EQ(reconnects, plan.timings.vciWaitLimit - plan.timings.reconnectTipFrom);
  EXPECT_EQ(FlasherRuns().size(), 1u);
}

// A download the client refuses, or one that finds the client's download
// held by another, fails the row at once.
TEST_F(JobTest, ARefusedDownloadFailsTheJob) {
  {
    SCOPED_TRACE("VCI unknown to the client");
    EXPECT_FALSE(Run(Plan("W9CC241240100999")));
    EXPECT_EQ(States(), (std::vector<int>{2, 11}));
    EXPECT_EQ(Last(2).text, kDownloadFailed);
  }
  {
    SCOPED_TRACE("a finished download not yet given back holds the client");
    auto other = shared_->downloadUrl(cloud_->BaseUrl() + "/dl/good?size=100", tempDir_ + "/o.bin");
    ASSERT_TRUE(other);
    ASSERT_TRUE(test::PollUntil([&] { return other->status() == DOWNLOAD_DONE; }));
    reports_.clear();
    EXPECT_FALSE(Run(Plan()));
    EXPECT_EQ(States(), (std::vector<int>{2, 11}));
    EXPECT_EQ(other->status(), DOWNLOAD_DONE) << "the holder still reads its own end";
  }
  {
    SCOPED_TRACE("a running download holds the client");
    auto other = shared_->downloadUrl(cloud_->BaseUrl() + "/dl/stall", tempDir_ + "/other.bin");
    ASSERT_TRUE(other);
    reports_.clear();
    EXPECT_FALSE(Run(Plan()));
    EXPECT_EQ(States(), (std::vector<int>{2, 11}));
    EXPECT_EQ(other->status(), DOWNLOAD_RUNNING) << "the other download's status is its own";
    other.reset();
    EXPECT_FALSE(shared_->download(kW9738K, "KorvainMT7628Firmware", tempDir_ + "/x.bin"))
        << "still running: the client is not free yet";
  }
  EXPECT_TRUE(FlasherRuns().empty());
}

TEST_F(JobTest, LinksAtFixedTemporaryNamesAreLeftAlone) {
  const std::string victim = root_.path() + "/victim.txt";
  std::ofstream(victim) << "keep me";
  for (const char* name : {"KorvainMT7628.bin", "KorvainMT7628App.bin", "KorvainW9TFirmWare.bin"})
    fs::create_symlink(victim, tempDir_ + "/" + name);
  EXPECT_TRUE(Run(Plan()));
  EXPECT_EQ(test::ReadFile(victim), "keep me");
  for (const char* name : {"KorvainMT7628.bin", "KorvainMT7628App.bin", "KorvainW9TFirmWare.bin"})
    EXPECT_TRUE(fs::is_symlink(tempDir_ + "/" + name)) << name;
}

// The discovery service's side of the companion's hand-over, served on a
// thread of the test: its socket at the plan's place, the test's service
// folder, and the key it verifies builds with.
class ServiceInbox {
 public:
  ServiceInbox(const std::string& socket, const std::string& serviceDir, const std::string& key,
               gid_t group = platform::LocalUsers::kNoGroup) {
    service::CompanionInbox::Options options;
    options.socketPath = socket;
    options.serviceDir = serviceDir;
    options.publicKeyPath = key;
    options.group = group;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      log_ += line + "\n";
    };
    inbox_ = std::make_unique<service::CompanionInbox>(std::move(options));
    if (inbox_->Open()) thread_ = std::thread([this] { inbox_->Serve(stop_); });
  }
  ~ServiceInbox() {
    stop_.Request();
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return thread_.joinable(); }
  std::string log() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }

 private:
  std::unique_ptr<service::CompanionInbox> inbox_;
  service::StopSignal stop_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::string log_;
};

// Editions without a WiFi module: row 1 is the companion's new build,
// downloaded with its signature into the job's private folder and handed to
// the service, which keeps a verified copy in its own folder; no flasher
// runs for it.  Whatever fails, nothing of the row stays anywhere: not in
// the temporary folder, not in the service's folder.
TEST_F(JobTest, CompanionBuildIsHandedToTheService) {
  const std::string verifyKey = test::FirmwareKeys::Get().verifyKey();
  const std::string build = serviceDir_ + "/KorvainApp.bin";
  {
    ServiceInbox service(Plan().companionInbox, serviceDir_, verifyKey);
    ASSERT_TRUE(service.ok());
    EXPECT_TRUE(Run(Plan(kW9738M)));
    EXPECT_EQ(States(), (std::vector<int>{4, 6, 7, 9, 10}));
    EXPECT_TRUE(Reported(4, 75));
    const auto runs = FlasherRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "Tollimer");
    EXPECT_EQ(platform::CodeSignature::VerifyFile(verifyKey, build, build + ".sig",
                                                  wire::kMaxCompanionBuildBytes),
              platform::SignatureCheck::Valid);
    EXPECT_TRUE(fs::is_empty(tempDir_)) << "the private folder went with the job";
    EXPECT_NE(service.log().find("taken"), std::string::npos) << service.log();
  }

  const std::string strangerKey = root_.path() + "/stranger.pem";
  const std::string strangerPub = root_.path() + "/stranger.pub";
  ASSERT_TRUE(platform::CodeSignature::GenerateKeyPair(strangerKey, strangerPub));
  const struct {
    const char* name;
    bool serviceRuns;
    std::string serviceKey;
    bool signedOnServer;
    QString text;
  } cases[] = {
      {"no signature on the server", true, verifyKey, false, kDownloadFailed},
      {"the service is not running", false, verifyKey, true, kServiceDidNotTake},
      {"the service verifies with another key", true, strangerPub, true, kCheckFailed},
      {"the service has no key", true, "", true, kServiceNoKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(build);
    fs::remove(build + ".sig");
    ::unlink(flasherLog_.c_str());
    reports_.clear();
    cloud_->SetSigningKey(c.signedOnServer ? test::FirmwareKeys::Get().signingKey() : "");
    std::unique_ptr<ServiceInbox> service;
    if (c.serviceRuns)
      service = std::make_unique<ServiceInbox>(Plan().companionInbox, serviceDir_, c.serviceKey);
    EXPECT_FALSE(Run(Plan(kW9738M)));
    EXPECT_EQ(States(), (std::vector<int>{4, 5, 11}));
    EXPECT_EQ(Last(5).text, c.text);
    EXPECT_TRUE(FlasherRuns().empty()) << "the main board's row is not reached";
    EXPECT_TRUE(fs::is_empty(tempDir_));
    EXPECT_TRUE(fs::is_empty(serviceDir_));
  }
}

// The job of the installed layout's test, run by JobTestChild in a program
// of its own: "SN<TAB>ROOT<TAB>FLASHERS<TAB>TEMP" and the descriptor its
// reports go to.
constexpr const char* kJobChild = "KORVAIN_TEST_JOB_CHILD";
constexpr const char* kJobChildReports = "KORVAIN_TEST_JOB_CHILD_REPORTS";

// Starts this test program afresh (as root, so it can be found wherever the
// build lies) for JobTestChild, which becomes the other user before it does
// anything: a job run in a forked copy of this process could meet a lock
// that another of its threads held at the fork.  `reports` gets what the
// child reported.  The child's exit code, or -1 (killed after a minute).
int RunJobChild(const std::string& root, const std::string& flashers, const std::string& temp,
                std::string& reports) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  // The flashers it starts run as that user too: the sanitizer options
  // they inherit name files in a folder the user reaches.
  const std::vector<std::string> sanitizerOptions =
      test::SanitizerOptionsFor(root + "/sanitizer-options");
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& option : sanitizerOptions) replaced |= option.rfind(name, 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  envText.insert(envText.end(), sanitizerOptions.begin(), sanitizerOptions.end());
  envText.push_back(std::string(kJobChild) + "=" + kW9738M + "\t" + root + "\t" + flashers + "\t" +
                    temp);
  envText.push_back(std::string(kJobChildReports) + "=" + std::to_string(pipeFds[1]));
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=JobTestChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::fcntl(pipeFds[1], F_SETFD, 0);  // the reports' end stays open across exec
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  // The reports are read as they come (the child never waits on a full
  // pipe), until the child has closed its end or the minute is over.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          giveUp - std::chrono::steady_clock::now())
                          .count();
    pollfd p{pipeFds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    reports.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (!test::PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5000)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child side of AMemberOfTheServiceGroupUpgradesAW9738M (skipped unless
// that test starts it): as nobody of nogroup, a W9738M's job against the
// parent's cloud double, flashers and service; exit code 0 when it passed,
// 1 when it failed, 126 when the user could not be taken.
TEST(JobTestChild, RunsTheJobAsAnotherUser) {
  const char* job = std::getenv(kJobChild);
  const char* reportsText = std::getenv(kJobChildReports);
  if (!job || !reportsText) GTEST_SKIP() << "runs only as the child of a job test";
  if (!test::BecomeUser(test::kNobody, test::kNogroup)) ::_exit(126);
  std::vector<std::string> parts;
  std::string text = job;
  for (size_t start = 0;;) {
    const size_t tab = text.find('\t', start);
    parts.push_back(text.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (parts.size() != 4) ::_exit(125);
  const int reports = std::atoi(reportsText);
  const UpgradePlan plan = FirmwareTest::PlanIn(parts[0], parts[1], parts[2], parts[3]);
  bool passed = false;
  {  // the job and the cloud client end (their threads joined) before the exit
    SharedCloud cloud;
    cloud.with([&plan](Cloudtalker& talker) { talker.AddVci(plan.sn, "CN", ""); });
    FirmwareUpgradeJob::Hooks hooks;
    hooks.report = [reports](const SignalsUpgradeInfo_struct& info) {
      const std::string line = std::to_string(info.state) + "\t" + info.text.toStdString() + "\n";
      (void)!::write(reports, line.data(), line.size());
    };
    hooks.readVci = [&plan] { return FirmwareUpgradeJob::Vci{plan.sn, plan.vciIp}; };
    passed = FirmwareUpgradeJob(plan, cloud, hooks).run();
  }
  ::close(reports);
  ::_exit(passed ? 0 : 1);
}

// The installed layout: the service's folder is root's, the window runs as
// a user of the service's group.  That user upgrades a W9738M, every row
// (the companion's build reaches the service through its socket); a user
// outside the group is refused with the reason, and nothing stays behind.
TEST_F(JobTest, AMemberOfTheServiceGroupUpgradesAW9738M) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the job as another user";
  // The other user reaches the test's root, the cloud's CA and the flashers.
  ::chmod(root_.path().c_str(), 0755);
  ::chmod(fs::path(test::FirmwareKeys::Get().caFile()).parent_path().c_str(), 0755);
  std::ofstream(flasherLog_).flush();
  ::chmod(flasherLog_.c_str(), 0666);
  const std::string userTemp = root_.path() + "/user-tmp";
  fs::create_directories(userTemp);
  ASSERT_EQ(::chown(userTemp.c_str(), test::kNobody, test::kNogroup), 0);
  ::chmod(userTemp.c_str(), 0700);

  const struct {
    const char* name;
    std::string serviceGroup;  // the setting of whose members may hand over
    gid_t socketGroup;
    std::vector<int> states;
  } cases[] = {
      {"a member", "nogroup", test::kNogroup, {4, 6, 7, 9, 10}},
      {"not a member", "root", 0, {4, 5, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Setting("ServiceGroup", c.serviceGroup);
    ::unlink((serviceDir_ + "/KorvainApp.bin").c_str());
    ::unlink((serviceDir_ + "/KorvainApp.bin.sig").c_str());
    ServiceInbox service(Plan().companionInbox, serviceDir_, test::FirmwareKeys::Get().verifyKey(),
                         c.socketGroup);
    ASSERT_TRUE(service.ok());
    // The job as that user, in a process of its own: its reports come back
    // through a pipe, one "state<TAB>text" line each.
    std::string lines;
    const int exitCode = RunJobChild(root_.path(), flasherDir_, userTemp, lines);
    std::vector<int> states;
    std::string failedText;
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const int state = std::stoi(lines.substr(start));
      const size_t tab = lines.find('\t', start);
      if (state == 5) failedText = lines.substr(tab + 1, end - tab - 1);
      if (states.empty() || states.back() != state) states.push_back(state);
    }
    EXPECT_EQ(states, c.states) << lines;
    EXPECT_TRUE(fs::is_empty(userTemp)) << "nothing of the job stays";
    if (c.states.back() == 10) {
      EXPECT_EQ(exitCode, 0);
      EXPECT_TRUE(fs::exists(serviceDir_ + "/KorvainApp.bin")) << service.log();
      const auto runs = FlasherRuns();
      ASSERT_FALSE(runs.empty());
      EXPECT_EQ(runs.back()[0], "Tollimer") << "the main board's row ran too";
    } else {
      EXPECT_EQ(exitCode, 1);
      EXPECT_EQ(QString::fromStdString(failedText), kServiceRefusedUser);
      EXPECT_TRUE(fs::is_empty(serviceDir_));
    }
  }
}

// A companion build of 2 GiB stops as it arrives at the service's own bound
// (with or without a length announced): what the connection took stays near
// the cap, and nothing of it stays in any folder.
TEST_F(JobTest, AnOversizedCompanionBuildStopsAtTheServicesCap) {
  constexpr uint64_t kCap = wire::kMaxCompanionBuildBytes;
  constexpr uint64_t kBuffers = 32ull << 20;
  ServiceInbox service(Plan().companionInbox, serviceDir_, test::FirmwareKeys::Get().verifyKey());
  ASSERT_TRUE(service.ok());
  for (const bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "with its length" : "without a length");
    cloud_->SetImage("KorvainApp", 4 * kCap, "", withLength);
    reports_.clear();
    UpgradePlan plan = Plan(kW9738M);
    plan.timings.downloadLimitMs = 600000;  // 512 MiB through TLS on a slow machine
    EXPECT_FALSE(Run(plan));
    EXPECT_EQ(States().back(), 11);
    EXPECT_EQ(Last(5).text, kDownloadFailed);
    EXPECT_EQ(Last(6).state, 0) << "no success reported";
    const uint64_t sent = cloud_->FirmwareBytesSent("KorvainApp.bin");
    EXPECT_LT(sent, kCap + kBuffers);
    // Without a length only the cap ends it: the bound is the service's own.
    // (The piece that went past it may be cut in the middle of the peer's
    // write, which the peer then does not count.)
    if (!withLength) {
      EXPECT_GE(sent, kCap);
    }
    EXPECT_TRUE(fs::is_empty(tempDir_));
    EXPECT_TRUE(fs::is_empty(serviceDir_));
  }
  EXPECT_EQ(service.log(), "") << "nothing was handed over";
}

}  // namespace
}  // namespace korvain::app
