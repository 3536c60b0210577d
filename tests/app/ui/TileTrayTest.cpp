// The car-brand tile and the tray icon's menu and actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <memory>

#include "UiTestSupport.h"
#include "app/ui/QDiagCarModel.h"
#include "app/ui/SysTrayIconWidget.h"

// The key is the file's base name in lower case and is set even when no picture loads; Audi
// follows BMW, so its false column shows that a failed load clears the earlier picture.
TEST(CarTile, BrandKeyComesFromThePictureName) {
  const struct {
    const char* path;
    const char* key;
    bool picture;
  } table[] = {{":/image/Korvain/BMW.png", "bmw", true},
               {":/image/Korvain/Audi.PNG", "audi", false},  // unreadable: key still set
               {"VW.png", "vw", false},
               {":/image/Korvain/NoSuchBrand", "nosuchbrand", false},
               {":/image/Korvain/Ford.png", "ford", true}};
  QDiagCarModel tile;
  // A fresh tile has no key and a fixed 130 x 130 size.
  EXPECT_EQ(tile.brandKey(), "");
  EXPECT_EQ(tile.size(), QSize(130, 130));
  for (const auto& row : table) {
    SCOPED_TRACE(row.path);
    tile.setPicture(QString::fromLatin1(row.path), "background-color:rgb(255,255,255)");
    EXPECT_EQ(tile.brandKey(), QString::fromLatin1(row.key));
    EXPECT_EQ(!tile.form().CarModel_Pic->pixmap(Qt::ReturnByValue).isNull(), row.picture);
    EXPECT_EQ(tile.form().background->styleSheet(), "background-color:rgb(255,255,255)");
  }
  // After the last row, Ford, the shown picture is 90 px high.
  EXPECT_EQ(tile.form().CarModel_Pic->pixmap(Qt::ReturnByValue).height(), 90);
}

TEST(CarTile, NameIsTranslatedInTheObjectContext) {
  QDiagCarModel tile;
  {
    ScopedCatalogue zh(true);
    tile.setName("BMW");
    EXPECT_EQ(tile.form().CarModel_Name->text(), QString::fromUtf8("宝马"));
    tile.setName("Lumbrano Diagnosis");
    EXPECT_EQ(tile.form().CarModel_Name->text(), "Lumbrano Diagnosis");
  }
  // With the catalogue gone, the same call shows the source text, so the name is translated at
  // each setName and not once.
  tile.setName("BMW");
  EXPECT_EQ(tile.form().CarModel_Name->text(), "BMW");
}

TEST(Tray, MenuTextsPerLanguage) {
  {
    ScopedCatalogue zh(true);
    SysTrayIconWidget tray([] {});
    EXPECT_EQ(tray.displayAction()->text(), QString::fromUtf8("显示"));
    EXPECT_EQ(tray.exitAction()->text(), QString::fromUtf8("退出"));
  }
  SysTrayIconWidget tray([] {});
  EXPECT_EQ(tray.displayAction()->text(), "Display");
  EXPECT_EQ(tray.exitAction()->text(), "Exit");
  EXPECT_EQ(tray.trayIcon()->toolTip(), "Korvain Manager");
  EXPECT_FALSE(tray.trayIcon()->icon().isNull());
  const QList<QAction*> entries = tray.menu()->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0], tray.displayAction());
  EXPECT_TRUE(entries[1]->isSeparator());
  EXPECT_EQ(entries[2], tray.exitAction());

  // The Chinese texts appear with no translator installed, so setLanguage supplies them itself.
  tray.setLanguage(true);  // without any catalogue
  EXPECT_EQ(tray.displayAction()->text(), QString::fromUtf8("显示"));
  EXPECT_EQ(tray.exitAction()->text(), QString::fromUtf8("退出"));
  tray.setLanguage(false);
  EXPECT_EQ(tray.displayAction()->text(), "Display");
  EXPECT_EQ(tray.exitAction()->text(), "Exit");
}

TEST(Tray, DoubleClickAndDisplayShowTheWindowExitEndsTheLoop) {
  int shown = 0;
  auto owner = std::make_unique<QWidget>();
  // The tray is made with new and is owned by owner, which deletes it.
  auto* tray = new SysTrayIconWidget([&shown] { ++shown; }, owner.get());
  tray->onActivated(QSystemTrayIcon::Trigger);
  tray->onActivated(QSystemTrayIcon::Context);
  tray->onActivated(QSystemTrayIcon::MiddleClick);
  // None of Trigger, Context and MiddleClick calls the show callback.
  EXPECT_EQ(shown, 0);
  // Emitting the icon's own signal checks the connection to onActivated, not only the slot.
  emit tray->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(shown, 1);
  tray->displayAction()->trigger();
  EXPECT_EQ(shown, 2);

  QTimer::singleShot(0, tray->exitAction(), &QAction::trigger);
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });  // safety net
  // The exit action, triggered once the loop runs, must end the loop with 0; the 7 from the
  // five-second fallback would mean it did not.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  owner.reset();  // the tray's members leave their parent once, in order
}
