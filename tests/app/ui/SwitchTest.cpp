// The on/off switch: state, signal, thumb positions, click animation and painting.
#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVariant>

#include "UiTestSupport.h"
#include "app/ui/Switch.h"

namespace {

void press(Switch& sw, Qt::MouseButton button) {
  QMouseEvent event(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), button, button,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&sw, &event);
}

struct SwitchTest : ::testing::Test {
  void SetUp() override {
    sw.resize(56, 30);
    sw.show();
    waitFor([this] { return sw.isVisible(); });
  }
  Switch sw;
};

}  // namespace

TEST_F(SwitchTest, SetStateMovesTheThumbAndSignalsOnlyOnChange) {
  QSignalSpy spy(&sw, &Switch::stateChanged);
  EXPECT_FALSE(sw.state());
  EXPECT_EQ(sw.thumbPosition(), 15);  // placed by the resize
  EXPECT_EQ(sw.sizeHint(), QSize(56, 30));
  EXPECT_EQ(sw.minimumSize(), QSize(56, 30));

  sw.setState(false);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(sw.thumbPosition(), 15);

  sw.setState(true);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  EXPECT_EQ(sw.thumbPosition(), 41);  // at once, no animation
  EXPECT_NE(sw.animation().state(), QAbstractAnimation::Running);

  sw.setProperty("state", false);
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(sw.thumbPosition(), 15);
}

TEST_F(SwitchTest, OnlyTheLeftButtonToggles) {
  QSignalSpy spy(&sw, &Switch::stateChanged);
  press(sw, Qt::RightButton);
  press(sw, Qt::MiddleButton);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_FALSE(sw.state());
}

TEST_F(SwitchTest, ClickSlidesTheThumbToTheOtherEnd) {
  QSignalSpy spy(&sw, &Switch::stateChanged);
  press(sw, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(sw.state());
  const QPropertyAnimation& anim = sw.animation();
  EXPECT_EQ(anim.propertyName(), "thumbPosition");
  EXPECT_EQ(anim.duration(), 200);
  EXPECT_EQ(anim.easingCurve().type(), QEasingCurve::InOutQuad);
  EXPECT_EQ(anim.startValue().toDouble(), 15.0);
  EXPECT_EQ(anim.endValue().toDouble(), 41.0);
  ASSERT_TRUE(waitFor([&] { return anim.state() == QAbstractAnimation::Stopped; }));
  EXPECT_DOUBLE_EQ(sw.thumbPosition(), 41.0);
}

TEST_F(SwitchTest, SecondClickWhileSlidingReversesFromWhereTheThumbIs) {
  QSignalSpy spy(&sw, &Switch::stateChanged);
  press(sw, Qt::LeftButton);
  // Wait until the thumb is on its way.
  ASSERT_TRUE(waitFor([&] { return sw.thumbPosition() > 16 && sw.thumbPosition() < 40; }));
  press(sw, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_FALSE(spy.at(1).at(0).toBool());
  const double start = sw.animation().startValue().toDouble();
  EXPECT_GT(start, 15.0);
  EXPECT_LT(start, 41.0);
  EXPECT_EQ(sw.animation().endValue().toDouble(), 15.0);
  ASSERT_TRUE(waitFor([&] { return sw.animation().state() == QAbstractAnimation::Stopped; }));
  EXPECT_DOUBLE_EQ(sw.thumbPosition(), 15.0);
}

// Setting the state while the thumb slides leaves the thumb at the new state's end,
// not where the slide was going.
TEST_F(SwitchTest, SetStateDuringASlideWins) {
  press(sw, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return sw.thumbPosition() > 16; }));
  sw.setState(false);
  EXPECT_NE(sw.animation().state(), QAbstractAnimation::Running);
  runEventsFor(300);
  EXPECT_FALSE(sw.state());
  EXPECT_DOUBLE_EQ(sw.thumbPosition(), 15.0);
}

TEST(SwitchPaint, TrackIsCentredVertically) {
  Switch sw;
  sw.resize(80, 60);
  sw.setOffTrackColor(QColor(0, 0, 255));
  QImage image(80, 60, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  sw.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
  // Track from y = 16 to 44; away from the thumb (left end) at x = 60.
  EXPECT_EQ(qAlpha(image.pixel(60, 14)), 0);
  EXPECT_EQ(image.pixelColor(60, 18), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(60, 41), QColor(0, 0, 255));
  EXPECT_EQ(qAlpha(image.pixel(60, 46)), 0);
  // Thumb centred on the track at x = 15: white.
  EXPECT_EQ(image.pixelColor(15, 30), QColor(Qt::white));
}
