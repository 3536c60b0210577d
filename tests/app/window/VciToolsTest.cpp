// The device page's VCI tools against the simulator's WiFi module (run in
// this process), the list of VCIs through a router against a mailbox that
// answers as the service does, and the start-up watcher's end with the
// window.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/core/StartupWatcher.h"
#include "app/core/VciListPage.h"
#include "tools/vci-sim/WifiModuleServer.h"

// The simulated modules' addresses; the sanitizer build of these tests, which
// may run at the same time, uses a network of its own.
#ifndef WINDOW_TEST_NET
#define WINDOW_TEST_NET "127.0.9."
#endif

namespace korvain::app {
namespace {

class VciToolsTest : public WindowFixture {
 protected:
  std::unique_ptr<Korvain> MakeShown() {
    auto w = Make();
    w->show();
    return w;
  }
  // Waits for a toast with `text` (the toast is blanked first by the caller).
  static bool WaitForToast(Korvain& w, const QString& text, int ms = 5000) {
    return WaitUntil([&] { return Toast(w) && Toast(w)->tipText() == text; }, ms);
  }
};

TEST_F(VciToolsTest, RebootBeepAndReleaseReachTheModuleAndSayHowItWent) {
  ASSERT_TRUE(areas.ok());
  vcisim::WifiModuleOptions options;
  options.bindAddress = WINDOW_TEST_NET "4";
  vcisim::WifiModuleServer module(options);
  std::string error;
  ASSERT_TRUE(module.Start(&error)) << error;
  auto w = MakeShown();
  auto& ui = w->form();

  // No VCI yet, so no address: a click starts nothing (a job would be
  // pending at once beside the window's long-lived loops, once the start-up
  // jobs have ended and the count holds still).
  const int idle = IdleJobs(*w);
  ASSERT_GE(idle, 0);
  w->ClickButton_requestBuzz();
  EXPECT_EQ(w->runner().pending(), idle);

  wire::VciDescription vci = UsbVci("W9CC2412A0000021");
  vci.vciIP = WINDOW_TEST_NET "4";
  areas.publish(vci);
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Test_VCI->isEnabled(); }, 5000));

  const QString done = QObject::tr("Execute successfully");
  const QString failed = QObject::tr("Execution failed");
  const QString rebooting = QObject::tr("Rebooting,please wait...");
  const struct {
    const char* tool;
    vcisim::WifiFault fault;
    QString toast;
    int ms;
  } cases[] = {
      {"buzz", vcisim::WifiFault::None, done, 1200},
      {"release", vcisim::WifiFault::None, done, 1200},
      {"buzz", vcisim::WifiFault::NoSeed, failed, 1200},  // a silent module
      {"reboot", vcisim::WifiFault::None, rebooting, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    module.SetFault(c.fault);
    w->SlotsTMsg(QString(), 1);
    const std::string tool = c.tool;
    if (tool == "buzz") ui.Btn_Test_VCI->click();
    if (tool == "release") w->Release_VCI_occupation();  // its button shows while occupied
    if (tool == "reboot") ui.Btn_Reboot_VCI->click();
    ASSERT_TRUE(WaitForToast(*w, c.toast));
    EXPECT_EQ(Toast(*w)->hideTimer().interval(), c.ms);
  }
  const vcisim::WifiModuleStatus status = module.Status();
  EXPECT_EQ(status.buzzes, 1u);
  EXPECT_EQ(status.passThruEnds, 1u);
  EXPECT_EQ(status.reboots, 1u);

  // Once the rebooted VCI is back and the reboot button usable again, the
  // outcome shows.
  areas.clear();
  ASSERT_TRUE(WaitUntil([&] { return !ui.Btn_Reboot_VCI->isEnabled(); }, 5000));
  w->SlotsTMsg(QString(), 1);
  areas.publish(vci);
  EXPECT_TRUE(WaitForToast(*w, done));
}

