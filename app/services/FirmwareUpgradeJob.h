// The firmware upgrade job: brings every out-of-date image of the attached
// VCI to the cloud's latest version, one row after the other (0 the WiFi
// module's firmware, 1 its application, 2 the main board's firmware).  Each
// image is downloaded with its detached signature through the window's cloud
// client into a private folder of its own (made with mkdtemp in a temporary
// folder that no other user can change, removed at the end); both are capped
// while they arrive (wire::kMaxFirmwareImageBytes, and the signature's own
// bound).  The downloaded image is opened once and checked through that
// descriptor for its size, its signature (the publisher's key, setting
// "PublisherKeyFile") and its identity tag; right before its flasher starts,
// the flasher's file is written in the private folder from that same
// descriptor (its bytes compared with the verified ones), and handed to the
// maker's flasher for its row with the VCI's address.  Without a usable key
// the row fails before anything is fetched.  After the WiFi module's images
// the job waits until the discovery service publishes the flashed VCI again;
// another VCI coming back instead fails the row.
// For the editions without a WiFi module (device types 1 and 2) row 1 is a
// new build of the companion program: downloaded with its detached signature
// into the same private folder (capped as it arrives at the service's own
// bound, wire::kMaxCompanionBuildBytes) and handed to the discovery service
// through its socket (CompanionHandOver.h), which copies it into its own
// folder, verifies it there and installs it; the row succeeds only when the
// service took it.  Whatever a row downloaded is removed on every way out.
//
// The job runs on the window's background runner and touches no widget: it
// reports every step through `report` (the page hands it to the GUI thread
// through the runner) and ends with state 10 or 11.  Every wait is bounded: downloads,
// flashers and the wait for the VCI have limits (UpgradeTimings), and the
// job gives up at once when `stopping` says so (the window is closing).  A
// failed step ends the job; later rows are not touched.  Before each image,
// and again right before its flasher starts, the job makes sure that the
// attached VCI is still the plan's (a VCI swapped meanwhile gets nothing meant
// for the other), else it ends there.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/core/VciModel.h"
#include "app/services/SignalsUpgradeInfo.h"

namespace korvain::app {

class SharedCloud;

// Poll periods and bounds.  Defaults as the maker's program waits; each is a
// setting (name in brackets) so that tests and slow links can change it.
struct UpgradeTimings {
  int downloadPollMs = 100;       // ("FirmwareDownloadPollMs")
  int downloadLimitMs = 1800000;  // a download's bound ("FirmwareDownloadLimitMs")
  int vciPollMs = 1000;           // one count of the wait for the VCI ("FirmwareVciPollMs")
  // The WiFi firmware's wait looks for the VCI from this count on, and asks
  // for a reconnect from the second one.
  int wifiFirmwareFirstLook = 150;  // ("FirmwareWifiFirstLook")
  int reconnectTipFrom = 180;       // ("FirmwareReconnectTipFrom")
  int vciWaitLimit = 600;           // counts before the VCI counts as lost ("FirmwareVciWaitLimit")
  int flasherLimitMs = 600000;      // a flasher's bound ("FirmwareFlasherLimitMs")
  // The wait for the service's answer to a companion build
  // ("FirmwareHandOverLimitMs").
  int handOverLimitMs = 120000;

  static UpgradeTimings FromSettings();
};

struct UpgradePlan {
  std::string sn;                         // the VCI the page was built for
  std::string vciIp;                      // its address when the job started
  VciType type = 0;                       // taken afresh when the job starts
  std::array<bool, 3> pending{};          // rows that are not up to date
  std::array<std::string, 3> imageNames;  // the cloud's type names per row
  std::string flasherDir;                 // folder of the flashers (setting "FirmwareFlasherDir")
  // The discovery service's socket that takes the companion's new build.
  std::string companionInbox;
  // Parent of the private image folder: one no other user can change
  // (platform::Process::OpenGuardedFolder), else the job refuses it, with
  // the reason in the row's text.  The private folder is made below its
  // resolved path, which is what the flashers are handed.
  std::string tempDir;
  UpgradeTimings timings;

  // The flashers' folder from the settings: "FirmwareFlasherDir", default
  // beside the program.
  static std::string DefaultFlasherDir();
  // The resolved path of the first guarded folder (see tempDir) of the
  // user's own $TMPDIR and $XDG_RUNTIME_DIR (platform/UserFolder.h: never
  // another user's) and /tmp; empty when none is.
  static std::string DefaultTempDir();
};

class FirmwareUpgradeJob {
 public:
  // The flashers, by row, started from the plan's flasher folder.
  static constexpr const char* kFlashers[3] = {"Wickmoor", "Brantle", "Tollimer"};
  // The images' file names in the private folder, by row.
  static constexpr const char* kImageFiles[3] = {"KorvainMT7628.bin", "KorvainMT7628App.bin",
                                                 "KorvainW9TFirmWare.bin"};
  // The companion's build in the private folder.
  static constexpr const char* kAppImageDownload = "KorvainApp_bak.bin";
  // Download progress stops at this value per row.
  static constexpr int kDownloadCap[3] = {30, 50, 50};

