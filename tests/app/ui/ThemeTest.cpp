// The themes as the window uses them: the checked navigation button and the tool
// buttons whose property "Enable" reads false take their second look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <memory>

#include "UiTestSupport.h"
#include "app/ui/UiResources.h"

namespace {

// Parameterised by the bool handed to loadTheme (true is the run named Chinese); each test starts
// with that theme as the application style sheet and ends with none, so the sheet does not carry
// into later tests.
struct ThemeTest : ::testing::TestWithParam<bool> {
  void SetUp() override { qApp->setStyleSheet(KorvainUi::loadTheme(GetParam())); }
  void TearDown() override { qApp->setStyleSheet(QString()); }
};

// Counts pixels close to a colour.
int countNear(const QImage& image, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // A pixel matches when each of red, green and blue is within 11 of the target, and alpha is
      // ignored; for example rgb(220, 10, 25) counts as #E50012.
      if (qAbs(c.red() - colour.red()) < 12 && qAbs(c.green() - colour.green()) < 12 &&
          qAbs(c.blue() - colour.blue()) < 12)
        ++n;
    }
  return n;
}

QImage draw(QWidget& w) {
  w.ensurePolished();
  // Re-polishing makes the style sheet evaluate again the selectors that depend on the dynamic
  // property and the checked state, which were set after the widget was made.
  w.style()->unpolish(&w);
  w.style()->polish(&w);
  QImage image(w.size(), QImage::Format_ARGB32);
  // The white fill is what remains wherever the widget paints nothing, because only the children
  // are rendered and the window background is not.
  image.fill(Qt::white);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace

TEST_P(ThemeTest, ToolButtonGreysOutOnlyWhenEnableIsFalse) {
  const QColor red("#E50012");
  const struct {
    const char* what;
    QVariant value;
    bool grey;
  } table[] = {{"never set", QVariant(), false},
               {"empty text", QVariant(QString()), false},
               {"false", QVariant(false), true}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    QPushButton button("Restart");
    button.setObjectName("Btn_Reboot_VCI");
    button.resize(132, 75);
    // The invalid variant of the first row leaves the property unset; the empty string is still
    // set and must not grey the button.
    if (row.value.isValid()) button.setProperty("Enable", row.value);
    const QImage image = draw(button);
    // The enabled icon is red; the grey one has no red at all.
    if (row.grey)
      EXPECT_EQ(countNear(image, red), 0);
    else
      EXPECT_GT(countNear(image, red), 100);
  }
}

TEST_P(ThemeTest, CheckedNavigationButtonGetsTheGreyBackground) {
  QPushButton button("Device");
  button.setObjectName("Btn_Device");
  button.setCheckable(true);
  button.resize(167, 51);
  const QColor checkedBackground("#d1d1d1");
  EXPECT_LT(countNear(draw(button), checkedBackground), 100);
  button.setChecked(true);
  // More than half of the 167 x 51 = 8517 pixels, that is over 4258, must be the checked grey.
  EXPECT_GT(countNear(draw(button), checkedBackground), 167 * 51 / 2);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ThemeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Chinese" : "English"; });
