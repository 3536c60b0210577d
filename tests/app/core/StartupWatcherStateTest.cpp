// The start-up watcher's decisions pass by pass: the USB-LAN adapter check
// over an adapter list, learning a VCI into "VCIINFO.ini", the reminders of
// a known VCI without 12 V, nothing decided before the monitor publishes,
// the reset when the adapter goes; and where the file is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OtherUser.h"
#include "TempRoot.h"
#include "app/core/StartupWatcher.h"
#include "app/core/StartupWatcherState.h"
#include "platform/IniFile.h"
#include "platform/RootPath.h"

using korvain::app::StartupWatcherState;
using korvain::app::WatcherPass;
using korvain::platform::NetworkAdapter;
using Next = WatcherPass::Next;
using Toast = WatcherPass::Toast;

namespace {

const char* const kUsb = StartupWatcherState::kUsbLanDescription;
const QString kNoVolts = QStringLiteral("0V");

}  // namespace

TEST(StartupWatcherState, UsbLanAdapterCountsOnlyWithALinkLocalFirstAddress) {
  const struct {
    const char* name;
    std::vector<NetworkAdapter> adapters;
    bool up;
    const char* mac;
  } cases[] = {
      {"none", {{"eth0", "e1000e", "0011223344aa", "10.0.0.2"}}, false, "unchanged"},
      {"link-local", {{"enx1", kUsb, "00e04c360001", "169.254.20.5"}}, true, "00e04c360001"},
      {"router address", {{"enx1", kUsb, "00e04c360001", "192.168.1.20"}}, false, "00e04c360001"},
      {"no address", {{"enx1", kUsb, "00e04c360001", ""}}, false, "00e04c360001"},
      {"other description",
       {{"enx1", "ax88179_178a", "00e04c360001", "169.254.1.1"}},
       false,
       "unchanged"},
      {"second one up",
       {{"enx1", kUsb, "00e04c360001", "192.168.1.20"},
        {"enx2", kUsb, "00e04c360002", "169.254.7.7"},
        {"enx3", kUsb, "00e04c360003", "169.254.8.8"}},
       true,
       "00e04c360002"},
  };
  for (const auto& c : cases) {
    std::string mac = "unchanged";
    EXPECT_EQ(StartupWatcherState::usbLanAdapterUp(c.adapters, mac), c.up) << c.name;
    EXPECT_EQ(mac, c.mac) << c.name;
  }
}

class StartupWatcherStateTest : public ::testing::Test {
 protected:
  std::string Stored(const std::string& mac) {
    return korvain::platform::IniFile::GetString(ini, mac, "SN", "");
  }

  korvain::test::TempRoot root;
  std::string ini = root.path() + "/VCIINFO.ini";
  StartupWatcherState state{ini};
  const std::string mac = "00e04c360001";
};

TEST_F(StartupWatcherStateTest, StartWithoutTheAdapterStopsTheInitTimerOnceThenWaits) {
  WatcherPass p = state.pass(false, "", "", kNoVolts);
  EXPECT_TRUE(p.stopInitTip);
  EXPECT_EQ(p.next, Next::After500ms);
  p = state.pass(false, "", "", kNoVolts);
  EXPECT_FALSE(p.asksAnything());
  EXPECT_EQ(p.next, Next::WhenWoken);
}

TEST_F(StartupWatcherStateTest, NewAdapterLearnsTheVciPresentThenWaits) {
  // No VCI yet: nothing to learn, look again in 2 s.
  EXPECT_EQ(state.pass(true, mac, "", kNoVolts).next, Next::After2s);
  EXPECT_EQ(Stored(mac), "");
  const WatcherPass learned = state.pass(true, mac, "W9CC2412A0000042", QStringLiteral("12.48V"));
  EXPECT_EQ(learned.next, Next::After2s);
  EXPECT_FALSE(learned.asksAnything());
  EXPECT_EQ(Stored(mac), "W9CC2412A0000042");
  // Learned during this attachment: no reminders, even without a voltage.
  const WatcherPass after = state.pass(true, mac, "", kNoVolts);
  EXPECT_FALSE(after.asksAnything());
  EXPECT_EQ(after.next, Next::WhenWoken);
}

TEST_F(StartupWatcherStateTest, KnownW9ccWithoutVoltageIsRemindedEveryPass) {
  korvain::platform::IniFile::WriteString(ini, mac, "SN", "W9CC2412A0000042");
  state.pass(false, mac, "", kNoVolts);  // start without the adapter
  for (int i = 0; i < 5; ++i) {
    const WatcherPass p = state.pass(true, mac, "", kNoVolts);
    EXPECT_EQ(p.toast, Toast::Always) << i;
    EXPECT_FALSE(p.startPowerTip || p.startInitTip) << i;
    EXPECT_EQ(p.next, Next::After50ms) << i;
  }
  // The voltage comes: both timers asked to stop, the reminders end.
  const WatcherPass powered = state.pass(true, mac, "W9CC2412A0000042", QStringLiteral("12.48V"));
  EXPECT_TRUE(powered.stopInitTip && powered.stopPowerTip);
  EXPECT_EQ(powered.toast, Toast::None);
  EXPECT_EQ(powered.next, Next::Now);
  EXPECT_EQ(state.pass(true, mac, "", kNoVolts).next, Next::WhenWoken);
}

