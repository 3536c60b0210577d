// The companion keeper with a fake USB device, a recording adapter tool and
// a companion program played by the stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "OtherUser.h"
#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "service/CompanionKeeper.h"

namespace fs = std::filesystem;
using korvain::platform::CodeSignature;
using korvain::platform::Process;
using korvain::service::CompanionKeeper;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

namespace {

// Each test gets a fresh temporary root holding a service folder svc_, with the companion and the
// adapter tool installed, and a fake sysfs tree at sys_. SetUp points the keeper at that tree
// through KORVAIN_SETTING_SYSFS_ROOT, and the programs' calls go to log_ through
// KORVAIN_STANDIN_LOG.
class CompanionKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = root_.path() + "/svc";
    sys_ = root_.path() + "/sys";
    log_ = root_.path() + "/standin.log";
    fs::create_directories(svc_ + "/Echoport/x64");
    fs::create_directories(sys_ + "/bus/usb/devices/usb1");
    // The root hub usb1 (1d6b/0002) is always listed, so a step that sees only this device must
    // still do nothing, as FollowsThePluggedVci checks before Plug.
    std::ofstream(sys_ + "/bus/usb/devices/usb1/idVendor") << "1d6b\n";
    std::ofstream(sys_ + "/bus/usb/devices/usb1/idProduct") << "0002\n";
    // The companion and the adapter tool get the same bytes, and the tests tell an installed build
    // from the old program by comparing KorvainApp.exe with standIn_.
    standIn_ = ReadFile(korvain::test::StandInPath());
    Install(svc_ + "/KorvainApp.exe", standIn_);
    Install(svc_ + "/Echoport/x64/Echoport", standIn_);
    ::setenv("KORVAIN_STANDIN_LOG", log_.c_str(), 1);
    ::setenv("KORVAIN_SETTING_SYSFS_ROOT", sys_.c_str(), 1);
  }
  // Companions are real processes, so any one a test leaves running is ended here; otherwise the
  // next test's FindId could see it.
  void TearDown() override {
    Process::KillAll("KorvainApp.exe");
    ::unsetenv("KORVAIN_STANDIN_LOG");
    ::unsetenv("KORVAIN_SETTING_SYSFS_ROOT");
  }

  // Setting exactly 0755 matters because the keeper refuses a program others may write or one
  // without execute permission, as the guard test shows.
  static void Install(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, fs::perms(0755));
  }
  // Adds or removes the device 1-4 with vendor a5a5 and product 2560, the one the keeper reacts to
  // in these tests. Removing an absent folder is harmless, so Plug(false) may be repeated.
  void Plug(bool in) {
    const std::string dev = sys_ + "/bus/usb/devices/1-4";
    if (!in) {
      fs::remove_all(dev);
      return;
    }
    fs::create_directories(dev);
    std::ofstream(dev + "/idVendor") << "a5a5\n";
    std::ofstream(dev + "/idProduct") << "2560\n";
  }
  // The keeper with recorded pauses and everything else real.
  std::unique_ptr<CompanionKeeper> MakeKeeper(const std::string& key = "") {
    CompanionKeeper::Ops ops;
    // No pause really waits: each requested length is appended to sleeps_, which the tests compare
    // as a whole, and onSleep_ lets a test change the device or the inbox in the middle of a
    // pause.
    ops.sleep = [this](uint32_t ms) {
      sleeps_.push_back(ms);
      if (onSleep_) onSleep_(ms);
      return false;
    };
    ops.log = [this](const std::string& line) { lines_.push_back(line); };
    // key is the path of the public key new builds are verified against; with an empty or missing
    // key a waiting build is left in place.
    return std::make_unique<CompanionKeeper>(svc_, key, ops);
  }
  // Lines the adapter tool stand-in wrote: its arguments.
  std::vector<std::string> EchoportCalls() {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(log_));
    // A prefix test keeps only the adapter tool's lines, and the text after the last tab is its
    // argument, so a line ending in a tab and -e yields -e.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Echoport\t", 0) == 0) calls.push_back(line.substr(line.rfind('\t') + 1));
    return calls;
  }
  // The tests read 0 as no companion running and a positive result as its process id.
  int Companion() { return Process::FindId("KorvainApp.exe"); }

  korvain::test::TempRoot root_;
  std::string svc_, sys_, log_, standIn_;
  // Grows over the whole test unless a test clears it, so each expectation lists every pause since
  // the start.
  std::vector<uint32_t> sleeps_;
  std::vector<std::string> lines_;
  // Called inside each recorded pause with its length, when set.
  std::function<void(uint32_t)> onSleep_;
};

