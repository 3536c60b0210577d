// Toast life time, the busy panel and the text pop-up's hide rule.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <memory>
#include <type_traits>

#include "UiTestSupport.h"
#include "app/ui/Detail.h"
#include "app/ui/Loading.h"
#include "app/ui/TMessageBox.h"

static_assert(!std::is_destructible_v<TMessageBox>);

namespace {

struct Host : ::testing::Test {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

}  // namespace

TEST_F(Host, ToastHidesItselfAfterItsTime) {
  QPointer<TMessageBox> toast = new TMessageBox(window.get());
  EXPECT_TRUE(toast->hideTimer().isActive());  // runs from construction
  EXPECT_EQ(toast->hideTimer().interval(), 1200);
  EXPECT_TRUE(toast->testAttribute(Qt::WA_DeleteOnClose));

  QElapsedTimer clock;
  clock.start();
  toast->setTipText("Please connect OBD power", 300);
  toast->show();
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->tipText(), "Please connect OBD power");
  ASSERT_TRUE(waitFor([&] { return !toast->isVisible(); }));
  EXPECT_GE(clock.elapsed(), 250);
  // Hidden, not closed: the toast is still there for the next message.
  ASSERT_FALSE(toast.isNull());
  EXPECT_TRUE(toast->hideTimer().isActive());
}

TEST_F(Host, SettingTheTextAgainRestartsTheTime) {
  QPointer<TMessageBox> toast = new TMessageBox(window.get());
  toast->setTipText("first", 3000);
  toast->show();
  runEventsFor(1000);
  // (The timer is coarse: a few percent either way.)
  EXPECT_LT(toast->hideTimer().remainingTime(), 2300);
  toast->setTipText("second", 3000);
  EXPECT_GT(toast->hideTimer().remainingTime(), 2700);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->tipText(), "second");
}

// A toast with a reason on a line of its own shows every line whole; a
// short one afterwards has the form's size again.
TEST_F(Host, ToastGrowsForItsTextAndBackToTheFormsSize) {
  QPointer<TMessageBox> toast = new TMessageBox(window.get());
  auto* label = toast->findChild<QLabel*>("Label_Text_Tips");
  ASSERT_NE(label, nullptr);
  toast->setTipText("short", 1000);
  toast->show();
  const QSize form = toast->size();
  EXPECT_EQ(form, QSize(300, 60));
  toast->setTipText(
      "enable netcard failure\nOnly root and the members of the group \"korvain\" may switch the "
      "adapter\nVCI is not online",
      1000);
  QCoreApplication::processEvents();
  EXPECT_GE(label->width(), label->sizeHint().width());
  EXPECT_GE(label->height(), label->sizeHint().height());
  EXPECT_GT(toast->height(), form.height());
  toast->setTipText("short", 1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(toast->size(), form);
}

// A toast with a reason line wider than there is room for, over a window on
// a 1280 px screen, against the right edge of a 1600 px one, partly past a
// screen's right edge, and on a second screen: it lies within the screen and
// within the window, with its lines broken and none cut off, in both
// languages.  A toast that fits keeps its place over the window.
TEST_F(Host, ToastStaysWithinItsWindowAndTheScreen) {
  struct Case {
    const char* name;
    QRect screen, window;
  };
  const Case cases[] = {
      {"1280 px screen, window centred", {0, 0, 1280, 1024}, {190, 187, 900, 650}},
      {"1600 px screen, window at its right edge", {0, 0, 1600, 900}, {700, 100, 900, 650}},
      {"window partly past the right edge", {0, 0, 1280, 1024}, {800, 300, 900, 650}},
      {"second screen, window at its right edge", {1280, 0, 1600, 900}, {1980, 40, 900, 650}},
      {"window partly past the left edge", {0, 0, 1280, 1024}, {-700, 0, 900, 650}},
  };
  for (const bool chinese : {true, false}) {
    SCOPED_TRACE(chinese ? "zh" : "en");
    ScopedCatalogue catalogue(chinese);
    ASSERT_TRUE(catalogue.loaded());
    const QString reason =
        QCoreApplication::translate(
            "QObject", "Only root and the members of the group \"%1\" may switch the adapter")
            .arg(QStringLiteral("korvain"));
    ASSERT_EQ(reason.startsWith(QStringLiteral("Only")), !chinese);
    const QString text = QStringLiteral("enable netcard failure\n") + reason;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      window->setGeometry(c.window);
      QPointer<TMessageBox> toast = new TMessageBox(window.get());
      auto* label = toast->findChild<QLabel*>("Label_Text_Tips");
      ASSERT_NE(label, nullptr);
      const QRect room = c.screen & c.window;

      toast->showOver(*window, QStringLiteral("hello"), 1200, c.screen);
      if (room.contains(QRect(c.window.topLeft() + QPoint(400, 260), toast->size()))) {
        EXPECT_EQ(toast->pos(), c.window.topLeft() + QPoint(400, 260));
      }

      toast->showOver(*window, text, 1200, c.screen);
      QCoreApplication::processEvents();
      EXPECT_EQ(toast->tipText(), text);
      EXPECT_TRUE(room.contains(toast->geometry()))
          << "toast at " << toast->x() << "," << toast->y() << " size " << toast->width() << "x"
          << toast->height();
      EXPECT_GE(label->width(), label->sizeHint().width());
      EXPECT_GE(label->height(), label->sizeHint().height());
      EXPECT_GE(label->x(), 0);
      EXPECT_LE(label->geometry().right(), toast->width());
      toast->close();
    }
  }
}