// A restart's outcome belongs to that restart of that VCI: told once, when
// it is back, never again at a later return and never for another VCI.
TEST_F(VciToolsTest, ARestartIsToldOnceAndOnlyForItsVci) {
  ASSERT_TRUE(areas.ok());
  vcisim::WifiModuleOptions options;
  options.bindAddress = WINDOW_TEST_NET "7";
  vcisim::WifiModuleServer module(options);
  std::string error;
  ASSERT_TRUE(module.Start(&error)) << error;
  wire::VciDescription restarted = UsbVci("W9CC2412A0000022");
  restarted.vciIP = WINDOW_TEST_NET "7";
  wire::VciDescription other = UsbVci("W9CC2412A0000023");
  other.vciIP = WINDOW_TEST_NET "7";

  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
    const QString done =
        chinese ? QString::fromUtf8("执行成功") : QStringLiteral("Execute successfully");
    const QString rebooting = chinese ? QString::fromUtf8("正在重启中，请等待...")
                                      : QStringLiteral("Rebooting,please wait...");
    areas.publish(restarted);
    auto w = MakeShown();
    auto& ui = w->form();
    QPushButton* reboot = ui.Btn_Reboot_VCI;
    // The VCI leaves and `next` comes: whether the outcome was told by the
    // time the reboot button is usable again (the refresh that tells it has
    // run) and a little after.
    auto toldAtReturn = [&](const wire::VciDescription& next) {
      areas.clear();
      EXPECT_TRUE(WaitUntil([&] { return !reboot->isEnabled(); }, 5000));
      w->SlotsTMsg(QString(), 1);
      areas.publish(next);
      bool told = false;
      QElapsedTimer usable;
      EXPECT_TRUE(WaitUntil(
          [&] {
            told = told || Toast(*w)->tipText() == done;
            if (!reboot->isEnabled()) return false;
            if (!usable.isValid()) usable.start();
            return usable.elapsed() >= 200;
          },
          5000));
      return told;
    };
    ASSERT_TRUE(WaitUntil([&] { return reboot->isEnabled(); }, 5000));
    reboot->click();
    ASSERT_TRUE(WaitForToast(*w, rebooting));
    EXPECT_TRUE(toldAtReturn(restarted));
    EXPECT_FALSE(toldAtReturn(restarted));  // told once
    EXPECT_FALSE(toldAtReturn(other));      // nothing was restarted here

    // Restarted again; another VCI arrives first: not told for it, and the
    // outcome is not kept for a later return either.
    ASSERT_FALSE(toldAtReturn(restarted));
    reboot->click();
    ASSERT_TRUE(WaitForToast(*w, rebooting));
    EXPECT_FALSE(toldAtReturn(other));
    EXPECT_FALSE(toldAtReturn(restarted));
  }
  EXPECT_EQ(module.Status().reboots, 4u);
}

// The service's side of a list request, answering from a thread as the
// service does: the answer whole, then the 2.  Silent, it never answers.
class ListAnswerer {
 public:
  using Answer = std::function<void(uint8_t* mailbox)>;
  ListAnswerer(uint8_t* mailbox, Answer answer) : mailbox_(mailbox), answer_(std::move(answer)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (answer_ && __atomic_load_n(mailbox_, __ATOMIC_ACQUIRE) == wire::VCI_FUNC_LIST_REQUEST) {
          answer_(mailbox_);
          __atomic_store_n(mailbox_, wire::VCI_FUNC_LIST_READY, __ATOMIC_RELEASE);
          ++answered_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ListAnswerer() {
    stop_ = true;
    thread_.join();
  }
  void setSerials(std::vector<std::string> serials) {
    std::lock_guard<std::mutex> guard(lock_);
    serials_ = std::move(serials);
  }
  // `self` is set once the answerer exists (its thread runs already).
  static Answer Serials(std::atomic<ListAnswerer*>* self) {
    return [self](uint8_t* m) {
      ListAnswerer* answerer = self->load();
      std::lock_guard<std::mutex> guard(answerer->lock_);
      wire::WriteListAnswer(m, answerer->serials_);
    };
  }
  int answered() const { return answered_; }

 private:
  uint8_t* mailbox_;
  Answer answer_;
  std::mutex lock_;
  std::vector<std::string> serials_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

std::string Selection(const uint8_t* mailbox) {
  return std::string(reinterpret_cast<const char*>(mailbox) + wire::kSelectionOffset,
                     wire::kSelectionSize);
}

TEST_F(VciToolsTest, RouterVciListConnectsOneRowAtATimeThroughTheMailbox) {
  ASSERT_TRUE(areas.ok());
  std::atomic<ListAnswerer*> self{nullptr};
  ListAnswerer service(areas.mailbox(), ListAnswerer::Serials(&self));
  self = &service;
  const std::string first = "W9CC2412R0000001", second = "W9DC2412R0000002";
  service.setSerials({first, second, "H81C2412R03"});
  auto w = MakeShown();
  auto& ui = w->form();
  VciListPage& page = w->vciListPage();
  QListWidget* list = ui.listWidge__More_VCI;

  ui.Btn_More_VCI->click();
  EXPECT_EQ(ui.Tab_Stack->currentIndex(), PageIndex(Page::MoreVci));
  QTest::mousePress(ui.Label_RefreshLanVCIList, Qt::LeftButton);
  EXPECT_TRUE(ui.Label_RefreshLanVCIList->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return page.rowCount() == 3; }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return !ui.Label_RefreshLanVCIList->isHidden(); }, 1000));
  EXPECT_EQ(page.row(0)->sn(), first);
  EXPECT_EQ(page.row(2)->form().label_VCI_Name->text(), "H81C2412R03");
  EXPECT_FALSE(page.row(0)->form().label_2->pixmap(Qt::ReturnByValue).isNull());