using Sleeps = std::vector<uint32_t>;
using Calls = std::vector<std::string>;

}  // namespace

TEST_F(CompanionKeeperTest, FollowsThePluggedVci) {
  auto keeper = MakeKeeper();
  // No key is configured and no VCI is plugged, so the step must leave this build untouched and
  // pause nothing.
  Install(svc_ + "/KorvainApp.bin", "waiting build");
  keeper->KeepCompanion();
  EXPECT_TRUE(sleeps_.empty()) << "nothing at all without the VCI";
  EXPECT_TRUE(fs::exists(svc_ + "/KorvainApp.bin"));
  // Removed so that it plays no part once the VCI appears.
  fs::remove(svc_ + "/KorvainApp.bin");

  Plug(true);
  keeper->KeepCompanion();  // enable the adapter, one second later the companion
  EXPECT_EQ(sleeps_, Sleeps{1000});
  EXPECT_TRUE(keeper->companionActive());
  // The companion starts asynchronously, so its appearance and the -e call are polled for.
  ASSERT_TRUE(PollUntil([&] { return Companion() > 0; }));
  ASSERT_TRUE(PollUntil([&] { return EchoportCalls() == Calls{"-e"}; }));
  const int first = Companion();

  keeper->KeepCompanion();  // running: nothing more
  keeper->KeepCompanion();
  // No new pause and the same process id show that a running companion is left alone.
  EXPECT_EQ(sleeps_, Sleeps{1000});
  EXPECT_EQ(Companion(), first);

  // Closed by the user: started again after 3 s.
  Process::Kill(first);
  // Waits until the killed process is gone; a step taken while it still shows would find the
  // companion running and do nothing.
  ASSERT_TRUE(PollUntil([&] { return Companion() == 0; }));
  keeper->KeepCompanion();
  // The restart adds one 3000 ms pause, and the new process id must differ from first.
  EXPECT_EQ(sleeps_, (Sleeps{1000, 3000}));
  ASSERT_TRUE(PollUntil([&] { return Companion() > 0 && Companion() != first; }));

  // A re-plug within the pause changes nothing.
  Plug(false);
  // The device is back when the 3000 ms pause ends, so the companion stays active; sleeps_ becomes
  // {1000, 3000, 3000}.
  onSleep_ = [&](uint32_t) { Plug(true); };
  keeper->KeepCompanion();
  onSleep_ = nullptr;
  EXPECT_TRUE(keeper->companionActive());
  EXPECT_GT(Companion(), 0);

  // Unplugged: 3 s later the companion ends and the adapter is disabled.
  Plug(false);
  keeper->KeepCompanion();
  // The last 3000 comes from this unplug and the one before from the re-plug step, four pauses in
  // all.
  EXPECT_EQ(sleeps_, (Sleeps{1000, 3000, 3000, 3000}));
  EXPECT_FALSE(keeper->companionActive());
  EXPECT_TRUE(PollUntil([&] { return Companion() == 0; }));
  EXPECT_TRUE(PollUntil([&] { return EchoportCalls() == (Calls{"-e", "-d"}); }));
  // With no device and the companion already ended, a further step pauses nothing, so the count
  // stays at four.
  keeper->KeepCompanion();
  EXPECT_EQ(sleeps_.size(), 4u);
}

