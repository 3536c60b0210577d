// Shared set-up of the account and technician tests: the main form on a
// plain widget, a page host that records toasts and pages, the window's
// cloud client pointed at the web API double (127.0.36.1, test CA), and the
// account state, pages and technician page built on them.
#pragma once

#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "app/core/AppShared.h"
#include "app/core/PageHost.h"
#include "app/core/SharedCloud.h"
#include "app/remote/AccountPage.h"
#include "app/remote/AccountPages.h"
#include "app/remote/AccountState.h"
#include "app/remote/EmailAccountPage.h"
#include "app/remote/RememberedCredentials.h"
#include "app/remote/TechnicianPage.h"
#include "app/services/LanguageSwitch.h"
#include "app/window/WindowTestSupport.h"
#include "cloud/CloudFixture.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

// Shows pages on the form's stack and keeps what a page asked of the window.
class RecordingHost : public PageHost {
 public:
  explicit RecordingHost(Ui_KorvainClass& ui) : ui_(ui) {}
  void showPage(Page page) override {
    ui_.Tab_Stack->setCurrentIndex(PageIndex(page));
    current_.set(page);
  }
  CurrentPage& currentPage() override { return current_; }
  void toast(const QString& text, int) override { toasts << text; }
  void enableNavigation(bool) override {}
  MonitorSnapshot snapshot() const override { return MonitorSnapshot(); }
  void wakeMonitor() override { ++wakes; }
  BackgroundRunner& runner() override { return runner_; }
  QWidget* window() override { return nullptr; }

  QStringList toasts;
  int wakes = 0;

 private:
  Ui_KorvainClass& ui_;
  CurrentPage current_;
  BackgroundRunner runner_;
};

class AccountTest : public test::CloudTest {
 protected:
  AccountTest() { address_ = test::kAccountAddress; }

  void SetUp() override {
    test::CloudTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    BuildForm();
  }
  void TearDown() override {
    pages.reset();
    technicians.reset();
    host.reset();  // waits for the runner's jobs
    cloud.reset();
    isEnglishLanguage = false;
    test::CloudTest::TearDown();
  }

  // The pages in the given language (the account pages' init not run).
  void Make(bool english) {
    isEnglishLanguage = english;
    cloud = std::make_unique<SharedCloud>();
    host = std::make_unique<RecordingHost>(ui);
    pages = std::make_unique<AccountPages>(ui, *host, *cloud, state);
    technicians = std::make_unique<TechnicianPage>(ui, *host, state);
    host->showPage(Page::Device);
  }
  // Drops the pages and the form (as a new start of the program would) and
  // makes them again.
  void Restart(bool english) {
    pages.reset();
    technicians.reset();
    host.reset();
    cloud.reset();
    state.forgetLogin();
    BuildForm();
    Make(english);
  }
  void BuildForm() {
    form_ = std::make_unique<QWidget>();
    ui.setupUi(form_.get());
    QObject::connect(&AppShared::instance(), &AppShared::signal, form_.get(),
                     [this](SharedSignal id, const QVariant& data) {
                       if (id == UserChanged) userChanges << data.toString();
                     });
  }

  bool WaitToast(const QString& text, int ms = 8000) {
    return WaitUntil([&] { return host->toasts.contains(text); }, ms);
  }
  // Waits until the runner has no job left and hands their answers to the pages.
  void Settle() {
    // The account calls run as jobs the runner does not wait for.
    ASSERT_TRUE(WaitUntil(
        [&] { return host->runner().pending() == 0 && BackgroundRunner::openEndedRunning() == 0; },
        15000));
    QCoreApplication::sendPostedEvents();
  }
  bool WaitRequests(size_t count) {
    return WaitUntil([&] { return double_->RequestCount() >= count; }, 8000);
  }
  Page ShownPage() const { return static_cast<Page>(ui.Tab_Stack->currentIndex()); }
  // The double's requests of one route.
  std::vector<tools::CloudDouble::Logged> Requests(const std::string& route) const {
    std::vector<tools::CloudDouble::Logged> found;
    for (const auto& r : double_->Requests())
      if (r.route == route) found.push_back(r);
    return found;
  }

  std::unique_ptr<QWidget> form_;
  Ui_KorvainClass ui;
  AccountState state;
  std::unique_ptr<SharedCloud> cloud;
  std::unique_ptr<RecordingHost> host;
  std::unique_ptr<AccountPages> pages;
  std::unique_ptr<TechnicianPage> technicians;
  QStringList userChanges;
};

}  // namespace korvain::app
