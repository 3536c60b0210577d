// The main window as a person sees it, with a VCI attached, in both
// languages: pictures of the status page, the remote page, the navigation
// column and the status block go to <build>/gallery (window_*.png), and the
// faults that are easy to miss on screen are checked on them: a button
// picture drawn tiled or off its button's centre, a navigation text running
// over its icon, a status text cut short, a tip cut mid-word, a panel
// left in the other language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <cstring>
#include <future>

#include "TempRoot.h"
#include "WindowTestSupport.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/remote/LanSessionPage.h"
#include "app/remote/RemotePage.h"
#include "app/remote/RemoteState.h"
#include "app/services/FirmwarePage.h"
#include "app/ui/Loading.h"
#include "relay/linkrover/Linkrover.h"

namespace korvain::app {
namespace {

QString GalleryDir() {
  const QByteArray bin = qgetenv("KORVAIN_BIN_DIR");
  const QString dir = bin.isEmpty() ? QStringLiteral("gallery")
                                    : QDir(QString::fromLocal8Bit(bin)).filePath("../gallery");
  QDir().mkpath(dir);
  return dir;
}

// Pixels that differ from `background` by more than a little.
int InkPixels(const QImage& image, QColor background, QRect* box = nullptr) {
  int count = 0;
  QRect found;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          60) {
        ++count;
        found |= QRect(x, y, 1, 1);
      }
    }
  if (box) *box = found;
  return count;
}

// The art of a button as drawn once on `background`.
QImage ArtOn(const QString& path, QColor background) {
  const QImage art(path);
  QImage out(art.size(), QImage::Format_ARGB32);
  out.fill(background);
  QPainter p(&out);
  p.drawImage(0, 0, art);
  return out;
}

class WindowPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(areas.ok());
    wire::VciDescription d = UsbVci("W9CC2412401A0001");
    d.FirmwareVersion = "V2.0.1";
    d.vbatt = 12480;
    d.status = 2;  // "Occupied": the longest state text, with the release button
    areas.publish(d);
  }
  std::unique_ptr<Korvain> Make(bool chinese) {
    AppSettings::instance().setLanguage(chinese ? LangZh : LangEn);
    auto w = std::make_unique<Korvain>(start, &showByte, nullptr, quiet.get());
    w->show();
    EXPECT_TRUE(WaitUntil(
        [&] { return w->form().Lable_VCIID->text() == QLatin1String("W9CC2412401A0001"); }, 8000));
    QApplication::processEvents();
    return w;
  }
  void Save(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QDir(GalleryDir()).filePath(name))) << name.toStdString();
  }

  test::TempRoot root;
  ServiceAreas areas;
  QuietEnvironment quiet;
  QPoint start{0, 0};
  uint8_t showByte = 0;
};

TEST_F(WindowPictures, StatusAndRemotePagesInBothLanguages) {
  for (const bool chinese : {true, false}) {
    const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
    auto w = Make(chinese);
    Save(w.get(), QStringLiteral("window_%1_status.png").arg(lang));
    Save(w->form().frame_2, QStringLiteral("window_%1_navigation.png").arg(lang));
    w->form().Btn_Remote->click();
    ASSERT_TRUE(WaitUntil([&] { return w->form().Btn_snCopy->isVisible(); }, 5000));
    Save(w.get(), QStringLiteral("window_%1_remote.png").arg(lang));
  }
}

// Each small picture button shows its picture once, in its middle, not
// repeated over the button (a 20 x 20 picture on a 25 or 32 pixel button).
TEST_F(WindowPictures, ButtonPicturesAreDrawnOnceAndCentred) {
  auto w = Make(true);
  auto& ui = w->form();
  ui.Btn_Remote->click();
  ASSERT_TRUE(WaitUntil([&] { return ui.Btn_snCopy->isVisible(); }, 5000));
  struct Case {
    QPushButton* button;
    const char* art;
  };
  ui.Btn_CodeCopy->show();
  ui.Btn_Remote_Show->show();
  for (const Case& c : {Case{ui.Btn_snCopy, ":/image/Remote/copy.png"},
                        Case{ui.Btn_CodeCopy, ":/image/Remote/copy.png"},
                        Case{ui.Btn_Remote_Show, ":/image/Remote/show.png"},
                        Case{ui.Btn_Service_Vendor_Search, ":/image/Remote/search.png"}}) {
    const std::string name = c.button->objectName().toStdString();
    const QImage shot = c.button->grab().toImage();
    const QColor background = shot.pixelColor(0, 0);
    const QImage once = ArtOn(QString::fromLatin1(c.art), background);
    QRect box;
    const int ink = InkPixels(shot, background, &box);
    const int artInk = InkPixels(once, background);
    ASSERT_GT(artInk, 0) << name;
    EXPECT_LE(ink, artInk + artInk / 10) << name << ": the picture is repeated";
    EXPECT_GE(ink, artInk - artInk / 10) << name << ": the picture is cut";
    const QPoint centre = box.center() - shot.rect().center();
    EXPECT_LE(std::abs(centre.x()), 2) << name << ": off centre";
    EXPECT_LE(std::abs(centre.y()), 2) << name << ": off centre";
  }
}