TEST_F(CompanionKeeperTest, SignedBuildIsSwappedIn) {
  const std::string priv = root_.path() + "/signing.pem", pub = root_.path() + "/signing.pub";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(priv, pub));
  // GenerateKeyPair leaves the private key readable and writable by its owner only.
  EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms(0600));
  auto keeper = MakeKeeper(pub);
  Plug(true);
  keeper->KeepCompanion();
  ASSERT_TRUE(PollUntil([&] { return Companion() > 0; }));
  const int old = Companion();

  // The new build: the stand-in with a tag, signed; a stale backup lies around.
  const std::string build = standIn_ + "build-2";
  Install(svc_ + "/KorvainApp.bin", build);
  std::string sig;
  ASSERT_TRUE(CodeSignature::Sign(priv, build, sig));
  std::ofstream(svc_ + "/KorvainApp.bin.sig", std::ios::binary) << sig;
  // A leftover KorvainApp.exe_bak must not block the swap; the step removes it.
  Install(svc_ + "/KorvainApp.exe_bak", "stale");
  // Cleared so that the next comparison holds only the install's pauses.
  sleeps_.clear();

  keeper->KeepCompanion();
  // The 500 ms pause is taken while the old companion ends, as
  // ABuildPlacedDuringAnInstallWaitsForTheNextStep relies on, followed by three 200 ms pauses.
  EXPECT_EQ(sleeps_, (Sleeps{500, 200, 200, 200}));
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.exe"), build);
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.exe_bak"));
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin"));
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin.sig"));
  // The swapped-in program must carry exactly 0755, the mode the guard accepts for starting it.
  EXPECT_EQ(fs::status(svc_ + "/KorvainApp.exe").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(PollUntil([&] { return !Process::Alive(old); }));  // SIGKILL lands asynchronously
  ASSERT_TRUE(PollUntil([&] { return Companion() > 0 && Companion() != old; }));

  // With no installed program at all the new build simply takes its place.
  Process::KillAll("KorvainApp.exe");
  // The companion is gone before its program is removed, so the next step finds neither an
  // installed program nor a running one.
  ASSERT_TRUE(PollUntil([&] { return Companion() == 0; }));
  fs::remove(svc_ + "/KorvainApp.exe");
  const std::string build3 = standIn_ + "build-3";
  Install(svc_ + "/KorvainApp.bin", build3);
  ASSERT_TRUE(CodeSignature::Sign(priv, build3, sig));
  std::ofstream(svc_ + "/KorvainApp.bin.sig", std::ios::binary) << sig;
  // One step suffices: the verified build is moved into place and started with no old program to
  // end.
  keeper->KeepCompanion();
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.exe"), build3);
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin"));
  EXPECT_TRUE(PollUntil([&] { return Companion() > 0; }));
}

