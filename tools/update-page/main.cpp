// korvain-update: the update page of the main program without its window.
//
//   korvain-update [--lang zh|en] check
//   korvain-update [--lang zh|en] install
//
// check asks the web API for the program's latest release as the window
// does and prints what the page shows: the button, the navigation's tip and
// the release (name, version, size, date, notes).  install then presses the
// page's button and prints the progress dialog's titles and a failure's
// toast as they come.  It ends with 0 when the check was answered (check) or
// the upgrader ran and ended well (install), 1 when not, 2 for a bad
// command line.  The web API, its CA file, the publisher key and the
// temporary folder are the program's (CloudApiUrl, CloudCaFile,
// PublisherKeyFile, TMPDIR); the language defaults to the stored one.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>
#include <cstdio>
#include <functional>

#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/core/HeadlessHost.h"
#include "app/core/NetworkAccess.h"
#include "app/core/SharedCloud.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/SoftwareUpdatePage.h"
#include "app/ui/Catalogues.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/UiResources.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "ui_KorvainClass.h"

namespace {

using korvain::app::GUI_Upgrade;
using korvain::app::SoftwareUpdatePage;

constexpr int kWaitMs = 10 * 60 * 1000;

void Usage() { std::fprintf(stderr, "usage: korvain-update [--lang zh|en] check|install\n"); }

// Runs the event loop until `done` holds (or the wait ends); whether it did.
bool RunUntil(const std::function<bool()>& done, const std::function<void()>& each = nullptr) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < kWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (each) each();
  }
  return done();
}

void PrintPage(const Ui_KorvainClass& ui, const SoftwareUpdatePage& page) {
  const QPushButton* button = ui.Btn_Detection_Update;
  std::printf("button: %s (%s)\n", qPrintable(button->text()),
              button->isEnabled() ? "enabled" : "disabled");
  std::printf("tip: %s\n",
              ui.lbl_upgradeTip->isVisibleTo(ui.lbl_upgradeTip->window()) ? "shown" : "hidden");
  if (page.latestAppRecord().versionNo.empty()) {
    std::printf("release: none\n");
    return;
  }
  std::printf("release: %s\nversion: %s\nsize: %s\ndate: %s\nnotes:\n%s\n",
              page.latestAppRecord().name.c_str(), qPrintable(ui.label_detection_Versions->text()),
              qPrintable(ui.label_detection_Size->text()),
              page.latestAppRecord().updatedDate.c_str(),
              qPrintable(ui.Edit_Update_Date->toPlainText()));
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  KorvainUi::initialize();
  bool chinese = korvain::app::AppSettings::instance().language() == korvain::app::LangZh;
  QString command;
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--lang" && i + 1 < args.size() && (args[i + 1] == "zh" || args[i + 1] == "en")) {
      chinese = args[++i] == "zh";
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (command.isEmpty() && (a == "check" || a == "install")) {
      command = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (command.isEmpty()) {
    Usage();
    return 2;
  }
  const KorvainUi::Catalogues catalogues(chinese);
  korvain::app::isEnglishLanguage = !chinese;
  korvain::app::applyCaFileSetting();

  QWidget form;
  Ui_KorvainClass ui;
  ui.setupUi(&form);
  ui.lbl_upgradeTip->hide();
  korvain::app::HeadlessHost host(&form);
  korvain::app::SharedCloud cloud;
  SoftwareUpdatePage page(ui, host, cloud);
  bool checked = false;
  QObject::connect(&page, &SoftwareUpdatePage::SignalUpdateStyle, [&checked] { checked = true; });
  page.checkAppVersion();
  if (!RunUntil([&checked] { return checked; })) return 1;
  PrintPage(ui, page);
  if (command == "check") return 0;

  if (!ui.Btn_Detection_Update->isEnabled()) {
    std::printf("nothing to install\n");
    return 1;
  }
  page.ClickButton_Software_Update();
  GUI_Upgrade* upgrader = page.upgrader();
  bool failed = false, started = false;
  QObject::connect(upgrader, &GUI_Upgrade::sig_updateFailed, [&failed] { failed = true; });
  QString title;
  RunUntil([&] { return failed || (started && !upgrader->busy()); },
           [&] {
             started = started || upgrader->busy();
             if (upgrader->titleText() != title && !upgrader->titleText().isEmpty()) {
               title = upgrader->titleText();
               std::printf("dialog: %s\n", qPrintable(title));
             }
           });
  if (failed) {
    if (upgrader->failureToast())
      std::printf("toast: %s\n", qPrintable(upgrader->failureToast()->tipText()));
    return 1;
  }
  if (!started || upgrader->busy()) return 1;
  std::printf("the upgrader ran and ended well\n");
  return 0;
}