  // Connect with no row chosen: a toast, the mailbox untouched.
  w->SlotsTMsg(QString(), 1);
  ui.Btn_VCI_Connect->setEnabled(true);
  ui.Btn_VCI_Connect->click();
  EXPECT_EQ(Toast(*w)->tipText(), QObject::tr("Please select a valid row"));
  EXPECT_EQ(Selection(areas.mailbox()), std::string(16, '\0'));

  // The first row: chosen, connected (all 16 bytes, no NUL), Connect greyed.
  ClickRow(list, 0);
  EXPECT_EQ(page.chosenRow(), page.row(0));
  EXPECT_TRUE(ui.Btn_VCI_Connect->isEnabled());
  ui.Btn_VCI_Connect->click();
  EXPECT_EQ(Selection(areas.mailbox()), first);
  EXPECT_TRUE(page.row(0)->isConnected());
  EXPECT_FALSE(ui.Btn_VCI_Connect->isEnabled());
  ClickRow(list, 0);  // a connected row: nothing
  EXPECT_FALSE(ui.Btn_VCI_Connect->isEnabled());

  // The second row: the first click only drops the connected choice, the
  // second marks it; connecting it disconnects the first.
  ClickRow(list, 1);
  EXPECT_EQ(page.chosenRow(), nullptr);
  ClickRow(list, 1);
  EXPECT_EQ(page.chosenRow(), page.row(1));
  ui.Btn_VCI_Connect->click();
  EXPECT_EQ(Selection(areas.mailbox()), second);
  EXPECT_FALSE(page.row(0)->isConnected());
  EXPECT_TRUE(page.row(1)->isConnected());

  // A refresh clears the rows and the choice with them; the answer clears
  // the selection and the remembered row writes it back.
  ClickRow(list, 2);
  ClickRow(list, 2);
  ASSERT_EQ(page.chosenRow(), page.row(2));
  QPointer<VCIItem> old = page.row(2);
  QTest::mousePress(ui.Label_RefreshLanVCIList, Qt::LeftButton);
  EXPECT_EQ(page.rowCount(), 0);
  EXPECT_EQ(page.chosenRow(), nullptr);
  EXPECT_TRUE(WaitUntil([&] { return old.isNull(); }, 1000));
  ASSERT_TRUE(WaitUntil([&] { return page.rowCount() == 3; }, 5000));
  EXPECT_TRUE(page.row(1)->isConnected());
  EXPECT_FALSE(page.row(0)->isConnected());
  EXPECT_EQ(Selection(areas.mailbox()), second);
  ClickRow(list, 0);  // the choice starts afresh on the new rows
  EXPECT_EQ(page.chosenRow(), page.row(0));

  // Disconnect on the row: the selection is cleared; a stale row number
  // changes nothing else.
  QTest::mouseClick(page.row(1)->form().pushButton_2, Qt::LeftButton);
  EXPECT_EQ(Selection(areas.mailbox()), std::string(16, '\0'));
  EXPECT_FALSE(page.row(1)->isConnected());
  EXPECT_EQ(page.connectedVciSn(), "");
  page.Lan_Disconn(99);
  EXPECT_EQ(page.rowCount(), 3);
}

TEST_F(VciToolsTest, ListQueryCutsLongAnswersAndLeavesTheRequestToASilentService) {
  ASSERT_TRUE(areas.ok());
  const struct {
    const char* name;
    ListAnswerer::Answer answer;
    size_t rows;
    uint8_t commandAfter;
  } cases[] = {
      {"count above 62",
       [](uint8_t* m) {
         std::vector<std::string> serials;
         for (int i = 0; i < 62; ++i) serials.push_back("W9CC2412R00000" + std::to_string(10 + i));
         wire::WriteListAnswer(m, serials);
         m[wire::kMailboxCountOffset] = 70;
       },
       62, wire::VCI_FUNC_IDLE},
      {"silent", nullptr, 0, wire::VCI_FUNC_LIST_REQUEST},
  };
  auto w = MakeShown();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListAnswerer service(areas.mailbox(), c.answer);
    bool done = false;
    w->vciListPage().queryVciList([&] { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }, 5000));
    EXPECT_EQ(w->vciListPage().routerVcis().size(), c.rows);
    // The answering thread still runs: the mailbox is read as it writes it.
    EXPECT_EQ(__atomic_load_n(areas.mailbox(), __ATOMIC_ACQUIRE), c.commandAfter);
    __atomic_store_n(areas.mailbox(), 0, __ATOMIC_RELEASE);
  }
}

// The watcher's loop waits up to seconds for a wake-up: closing the window
// ends it at once.
TEST_F(VciToolsTest, TeardownEndsTheStartupWatcherAtOnce) {
  auto w = MakeShown();
  QTest::qWait(700);  // its first passes are over; it waits
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 1000) << "teardown waited for the start-up watcher";
}

}  // namespace
}  // namespace korvain::app