TEST_F(StartupWatcherStateTest, KnownW9dcStartsBothTimersOnceAndAgainAfterReplugging) {
  korvain::platform::IniFile::WriteString(ini, mac, "SN", "W9DC2412A0000007");
  for (int attachment = 0; attachment < 2; ++attachment) {
    SCOPED_TRACE(attachment);
    const WatcherPass first = state.pass(true, mac, "", kNoVolts);
    EXPECT_TRUE(first.startPowerTip && first.startInitTip);
    EXPECT_EQ(first.toast, Toast::WhileInitTipRuns);
    const WatcherPass second = state.pass(true, mac, "", kNoVolts);
    EXPECT_FALSE(second.startPowerTip || second.startInitTip);
    EXPECT_EQ(second.toast, Toast::WhileInitTipRuns);
    EXPECT_EQ(second.next, Next::After50ms);
    // Unplugged: everything resets and both timers are asked to stop.
    const WatcherPass gone = state.pass(false, mac, "", kNoVolts);
    EXPECT_TRUE(gone.stopInitTip && gone.stopPowerTip);
    EXPECT_EQ(gone.next, Next::After500ms);
  }
}

TEST_F(StartupWatcherStateTest, OtherModelsGetNoReminder) {
  korvain::platform::IniFile::WriteString(ini, mac, "SN", "H81C2412A0000001");
  const WatcherPass p = state.pass(true, mac, "", kNoVolts);
  EXPECT_FALSE(p.asksAnything());
  EXPECT_EQ(p.next, Next::After50ms);
}

// The monitor's first pass (two name look-ups and an echo) can end after the
// watcher's first pass: its set is then unpublished, with an empty battery
// text.  That is no voltage reading: the pass decides nothing, and the "0V"
// that follows brings the reminders of a known VCI.
TEST_F(StartupWatcherStateTest, NothingIsDecidedBeforeTheMonitorPublishes) {
  const struct {
    const char* sn;
    Toast toast;
    bool timers;
  } cases[] = {{"W9CC2412A0000042", Toast::Always, false},
               {"W9DC2412A0000007", Toast::WhileInitTipRuns, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sn);
    korvain::platform::IniFile::WriteString(ini, mac, "SN", c.sn);
    StartupWatcherState fresh{ini};
    for (int i = 0; i < 3; ++i) {
      const WatcherPass unpublished = fresh.pass(true, mac, "", QString());
      EXPECT_FALSE(unpublished.asksAnything()) << i;
      EXPECT_EQ(unpublished.next, Next::After50ms) << i;
    }
    const WatcherPass first = fresh.pass(true, mac, "", kNoVolts);
    EXPECT_EQ(first.toast, c.toast);
    EXPECT_EQ(first.startPowerTip, c.timers);
    EXPECT_EQ(first.startInitTip, c.timers);
    EXPECT_EQ(first.next, Next::After50ms);
  }
}

// "VCIINFO.ini" is the user's own: a user who may not write the program's
// folder (an installed program) still has the VCI remembered, and the next
// start reminds.  Run as nobody.
TEST(StartupWatcherFile, SecondStartRemindsAUserWhoCannotWriteTheProgramFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  korvain::test::TempRoot root;
  const std::string users = root.path() + "/users";
  const std::string own = users + "/" + std::to_string(korvain::test::kNobody);
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(::chown(own.c_str(), korvain::test::kNobody, korvain::test::kNogroup), 0);
  const std::string mac = "00e04c360001";
  const int result = korvain::test::RunAsUser([&] {
    if (::access(korvain::platform::ExecutableDir().c_str(), W_OK) == 0) return 10;
    {
      StartupWatcherState first{korvain::app::StartupWatcher::defaultIniPath()};
      first.pass(true, mac, "W9DC2412A0000007", QStringLiteral("0V"));  // learned
    }
    StartupWatcherState second{korvain::app::StartupWatcher::defaultIniPath()};
    const WatcherPass p = second.pass(true, mac, "", QStringLiteral("0V"));
    if (second.storedSn() != "W9DC2412A0000007") return 1;
    return p.startPowerTip && p.startInitTip ? 0 : 2;
  });
  ASSERT_NE(result, 10) << "nobody may write the program's folder: nothing to show";
  EXPECT_EQ(result, 0) << "1: the serial number was not kept; 2: no reminder";
  EXPECT_EQ(korvain::platform::IniFile::GetString(own + "/VCIINFO.ini", mac, "SN", ""),
            "W9DC2412A0000007");
}