// The navigation texts stand right of their icons in both themes.
TEST_F(WindowPictures, NavigationTextsDoNotRunOverTheirIcons) {
  for (const bool chinese : {true, false}) {
    auto w = Make(chinese);
    auto& ui = w->form();
    for (QPushButton* b :
         {ui.Btn_Device, ui.Btn_Drivers, ui.Btn_Remote, ui.Btn_Korvain, ui.Btn_Setting}) {
      const std::string name = b->objectName().toStdString() + (chinese ? " (zh)" : " (en)");
      QStyleOptionButton option;
      option.initFrom(b);
      const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
      // The icon is the background picture at the contents' left, the text
      // is right-aligned in the contents.
      const int iconRight = contents.left() + 24;
      const int textLeft = contents.right() - b->fontMetrics().horizontalAdvance(b->text());
      EXPECT_GT(textLeft, iconRight + 2) << name << ": \"" << b->text().toStdString() << "\"";
    }
  }
}

// Every state text fits its label, and "Occupied", which brings the release
// button, fits beside it; the button's own text fits too.  Both languages.
TEST_F(WindowPictures, VciStateTextsFitTheirLabel) {
  for (const bool chinese : {true, false}) {
    auto w = Make(chinese);
    auto& ui = w->form();
    ASSERT_TRUE(WaitUntil([&] { return ui.Btn_Release->isVisible(); }, 5000));
    Save(ui.frame, QStringLiteral("window_%1_state.png").arg(chinese ? "zh" : "en"));
    QLabel* label = ui.Label_VCI_Status;
    const char* lang = chinese ? " (zh)" : " (en)";
    for (const char* text : {"None", "Recovery", "Idle", "Occupied"}) {
      const QString shown = QObject::tr(text);
      EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
          << text << lang << ": " << shown.toStdString();
    }
    const int beside = ui.Btn_Release->geometry().left() - label->geometry().left();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(QObject::tr("Occupied")), beside) << lang;
    QPushButton* release = ui.Btn_Release;
    EXPECT_LE(release->fontMetrics().horizontalAdvance(release->text()), release->width() - 2)
        << lang << ": " << release->text().toStdString();
  }
}

// The LAN page's two explanations show whole, each of their two lines
// within the label, in both languages.
TEST_F(WindowPictures, LanPageExplanationsFit) {
  for (const bool chinese : {true, false}) {
    auto w = Make(chinese);
    auto& ui = w->form();
    w->showPage(Page::LanSession);
    Save(w.get(), QStringLiteral("window_%1_lan.png").arg(chinese ? "zh" : "en"));
    for (QLabel* label : {ui.label_22, ui.label_562}) {
      const std::string name = label->objectName().toStdString() + (chinese ? " (zh)" : " (en)");
      const QRect room = label->contentsRect();
      const QRect needed =
          label->fontMetrics().boundingRect(room, label->alignment(), label->text());
      EXPECT_LE(needed.width(), room.width()) << name;
      EXPECT_LE(needed.height(), room.height()) << name;
    }
  }
}

// The busy panel speaks the interface's language: made before the window's
// language is applied, it follows it.
TEST_F(WindowPictures, BusyPanelTextFollowsTheLanguage) {
  for (const bool chinese : {true, false}) {
    auto w = Make(chinese);
    auto* loading = w->findChild<Loading*>();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->form().lab_tips->text(),
              chinese ? QString::fromUtf8("正在执行...") : QStringLiteral("Executing..."));
  }
}