// A line that has no room even for one of its words (a long path) is broken
// within the word; the line feeds of the text stay.
TEST_F(Host, ToastBreaksAWordWiderThanItsRoom) {
  window->setGeometry(0, 0, 900, 650);
  QPointer<TMessageBox> toast = new TMessageBox(window.get());
  auto* label = toast->findChild<QLabel*>("Label_Text_Tips");
  ASSERT_NE(label, nullptr);
  const QString path = QStringLiteral("/var/lib/korvain/C/ProgramData/Korvain/") +
                       QString(60, QLatin1Char('x')) + QStringLiteral("/Echoport");
  const QString text = QStringLiteral("Upgrade failed\n") + path + QStringLiteral(": missing");
  toast->showOver(*window, text, 1200, QRect(0, 0, 640, 480));
  QCoreApplication::processEvents();
  EXPECT_LE(toast->geometry().right(), 639);
  EXPECT_GE(label->width(), label->sizeHint().width());
  const QStringList lines = label->text().split(QLatin1Char('\n'));
  ASSERT_GT(lines.size(), 2);
  EXPECT_EQ(lines.front().toStdString(), "Upgrade failed");
  // (A space where a line was broken is not shown.)
  EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')).toStdString(),
            QString(text).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')).toStdString());
  EXPECT_EQ(toast->tipText(), text);
}

TEST_F(Host, ToastTextIsPlainText) {
  QPointer<TMessageBox> toast = new TMessageBox(window.get());
  toast->setTipText("<a href='x'>link</a>", 1000);
  auto* label = toast->findChild<QLabel*>("Label_Text_Tips");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// Held through a guarded pointer, a closed toast is seen to be gone.
TEST_F(Host, ClosedToastIsGoneAndItsGuardIsNull) {
  QPointer<TMessageBox> toast = new TMessageBox(window.get());
  toast->show();
  toast->close();
  ASSERT_TRUE(waitFor([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return toast.isNull();
  }));
  // The window that owned it is destroyed without touching it again.
  window.reset();
}

TEST_F(Host, BusyPanelShowsAndHidesWithItsAnimation) {
  auto* loading = new Loading(window.get());
  window->show();
  ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
  EXPECT_FALSE(loading->isVisible());
  EXPECT_FALSE(loading->isWindow());
  EXPECT_TRUE(loading->movie().isValid());
  EXPECT_EQ(loading->form().lab_gif->movie(), &loading->movie());
  EXPECT_EQ(loading->form().lab_tips->text(), QString::fromUtf8("正在执行..."));

  loading->MyHide();  // harmless while hidden
  EXPECT_FALSE(loading->isVisible());
  loading->MyShow();
  EXPECT_TRUE(loading->isVisible());
  EXPECT_EQ(loading->movie().state(), QMovie::Running);
  loading->MyShow();
  EXPECT_EQ(loading->movie().state(), QMovie::Running);
  loading->MyHide();
  EXPECT_FALSE(loading->isVisible());
  EXPECT_EQ(loading->movie().state(), QMovie::NotRunning);
}

TEST_F(Host, PopUpHidesForShortTextsAndGrowsForLongOnes) {
  window->resize(600, 600);
  auto* detail = new Detail(window.get());
  window->show();
  ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));

  detail->show();
  detail->showText("<p style = 'line-height:30px'>one line\n  ");
  EXPECT_FALSE(detail->isVisible());

  detail->show();
  const QString longText = QString("A long description of a service partner. ").repeated(12);
  detail->showText("<p style = 'line-height:30px'>" + longText + "\n  ");
  EXPECT_TRUE(detail->isVisible());
  const QLabel* label = detail->form().label_Detail;
  EXPECT_GT(label->height(), 70);
  EXPECT_EQ(label->width(), 494);
  EXPECT_EQ(detail->size(), QSize(514, label->height()));

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(detail->form().label_Detail, &leave);
  EXPECT_FALSE(detail->isVisible());
}

TEST_F(Host, PopUpShowsOutsideTextsEscapedAndActsOnNoLink) {
  auto* detail = new Detail(window.get());
  const QLabel* label = detail->form().label_Detail;
  EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
  EXPECT_FALSE(label->openExternalLinks());
  detail->showDescription("<a href='http://x'>click</a> & more\nsecond line");
  EXPECT_FALSE(label->text().contains("<a "));
  EXPECT_TRUE(
      label->text().contains("&lt;a href=&#x27;http://x&#x27;&gt;click&lt;/a&gt; &amp; more") ||
      label->text().contains("&lt;a href='http://x'&gt;click&lt;/a&gt; &amp; more"));
  EXPECT_TRUE(label->text().startsWith("<p style = 'line-height:30px'>"));
  EXPECT_TRUE(label->text().contains("<br>second line"));
}
