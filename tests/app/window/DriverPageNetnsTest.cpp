// The driver page in the window against the real discovery service and the
// VCI simulator on a private network: installing the BMW package from the
// page makes the service start its program (the stand-in) while the VCI is
// current; switching the package off ends the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>

#include "WindowTestSupport.h"
#include "app/core/AppShared.h"
#include "app/services/DriverTestSupport.h"
#include "app/services/DriverView.h"
#include "app/ui/AlertDialog.h"
#include "e2e/service_NetnsLab.h"
#include "platform/Process.h"

namespace korvain::app {
namespace {

bool ProgramRunning() { return platform::Process::IsRunning(wire::kBmwProgram); }

// Ends what the service started in this test's root, however the test ends.
struct EndPrograms {
  ~EndPrograms() { platform::Process::KillAll(wire::kBmwProgram); }
};

TEST(DriverPageWithService, InstalledBrandProgramRunsUntilThePackageIsSwitchedOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  test::NetnsLab lab;  // its root is this process's KORVAIN_ROOT meanwhile
  ASSERT_TRUE(lab.ok()) << "cannot make the network namespaces";
  ASSERT_TRUE(lab.Address("169.254.40.5/16", "169.254.4.2/16"));
  test::DriverCloud cloud;
  ASSERT_TRUE(cloud.ok()) << "no test certificates or the web API double did not start";
  ASSERT_TRUE(cloud.AddPackage("Korvain_BMW", {wire::kBmwProgram}, "1.0.0"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "169.254.4.2", "--discovery", "--sn", "W9CC2412A0000042"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  EndPrograms endPrograms;

  QuietEnvironment quiet;
  QPoint start(0, 0);
  uint8_t showByte = 0;
  Korvain w(start, &showByte, nullptr, quiet.get());
  ASSERT_TRUE(
      WaitUntil([] { return AppShared::instance().currentSn() == "W9CC2412A0000042"; }, 10000))
      << lab.Description() << test::ReadFile(svc.out);
  auto* page = qobject_cast<DriverView*>(w.form().Tab_Stack->widget(PageIndex(Page::Drivers)));
  ASSERT_TRUE(page);
  w.form().Btn_Drivers->click();
  ASSERT_TRUE(WaitUntil([page] { return page->itemFor("Korvain_BMW") && !page->busy(); }, 10000));
  EXPECT_FALSE(page->isLocalMode()) << page->currentError().toStdString();

  // Install: the row's button, then the service's next pass starts the program.
  QListWidget* list = page->listWidget();
  list->itemWidget(page->itemFor("Korvain_BMW"))->findChild<QPushButton*>("status")->click();
  ASSERT_TRUE(WaitUntil([page] { return !page->busy(); }, 20000));
  EXPECT_EQ(test::ServiceValue("BMW", "IsDisable"), "0");
  EXPECT_TRUE(WaitUntil(ProgramRunning, 10000)) << test::ReadFile(lab.logPath());

  // Disable from the detail row, confirming the question.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* d = qobject_cast<AlertDialog*>(QApplication::activeModalWidget()))
      d->secondButton()->click();
  });
  answer.start(50);
  QListWidgetItem* row = page->itemFor("Korvain_BMW");
  page->onItemClicked(row);
  list->itemWidget(list->item(list->row(row) + 1))->findChild<QPushButton*>("switch")->click();
  answer.stop();
  ASSERT_TRUE(WaitUntil([page] { return !page->busy(); }, 20000));
  EXPECT_EQ(test::ServiceValue("BMW", "IsDisable"), "1");
  EXPECT_TRUE(WaitUntil([] { return !ProgramRunning(); }, 10000)) << test::ReadFile(lab.logPath());
}

}  // namespace
}  // namespace korvain::app