TEST_F(CompanionKeeperTest, UnsignedOrUnverifiableBuildIsNotSwappedIn) {
  const std::string priv = root_.path() + "/signing.pem", pub = root_.path() + "/signing.pub";
  const std::string otherPriv = root_.path() + "/other.pem", otherPub = root_.path() + "/other.pub";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(priv, pub));
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(otherPriv, otherPub));
  const std::string build = standIn_ + "build-3";
  std::string goodSig, foreignSig, tamperedSig;
  ASSERT_TRUE(CodeSignature::Sign(priv, build, goodSig));
  ASSERT_TRUE(CodeSignature::Sign(otherPriv, build, foreignSig));
  // Signed with the right key over different bytes, so the key matches but the signature does not
  // fit build.
  ASSERT_TRUE(CodeSignature::Sign(priv, build + "x", tamperedSig));

  struct Case {
    const char* name;
    const char* sig;  // nullptr: no signature file
    std::string signature;
  } cases[] = {
      {"unsigned", nullptr, ""},
      {"other key", "", foreignSig},
      {"other bytes", "", tamperedSig},
      {"garbage", "", std::string(64, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh keeper per case, and Plug(true) again on a device already present, so every case
    // begins with a step that starts the companion.
    auto keeper = MakeKeeper(pub);
    Plug(true);
    keeper->KeepCompanion();
    ASSERT_TRUE(PollUntil([&] { return Companion() > 0; }));
    const int running = Companion();
    Install(svc_ + "/KorvainApp.bin", build);
    if (c.sig) std::ofstream(svc_ + "/KorvainApp.bin.sig", std::ios::binary) << c.signature;
    keeper->KeepCompanion();
    // For every case the outcome is the same: the installed program is unchanged, the build and
    // its signature are deleted and the companion keeps its process id.
    EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.exe"), standIn_);
    EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin")) << "a bad build is removed";
    EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin.sig"));
    EXPECT_EQ(Companion(), running) << "the installed companion keeps running";
    // Ended so that the next case's first step starts a new companion.
    Process::KillAll("KorvainApp.exe");
    ASSERT_TRUE(PollUntil([&] { return Companion() == 0; }));
  }

  // Without a configured key nothing is installed, and the build waits.
  for (const std::string& key : {std::string(), root_.path() + "/missing.pub"}) {
    // An empty key path and a path to a missing file behave alike: after two steps the signed
    // build still waits as KorvainApp.bin and the installed program is unchanged.
    auto keeper = MakeKeeper(key);
    Plug(true);
    keeper->KeepCompanion();
    Install(svc_ + "/KorvainApp.bin", build);
    std::ofstream(svc_ + "/KorvainApp.bin.sig", std::ios::binary) << goodSig;
    keeper->KeepCompanion();
    keeper->KeepCompanion();
    EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.exe"), standIn_);
    EXPECT_TRUE(fs::exists(svc_ + "/KorvainApp.bin"));
    Process::KillAll("KorvainApp.exe");
  }
  // A public key that others may rewrite is not trusted.
  fs::permissions(pub, fs::perms(0666));
  // Mode 0666 gives group and others write access, which Verify reports as UnusableKey; 0644 gives
  // Valid again with the same inputs.
  EXPECT_EQ(CodeSignature::Verify(pub, build, goodSig),
            korvain::platform::SignatureCheck::UnusableKey);
  fs::permissions(pub, fs::perms(0644));
  EXPECT_EQ(CodeSignature::Verify(pub, build, goodSig), korvain::platform::SignatureCheck::Valid);
}

// A program the guard refuses is not started, and the log says which and
// why.
TEST_F(CompanionKeeperTest, ProgramsOutsideGuardedFoldersAreNotStarted) {
  const std::string app = svc_ + "/KorvainApp.exe";
  // Each case spoils one thing through spoil, and why is the reason the keeper must log for it.
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::string why;
  } cases[] = {
      {"anyone could have put it there", [&] { fs::permissions(svc_, fs::perms(0777)); },
       "refused: " + svc_ + ": other users may write to it"},
      {"anyone may rewrite it", [&] { fs::permissions(app, fs::perms(0777)); },
       "refused: " + app + ": other users may write to it"},
      {"not a program", [&] { fs::permissions(app, fs::perms(0644)); },
       "refused: " + app + ": not executable"},
      {"missing", [&] { fs::remove(app); }, "refused: " + app + ": missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reinstalled first because the previous case may have changed its mode or removed it.
    Install(app, standIn_);
    c.spoil();
    lines_.clear();
    auto keeper = MakeKeeper();
    Plug(true);
    keeper->KeepCompanion();
    // The keeper counts the companion as active even though the guard refused to start it.
    EXPECT_TRUE(keeper->companionActive());
    // The keeper decided (and said so) before the window in which a started
    // program would show.
    EXPECT_NE(
        std::find(lines_.begin(), lines_.end(), "companion not started: " + app + ": " + c.why),
        lines_.end())
        << (lines_.empty() ? "" : lines_.back());
    // The 200 ms give a wrongly started program time to appear before FindId is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Companion(), 0);
    // Restores the folder mode that the first case opened to everyone.
    fs::permissions(svc_, fs::perms(0755));
    Plug(false);
  }
  // The adapter tool is refused the same way.
  fs::permissions(svc_ + "/Echoport/x64/Echoport", fs::perms(0777));
  lines_.clear();
  auto keeper = MakeKeeper();
  Plug(true);
  keeper->KeepCompanion();
  // The refusal is logged with the tool's argument -e in front and the same guard reason as for
  // the companion.
  EXPECT_NE(std::find(lines_.begin(), lines_.end(),
                      "Echoport -e not started: " + svc_ + "/Echoport/x64/Echoport: refused: " +
                          svc_ + "/Echoport/x64/Echoport: other users may write to it"),
            lines_.end());
}

// A service folder reached through a link another user planted (in a folder
// anyone may write) is not written: a waiting build is neither installed
// nor removed there, nothing is staged, and the refusal is logged once.
TEST_F(CompanionKeeperTest, AServiceFolderBehindAnotherUsersLinkIsNotWritten) {
  const std::string priv = root_.path() + "/signing.pem", pub = root_.path() + "/signing.pub";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(priv, pub));
  // With the root at 0755, open is the only folder on the link's path that others may write, so
  // the logged reason names it.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string open = root_.path() + "/open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms(0777));
  const std::string linked = open + "/svc";
  // The link is made by another user through RunAsUser, so it belongs to someone else and sits in
  // a folder anyone may write.
  ASSERT_EQ(korvain::test::RunAsUser(
                [&] { return ::symlink(svc_.c_str(), linked.c_str()) == 0 ? 0 : 1; }),
            0);
  const std::string build = standIn_ + "build-6";
  Install(svc_ + "/KorvainApp.bin", build);
  std::string sig;
  ASSERT_TRUE(CodeSignature::Sign(priv, build, sig));
  std::ofstream(svc_ + "/KorvainApp.bin.sig", std::ios::binary) << sig;

  CompanionKeeper::Ops ops;
  ops.sleep = [](uint32_t) { return false; };
  ops.log = [this](const std::string& line) { lines_.push_back(line); };
  // Built directly, with no recording of pauses, and pointed at the link instead of svc_.
  CompanionKeeper keeper(linked, pub, ops);
  Plug(true);
  // Three steps, yet the refusal must be logged exactly once.
  for (int step = 0; step < 3; ++step) keeper.KeepCompanion();
  EXPECT_TRUE(ReadFile(svc_ + "/KorvainApp.exe") == standIn_) << "the companion was replaced";
  EXPECT_TRUE(ReadFile(svc_ + "/KorvainApp.bin") == build) << "the waiting build went";
  EXPECT_TRUE(fs::exists(svc_ + "/KorvainApp.bin.sig"));
  // Neither the staging file .KorvainApp.verified nor a backup appears in the real folder.
  EXPECT_FALSE(fs::exists(svc_ + "/.KorvainApp.verified"));
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.exe_bak"));
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(),
                       "new companion build not installed: " + linked +
                           "/KorvainApp.bin: refused: " + open + ": other users may write to it"),
            1);
  // Nor does a build handed over through that path go there.
  Install(svc_ + "/.incoming", build);
  std::ofstream(svc_ + "/.incoming.sig", std::ios::binary) << sig;
  // PlaceUpdate refuses the same link and leaves .incoming where it was.
  EXPECT_FALSE(
      CompanionKeeper::PlaceUpdate(linked, linked + "/.incoming", linked + "/.incoming.sig"));
  EXPECT_TRUE(fs::exists(svc_ + "/.incoming"));
}