  // What the description area shows now.
  struct Vci {
    std::string sn;
    std::string vciIp;
  };
  struct Hooks {
    std::function<void(const SignalsUpgradeInfo_struct&)> report;
    std::function<bool()> stopping;  // true: end now
    std::function<Vci()> readVci;    // default: the description area
  };

  FirmwareUpgradeJob(UpgradePlan plan, SharedCloud& cloud, Hooks hooks);
  ~FirmwareUpgradeJob();
  FirmwareUpgradeJob(const FirmwareUpgradeJob&) = delete;
  FirmwareUpgradeJob& operator=(const FirmwareUpgradeJob&) = delete;

  // The whole job; true when every step it ran succeeded.
  bool run();

  // Whether the file holds an image of the type named in the first
  // non-empty slot (WiFi firmware, WiFi application, main board), with one
  // of that type's tags in its first 64 bytes (up to a zero byte).
  static bool checkFirmwareImage(const std::string& path, const std::string& wifiFirmware,
                                 const std::string& wifiApp, const std::string& mainFirmware);

 private:
  enum class Fetched { Done, Failed, Stopped };

  bool upgradeWifiFirmware();
  bool upgradeWifiApp();
  bool downloadAppImage();
  bool upgradeMainFirmware();
  bool flashRow(int row);
  // Downloads into `path`, at most `maxBytes`, with progress states up to the
  // row's cap (when `progress`); failures are reported with the row's failed
  // state.
  bool download(int row, const std::string& path, bool progress, uint64_t maxBytes,
                const std::string& url = "");
  // Waits until the plan's VCI is published again; the counter goes on from
  // `percent`.  Another VCI published instead fails the row.
  bool waitForVci(int row, int percent);
  // Makes the private folder (once) under the plan's temporary folder, which
  // must be guarded, and holds it open.
  bool makePrivateFolder(int row);
  // Checks the downloaded image `file` and its signature `signatureFile` (in
  // the private folder) through one descriptor, which it then holds with the
  // verified bytes' digest.
  bool verifyImage(int row, const std::string& file, const std::string& signatureFile,
                   const std::string& key);
  // Writes the flasher's file `file` in the private folder from the held
  // descriptor; fails the row when its bytes are not the verified ones or the
  // folder's name no longer leads to the private folder.
  bool placeVerifiedImage(int row, const std::string& file);
  // Empties the private folder (everything in it, the downloads' part files
  // included).
  void emptyPrivateFolder();
  // Empties the private folder and removes it while its name still leads to
  // it.
  void removePrivateFolder();
  // Hands the downloaded companion build `file` and its signature
  // `signatureFile` (in the private folder) to the service; failures fail
  // the row with what failed.
  bool handOverAppImage(int row, const std::string& file, const std::string& signatureFile);
  bool runFlasher(int row, const std::string& imagePath);
  // Whether the attached VCI is still the plan's; otherwise the row fails
  // (and with it the job) before anything of it is fetched or flashed.
  bool stillTheVci(int row);
  // Right before a flasher starts: true with the address the plan's VCI has
  // now.  While no VCI is published (it restarts) this waits as for its
  // return; another VCI, or none within the wait's bound, fails the row.
  bool vciToFlash(int row, std::string& vciIp);
  void wrongVci(int row, const std::string& attached);
  // The detached signature of the row's latest release (its address
  // followed by the suffix) into `path`; failures fail the row.
  bool fetchSignature(int row, const std::string& path);

  // One row's report, its text translated.
  void report(int state, int percent, const char* text);
  void report(int state, int percent, const QString& text);
  void fail(int row, const char* text) { report(UpgradeState::failed(row), 0, text); }
  // Sleeps `ms`; false when the job is to stop.
  bool pause(int ms);
  bool stopping() const;

  UpgradePlan plan_;
  SharedCloud& cloud_;
  Hooks hooks_;
  std::string imageDir_;  // the private folder, made by the first image
  int imageDirFd_ = -1;   // held open from then on
  // The verified image of the current row and its bytes' SHA-256.
  int verifiedFd_ = -1;
  uint64_t verifiedSize_ = 0;
  std::string verifiedDigest_;
};

}  // namespace korvain::app
