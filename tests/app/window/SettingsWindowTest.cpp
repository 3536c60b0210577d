// The settings page in the window (offscreen): it reads its stores when it
// opens, and a new language, confirmed in the real question dialog, is
// stored and ends the event loop with the restart code; the window made next
// shows the other language and theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>

#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/SettingsView.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/Switch.h"
#include "app/ui/UiResources.h"
#include "platform/RootPath.h"

namespace korvain::app {
namespace {

class SettingsWindowTest : public WindowFixture {
 protected:
  void SetUp() override { language = AppSettings::instance().language(); }
  void TearDown() override { AppSettings::instance().setLanguage(language); }

  // Runs the event loop until it ends; `during` runs in it first, and every
  // question dialog that comes up is confirmed.
  static int RunEventLoop(const std::function<void()>& during) {
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget()))
        dialog->firstButton()->click();
    });
    confirm.start(50);
    QTimer guard;  // a loop that never ends fails instead of hanging
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(60000);
    QTimer::singleShot(0, during);
    return QApplication::exec();
  }

  QString language;
};

TEST_F(SettingsWindowTest, NewLanguageIsStoredRestartsWith100AndApplies) {
  AppSettings::instance().setLanguage(LangEn);
  std::filesystem::create_directories(platform::MapWindowsPath("C:\\ProgramData\\passThru5log"));
  {
    auto w = Make();
    EXPECT_FALSE(w->isChinese());
    EXPECT_EQ(qApp->styleSheet(), KorvainUi::loadTheme(false));
    w->form().Btn_Setting->click();
    ASSERT_EQ(w->form().Tab_Stack->currentWidget(), &w->settingsView());
    EXPECT_EQ(w->currentPage().get(), Page::Settings);
    // Read as the page opened: a log folder is there, English applies.
    EXPECT_TRUE(w->settingsView().systemLogControl()->state());
    EXPECT_EQ(w->settingsView().languageControl()->currentIndex(), 1);

    QComboBox* combo = w->settingsView().languageControl();
    EXPECT_EQ(RunEventLoop([combo] { combo->setCurrentIndex(0); }), kRestartExitCode);
    EXPECT_EQ(AppSettings("Software\\Settings\\Korvain").language(), LangZh);
  }
  // The next start.
  auto w = Make();
  EXPECT_TRUE(w->isChinese());
  EXPECT_FALSE(isEnglishLanguage.load());
  EXPECT_EQ(qApp->styleSheet(), KorvainUi::loadTheme(true));
  EXPECT_EQ(w->form().label_Versions->text().toStdString(), "版本：1.1.28.2");
  w->form().Btn_Setting->click();
  EXPECT_EQ(w->settingsView().languageControl()->currentIndex(), 0);
  EXPECT_EQ(w->settingsView().initialLanguage(), 0);
}

}  // namespace
}  // namespace korvain::app