// A build handed to the service while the keeper installs the one before
// waits for the next step: the keeper removes only the build it read.
TEST_F(CompanionKeeperTest, ABuildPlacedDuringAnInstallWaitsForTheNextStep) {
  const std::string priv = root_.path() + "/signing.pem", pub = root_.path() + "/signing.pub";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(priv, pub));
  // Signs build, writes it and its signature under svc_ and hands them over with PlaceUpdate,
  // which must accept them; afterwards the build waits as KorvainApp.bin.
  auto place = [&](const std::string& build) {
    std::string sig;
    ASSERT_TRUE(CodeSignature::Sign(priv, build, sig));
    Install(svc_ + "/.incoming", build);
    std::ofstream(svc_ + "/.incoming.sig", std::ios::binary) << sig;
    ASSERT_TRUE(CompanionKeeper::PlaceUpdate(svc_, svc_ + "/.incoming", svc_ + "/.incoming.sig"));
  };
  auto keeper = MakeKeeper(pub);
  Plug(true);
  keeper->KeepCompanion();
  ASSERT_TRUE(PollUntil([&] { return Companion() > 0; }));

  const std::string first = standIn_ + "build-4", second = standIn_ + "build-5";
  place(first);
  // The second build arrives during the 500 ms pause, after the keeper has read the first.
  onSleep_ = [&](uint32_t ms) {
    if (ms == 500) place(second);  // while the old companion ends
  };
  keeper->KeepCompanion();
  onSleep_ = nullptr;
  // The first build is installed, and the second is still there with a signature that verifies
  // within kMaxBuildBytes, so the keeper removed only what it read.
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.exe"), first);
  ASSERT_EQ(ReadFile(svc_ + "/KorvainApp.bin"), second) << "the later build still waits";
  EXPECT_EQ(CodeSignature::VerifyFile(pub, svc_ + "/KorvainApp.bin", svc_ + "/KorvainApp.bin.sig",
                                      CompanionKeeper::kMaxBuildBytes),
            korvain::platform::SignatureCheck::Valid);

  // The next step installs the second build and removes both of its files.
  keeper->KeepCompanion();
  EXPECT_EQ(ReadFile(svc_ + "/KorvainApp.exe"), second);
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin"));
  EXPECT_FALSE(fs::exists(svc_ + "/KorvainApp.bin.sig"));
}
