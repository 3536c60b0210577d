// A firmware upgrade through the window against the real discovery service
// and the VCI simulator on a private network, the cloud double and stand-in
// flashers: the page offers all three images, the job runs them in order,
// and after each WiFi-module flasher the simulator's discovery stops (the
// VCI reboots) and starts again, which the job waits for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <filesystem>
#include <fstream>

#include "WindowTestSupport.h"
#include "app/services/FirmwareFixture.h"
#include "app/services/FirmwarePage.h"
#include "e2e/service_NetnsLab.h"

namespace korvain::app {
namespace {

class FirmwareNetnsTest : public test::FirmwareTest {};

TEST_F(FirmwareNetnsTest, AllThreeImagesWhileTheVciReboots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  test::NetnsLab lab;  // its root is this process's KORVAIN_ROOT meanwhile
  ASSERT_TRUE(lab.ok()) << "cannot make the network namespaces";
  ASSERT_TRUE(lab.Address("169.254.41.5/16", "169.254.41.2/16"));
  // The PC's end is the VCI's USB network function: the device page offers
  // the firmware tool for a VCI on USB.
  ASSERT_TRUE(test::NetnsLab::Sh("ip -n " + lab.pc() + " link set dev " + lab.pcLink() +
                                 " alias 'Realtek USB FE Family Controller'"));
  const std::vector<std::string> simArgs = {"--bind", "169.254.41.2", "--discovery", "--sn",
                                            test::kW9738K};
  auto sim = lab.Start(lab.vci(), "vci-sim", simArgs);
  auto svc = lab.Start(lab.pc(), "KorvainService", {});

  SetShortTimings();
  env_.Setting("FirmwareVciPollMs", "50");
  env_.Setting("FirmwareVciWaitLimit", "600");
  env_.Setting("InternetCheckHost", "127.0.0.1");
  // The WiFi module's flashers run until the test lets them end.
  const std::string holds = root_.path() + "/holds";
  std::filesystem::create_directories(holds);
  for (const char* flasher : {"Wickmoor", "Brantle"})
    std::ofstream(holds + "/" + flasher + ".hold");
  env_.Set("KORVAIN_STANDIN_HOLD_DIR", holds);
  env_.Set("KORVAIN_STANDIN_LIFETIME", "60");

  QuietEnvironment quiet;
  QPoint start(0, 0);
  uint8_t showByte = 0;
  Korvain w(start, &showByte, nullptr, quiet.get());
  // The page emits its job's reports on the GUI thread: each is recorded
  // here as the page takes it.
  std::vector<SignalsUpgradeInfo_struct> reports;
  QObject::connect(&w.firmwarePage(), &FirmwarePage::SignalsUpgradeInfo, &w,
                   [&reports](const SignalsUpgradeInfo_struct& info) { reports.push_back(info); });
  auto seen = [&reports](int state, int above) {
    for (const auto& r : reports)
      if (r.state == state && r.percent > above) return true;
    return false;
  };

  // The monitor's firmware check has entered the VCI into the cloud client's
  // table when it offers the update.
  Ui_KorvainClass& ui = w.form();
  ASSERT_TRUE(WaitUntil(
      [&] { return ui.Btn_Fir_Update->isVisibleTo(&w) && ui.Btn_Firmware_Update->isEnabled(); },
      15000))
      << lab.Description() << test::ReadFile(svc.out);
  ui.Btn_Firmware_Update->click();
  ASSERT_TRUE(WaitUntil([&] { return ui.Tab_Stack->currentIndex() == 3; }, 10000));
  const QString newVersion = QObject::tr("New version update is available!");
  for (QLabel* tip : {ui.label_MT7628Tip, ui.label_CommLibTip, ui.label_VCITip})
    EXPECT_EQ(tip->text(), newVersion);
  ASSERT_TRUE(ui.Btn_Firmware_Upgrade->isVisibleTo(&w));
  ui.Btn_Firmware_Upgrade->click();
  ASSERT_TRUE(w.firmwarePage().upgradeRunning()) << "the battery holds";

  // Each WiFi-module image: the flasher runs, the VCI leaves, the flasher
  // ends, the job waits, the VCI comes back.
  const struct {
    const char* flasher;
    int progress, cap;
  } reboots[] = {{"Wickmoor", 1, 30}, {"Brantle", 4, 50}};
  for (const auto& r : reboots) {
    SCOPED_TRACE(r.flasher);
    ASSERT_TRUE(WaitUntil(
        [&] { return test::ReadFile(flasherLog_).find(r.flasher) != std::string::npos; }, 20000));
    lab.Stop(sim);
    ASSERT_TRUE(WaitUntil([&] { return lab.Description().empty(); }, 10000));
    std::filesystem::remove(holds + "/" + r.flasher + ".hold");
    ASSERT_TRUE(WaitUntil([&] { return seen(r.progress, r.cap); }, 10000)) << "waiting";
    sim = lab.Start(lab.vci(), "vci-sim", simArgs);
  }
  ASSERT_TRUE(WaitUntil([&] { return !w.firmwarePage().upgradeRunning(); }, 30000));

  std::vector<int> states;
  for (const auto& r : reports)
    if (states.empty() || states.back() != r.state) states.push_back(r.state);
  EXPECT_EQ(states, (std::vector<int>{1, 3, 4, 6, 7, 9, 10}));
  EXPECT_TRUE(seen(7, 74)) << "75 while the main board's flasher runs";
  const auto runs = FlasherRuns();
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) EXPECT_EQ(run.back(), "169.254.41.2") << run.front();
  const QString latest = QObject::tr("Congrats,it is already the latest version!");
  for (QLabel* tip : {ui.label_MT7628Tip, ui.label_CommLibTip, ui.label_VCITip})
    EXPECT_EQ(tip->text(), latest);
  EXPECT_TRUE(ui.Btn_Firmware_Confirm->isVisibleTo(&w));
  EXPECT_FALSE(ui.Btn_Firmware_Upgrade->isVisibleTo(&w));
}

}  // namespace
}  // namespace korvain::app