// The busy panel of a LAN connect sits where it covers nothing of the page:
// all it draws (its picture and its tip) lies on the page's bare grey and
// within the window, in both languages.
TEST_F(WindowPictures, LanBusyPanelCoversNoControl) {
  const QColor page(246, 246, 246);
  for (const bool chinese : {true, false}) {
    const char* lang = chinese ? "zh" : "en";
    auto w = Make(chinese);
    auto& ui = w->form();
    auto* loading = w->findChild<Loading*>();
    ASSERT_NE(loading, nullptr);
    w->remoteState().remoteKey = 246810;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    w->remotePage().lanPage().calls().connect = [released](const std::string&, uint16_t,
                                                           const std::string&, uint32_t,
                                                           const std::string&, int32_t* status) {
      released.wait();  // the connect lasts until the picture is taken
      *status = relay::rover::SER_SOCKET_STATUS_CONN_ERR;
      return std::shared_ptr<Linkrover>();
    };
    w->showPage(Page::LanSession);
    ui.lineEdit_CServerAddr->setText(QStringLiteral("10.13.3.1"));
    ui.lineEdit_CServerPort->setText(QStringLiteral("5000"));
    QApplication::processEvents();
    const QImage bare = w->grab().toImage();

    ui.Btn_Remote_Conn->click();
    const bool shown = WaitUntil([&] { return loading->isVisible(); }, 5000);
    const QRect drawn = loading->drawnRect();
    const QImage busy = w->grab().toImage();
    Save(w.get(), QStringLiteral("window_%1_lan_busy.png").arg(lang));
    release.set_value();
    ASSERT_TRUE(shown) << lang;
    EXPECT_TRUE(WaitUntil([&] { return !w->remotePage().lanPage().connectRunning(); }, 5000));

    EXPECT_TRUE(w->rect().contains(drawn)) << lang << ": the tip is cut by the window's edge";
    QRect over;
    EXPECT_EQ(InkPixels(bare.copy(drawn), page, &over), 0)
        << lang << ": covers a control at " << (over.topLeft() + drawn.topLeft()).x() << ","
        << (over.topLeft() + drawn.topLeft()).y();
    EXPECT_GT(InkPixels(busy.copy(drawn), page), 0) << lang << ": the panel is not drawn";
  }
}

// The firmware page's tips, the longest ones (failures) included, show
// whole in their labels in both languages.
TEST_F(WindowPictures, FirmwareTipsFitTheirLabels) {
  const char* const texts[] = {
      "Download failed.Please attempt the upgrade process again.",
      "Check failed.Please attempt the upgrade process again.",
      "Upgrade process start failed.Please attempt the upgrade process again.",
      "Upgrade failed.Please attempt the upgrade process again.",
      "No publisher key is configured: the new version cannot be verified and is not "
      "installed",
      "The publisher key cannot be used: the new version cannot be verified and is not "
      "installed",
      "New version upgrade is available!",
      "Congratulations, it is already the latest version!"};
  for (const bool chinese : {true, false}) {
    auto w = Make(chinese);
    auto& ui = w->form();
    w->showPage(Page::FirmwareUpdate);
    for (QLabel* tip : {ui.label_MT7628Tip, ui.label_CommLibTip, ui.label_VCITip}) {
      tip->setStyleSheet(FirmwarePage::firmwareTipStyle(QStringLiteral("#7F7F7F")));
      tip->ensurePolished();
      const QRect room = tip->contentsRect();
      const int flags = tip->alignment() | (tip->wordWrap() ? Qt::TextWordWrap : 0);
      for (const char* text : texts) {
        const QString shown = QObject::tr(text);
        const QRect needed = tip->fontMetrics().boundingRect(room, flags, shown);
        const std::string name =
            tip->objectName().toStdString() + (chinese ? " (zh): " : " (en): ") + text;
        EXPECT_LE(needed.width(), room.width()) << name;
        EXPECT_LE(needed.height(), room.height()) << name;
      }
    }
    ui.label_CommLibTip->setText(QObject::tr(texts[2]));
    Save(w.get(), QStringLiteral("window_%1_firmware.png").arg(chinese ? "zh" : "en"));
  }
}

// The device page's tool buttons: each text stands clear of its icon (32
// pixels at the contents' left), in both languages.
TEST_F(WindowPictures, ToolButtonTextsStandClearOfTheirIcons) {
  for (const bool chinese : {true, false}) {
    auto w = Make(chinese);
    auto& ui = w->form();
    Save(ui.frame, QStringLiteral("window_%1_tools.png").arg(chinese ? "zh" : "en"));
    for (QPushButton* b : {ui.Btn_Reboot_VCI, ui.Btn_Test_VCI, ui.Btn_Firmware_Update,
                           ui.Btn_More_VCI, ui.Btn_Router_Connect}) {
      const std::string name = b->objectName().toStdString() + (chinese ? " (zh)" : " (en)");
      QStyleOptionButton option;
      option.initFrom(b);
      const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
      const int iconRight = contents.left() + 32;
      const int textLeft = contents.right() - b->fontMetrics().horizontalAdvance(b->text());
      EXPECT_GT(textLeft, iconRight + 2) << name << ": \"" << b->text().toStdString() << "\"";
    }
  }
}

}  // namespace
}  // namespace korvain::app
