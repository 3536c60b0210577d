// The widget factory: colours, button styles, boxes, rows, pictures and SVG fitting.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QTemporaryDir>
#include <memory>

#include "UiTestSupport.h"
#include "app/ui/Switch.h"
#include "app/ui/UiUtils.h"

// Roles 0 to 7 map to a colour name and its r, g, b triple; roles 3 and 5 share a colour, and the
// out-of-range roles 8 and -1 give empty strings in both forms.
TEST(UiUtils, ColourRolesInBothForms) {
  const struct {
    int role;
    const char* name;
    const char* triple;
  } table[] = {{0, "black", "0, 0, 0"},
               {1, "#707276", "112, 114, 118"},
               {2, "lightGray", "211, 211, 211"},
               {3, "#E50113", "229, 1, 19"},
               {4, "#B36800", "179, 104, 0"},
               {5, "#E50113", "229, 1, 19"},
               {6, "#2EA964", "46, 169, 100"},
               {7, "#007AFF", "0, 122, 255"},
               {8, "", ""},
               {-1, "", ""}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.role);
    EXPECT_EQ(UiUtils::color(row.role, false), QString::fromLatin1(row.name));
    EXPECT_EQ(UiUtils::color(row.role, true), QString::fromLatin1(row.triple));
  }
  std::unique_ptr<QLabel> label(UiUtils::createTextLabel("x", 8));
  // With role 8's empty colour the sheet is still built, with nothing after "color:";
  // setLabelColor then replaces the whole sheet.
  EXPECT_EQ(label->styleSheet(), "QLabel { color:  }");
  UiUtils::setLabelColor(label.get(), 1);
  EXPECT_EQ(label->styleSheet(), "QLabel { color: #707276 }");
}

TEST(UiUtils, LabelsShowTextsAsPlainText) {
  std::unique_ptr<QLabel> label(
      UiUtils::createLabel("<a href=\"http://x\">x</a>", UiUtils::font(10, 50), 0));
  // Plain text format keeps the anchor markup from being rendered as a link.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  const QFont f = UiUtils::font(12, 75);
  EXPECT_EQ(f.family(), "Microsoft YaHei");
  EXPECT_EQ(f.pointSize(), 12);
  EXPECT_EQ(f.weight(), 75);
  EXPECT_FALSE(f.italic());
}

TEST(UiUtils, ButtonStyleOfTheLightKind) {
  // The arguments here are height 30, the padding, minimum width 80, a fourth argument of 2 and
  // colour role 3; a height of 30 gives a radius of 16 and 28 gives 15, that is height / 2 + 1.
  const QString style = UiUtils::buttonStyle(30, "0px 10px", 80, 2, 3);
  EXPECT_TRUE(
      style.startsWith("QPushButton { border-radius: 16px; padding: 0px 10px; min-width: "
                       "80px; color: rgba(229, 1, 19, 1.0); background-color: rgba(229, 1, "
                       "19, 0.10); border: 1px solid transparent; outline: none; height: "
                       "30px; }"))
      << style.toStdString();
  const QRegularExpression rgba(QStringLiteral("rgba\\(([^)]*)\\)"));
  int count = 0;
  // Every rgba in the sheet, in the base block and in the state blocks, uses role 3's triple, and
  // at least six of them are expected.
  for (auto it = rgba.globalMatch(style); it.hasNext(); ++count)
    EXPECT_TRUE(it.next().captured(1).startsWith("229, 1, 19, "));
  EXPECT_GE(count, 6);
  const int hover = style.indexOf(":hover"), pressed = style.indexOf(":pressed"),
            disabled = style.indexOf(":disabled");
  // The state blocks follow the base block in the order hover, pressed, disabled.
  EXPECT_TRUE(hover > 0 && hover < pressed && pressed < disabled);

  EXPECT_TRUE(UiUtils::buttonStyle(28, "0px 10px", 80, 0, 5).contains("border-radius: 15px"));
  // A fourth argument of 0 with role 5 gives white text.
  EXPECT_TRUE(UiUtils::buttonStyle(28, "0px 10px", 80, 0, 5).contains("color: white"));
  // A fourth argument of 1 with role 7 gives a background of that colour at alpha 0.15.
  EXPECT_TRUE(UiUtils::buttonStyle(30, "0px", 60, 1, 7).contains("rgba(0, 122, 255, 0.15)"));
  // A fourth argument of 3 or -1 gives an empty sheet.
  EXPECT_TRUE(UiUtils::buttonStyle(30, "0px 10px", 80, 3, 3).isEmpty());
  EXPECT_TRUE(UiUtils::buttonStyle(30, "0px 10px", 80, -1, 3).isEmpty());
  // A padding that looks like a placeholder stays as it is.
  EXPECT_TRUE(UiUtils::buttonStyle(30, "%4", 80, 0, 3).contains("padding: %4;"));
}

TEST(UiUtils, LinkButtonStyle) {
  // The link style changes only the alpha of role 7's colour: 1.0 normally, 0.75 on hover, 0.5
  // when pressed and 0.25 when disabled.
  EXPECT_EQ(UiUtils::linkButtonStyle("0px 4px", 7),
            "QPushButton { padding: 0px 4px; color: rgba(0, 122, 255, 1.0); background: none; "
            "border: none; outline: none; }QPushButton:hover { color: rgba(0, 122, 255, 0.75); "
            "}QPushButton:pressed { color: rgba(0, 122, 255, 0.5); }QPushButton:disabled { "
            "color: rgba(0, 122, 255, 0.25); }");
}

// In a box's list, a widget or layout variant becomes an item, a negative number a stretch and any
// other number that many pixels of spacing, while a string is dropped; so six entries give five
// items.
TEST(UiUtils, BoxesTakeWidgetsStretchesAndSpacingsInOrder) {
  auto* first = new QPushButton("a");
  auto* second = new QPushButton("b");
  // The buttons are made without a parent; adding them to the layout that host wraps gives host
  // their ownership.
  std::unique_ptr<QWidget> host(
      UiUtils::wrapLayout(UiUtils::hBox(4, {QVariant::fromValue(first), -1, 10, 0,
                                            QString("skipped"), QVariant::fromValue(second)})));
  auto* box = qobject_cast<QHBoxLayout*>(host->layout());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->spacing(), 4);
  EXPECT_EQ(box->contentsMargins(), QMargins(0, 0, 0, 0));
  ASSERT_EQ(box->count(), 5);
  EXPECT_EQ(box->itemAt(0)->widget(), first);
  ASSERT_NE(box->itemAt(1)->spacerItem(), nullptr);  // stretch
  // The stretch has a zero size hint but expands horizontally, and the fixed spacings do not
  // expand.
  EXPECT_EQ(box->itemAt(1)->spacerItem()->sizeHint().width(), 0);
  EXPECT_TRUE(box->itemAt(1)->expandingDirections() & Qt::Horizontal);
  ASSERT_NE(box->itemAt(2)->spacerItem(), nullptr);  // 10 px
  EXPECT_EQ(box->itemAt(2)->spacerItem()->sizeHint().width(), 10);
  EXPECT_FALSE(box->itemAt(2)->expandingDirections() & Qt::Horizontal);
  ASSERT_NE(box->itemAt(3)->spacerItem(), nullptr);  // 0 is a 0 px spacing, not a stretch
  EXPECT_FALSE(box->itemAt(3)->expandingDirections() & Qt::Horizontal);
  EXPECT_EQ(box->itemAt(4)->widget(), second);

  auto* inner = UiUtils::hBox(0, {});
  std::unique_ptr<QWidget> vhost(
      UiUtils::wrapLayout(UiUtils::vBox(2, {QVariant::fromValue(inner)})));
  // A nested layout is added as a layout item and is not wrapped in a widget.
  EXPECT_EQ(vhost->layout()->itemAt(0)->layout(), inner);
}

TEST(UiUtils, CenteredRowAndTitleRow) {
  auto* content = new QHBoxLayout;
  std::unique_ptr<QWidget> host(UiUtils::wrapLayout(UiUtils::centeredRow(1, 28, content)));
  auto* row = qobject_cast<QHBoxLayout*>(host->layout());
  ASSERT_EQ(row->count(), 3);
  EXPECT_EQ(row->stretch(0), 1);
  // centeredRow(1, 28, content) gives each side a stretch of 1 and the middle 28 - 2 * 1 = 26.
  EXPECT_EQ(row->stretch(1), 26);
  EXPECT_EQ(row->stretch(2), 1);
  EXPECT_EQ(row->itemAt(1)->layout(), content);

  std::unique_ptr<QWidget> title(UiUtils::wrapLayout(UiUtils::titleRow("Settings")));
  ASSERT_EQ(title->layout()->count(), 3);
  auto* label = qobject_cast<QLabel*>(title->layout()->itemAt(1)->widget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Settings");
  // The title label sits between two other items and uses a 16 pt font of weight 75.
  EXPECT_EQ(label->font().pointSize(), 16);
  EXPECT_EQ(label->font().weight(), 75);
}

TEST(UiUtils, ListRowIndentsItsSeparatorUnderTheText) {
  // Builds a row with a separator and reads the separator's left margin from its style sheet.
  auto separatorIndent = [](QWidget* icon) {
    std::unique_ptr<QWidget> row(UiUtils::createListRow(
        QMargins(20, 8, 10, 4), icon, new QLabel("title"), nullptr, new QLabel("x"), true));
    auto* outer = row->layout();
    EXPECT_EQ(outer->count(), 2);
    auto* line = outer->itemAt(1)->widget();
    EXPECT_EQ(line->maximumHeight(), 1);
    const QRegularExpression margin(QStringLiteral("margin-left: (\\d+)px"));
    return margin.match(line->styleSheet()).captured(1).toInt();
  };
  // A 16 px icon moves the separator from 40 to 56, further right by the icon's own width.
  EXPECT_EQ(
      separatorIndent(UiUtils::createSvgIcon(":/img/globe.svg", QSize(16, 16), Qt::transparent)),
      56);
  EXPECT_EQ(separatorIndent(nullptr), 40);

  std::unique_ptr<QWidget> plain(UiUtils::createListRow(QMargins(20, 8, 10, 4), nullptr,
                                                        new QLabel("t"), nullptr, nullptr, false));
  // Without the separator flag, the row is the only item, and it carries the given margins and a
  // spacing of 20.
  EXPECT_EQ(plain->layout()->count(), 1);
  auto* row = qobject_cast<QHBoxLayout*>(plain->layout()->itemAt(0)->layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->contentsMargins(), QMargins(20, 8, 10, 4));
  EXPECT_EQ(row->spacing(), 20);
}

TEST(UiUtils, SvgIconsAreFittedIntoTheirSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Writes an SVG whose width, height and viewBox give the picture the aspect being checked.
  auto writeSvg = [&dir](int w, int h) {
    const QString path = dir.filePath(QStringLiteral("%1x%2.svg").arg(w).arg(h));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                           "viewBox=\"0 0 %1 %2\"><rect width=\"%1\" height=\"%2\"/></svg>")
                .arg(w)
                .arg(h)
                .toUtf8());
    return path;
  };
  const struct {
    int w, h;
    QSize shown;
  } table[] = {{10, 20, QSize(8, 16)}, {20, 10, QSize(16, 8)}, {24, 24, QSize(16, 16)}};
  for (const auto& row : table) {
    std::unique_ptr<QWidget> icon(
        UiUtils::createSvgIcon(writeSvg(row.w, row.h), QSize(16, 16), Qt::transparent));
    // The container keeps the full size, and only the SVG child is fixed to the fitted size.
    EXPECT_EQ(icon->size(), QSize(16, 16));
    auto* svg = icon->findChild<QSvgWidget*>("svg");
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->minimumSize(), row.shown);
    EXPECT_EQ(svg->maximumSize(), row.shown);
    // A transparent tint adds no graphics effect; a real colour, as below, adds one.
    EXPECT_EQ(svg->graphicsEffect(), nullptr);
  }
  std::unique_ptr<QWidget> tinted(
      UiUtils::createSvgIcon(":/img/globe.svg", 28, 28, QColor("#E50113")));
  EXPECT_NE(tinted->findChild<QSvgWidget*>("svg")->graphicsEffect(), nullptr);

  // An SVG container has no label named "image": setImage leaves it alone.
  UiUtils::setImage(tinted.get(), ":/image/Korvain/BMW.png", QSize(28, 28));
  EXPECT_EQ(tinted->findChild<QLabel*>(), nullptr);
}

TEST(UiUtils, ImagesAreScaledWithTheirAspect) {
  std::unique_ptr<QWidget> image(UiUtils::createImage(":/image/Korvain/BMW.png", QSize(50, 50)));
  EXPECT_EQ(image->size(), QSize(50, 50));
  auto* label = image->findChild<QLabel*>("image");
  ASSERT_NE(label, nullptr);
  // The height becomes 90 * 50 / 130 = 34.6, which is kept as 34.
  EXPECT_EQ(label->pixmap(Qt::ReturnByValue).size(), QSize(50, 34));  // 130 x 90 into 50 x 50
  UiUtils::setImage(image.get(), ":/image/Drivers/BMW.png", QSize(50, 50));
  // setImage reuses the same label, and this picture fills the whole 50 x 50.
  EXPECT_EQ(label->pixmap(Qt::ReturnByValue).size(), QSize(50, 50));
  UiUtils::setImage(image.get(), ":/image/none.png", QSize(50, 50));
  // A path that does not load leaves the label with no picture and drops the earlier one.
  EXPECT_TRUE(label->pixmap(Qt::ReturnByValue).isNull());
  // An empty path also gives a label with no picture.
  std::unique_ptr<QWidget> empty(UiUtils::createImage(QString(), QSize(20, 20)));
  EXPECT_TRUE(empty->findChild<QLabel*>("image")->pixmap(Qt::ReturnByValue).isNull());
}

TEST(UiUtils, RetryRowsAreAppendedUnselectableWithAWorkingButton) {
  // The Chinese catalogue is what makes the button read 重试 below.
  ScopedCatalogue zh(true);
  std::unique_ptr<QListWidget> list(UiUtils::transparentListWidget());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
  int retries = 0;
  UiUtils::addRetryItem(list.get(), "failed", [&retries] { ++retries; });
  UiUtils::addRetryItem(list.get(), "failed again", [&retries] { retries += 10; });
  ASSERT_EQ(list->count(), 2);
  QListWidgetItem* item = list->item(0);
  // Retry rows take no item flags, so they cannot be selected or enabled, and they have role 3's
  // red at alpha 20 behind them.
  EXPECT_EQ(item->flags(), Qt::NoItemFlags);
  EXPECT_EQ(item->background().color(), QColor(229, 1, 19, 20));
  auto* button = list->itemWidget(item)->findChild<QPushButton*>("actionButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QString::fromUtf8("重试"));
  button->click();
  EXPECT_EQ(retries, 1);
  list->itemWidget(list->item(1))->findChild<QPushButton*>("actionButton")->click();
  // Each row's button calls only its own callback: 1 from the first row, then 10 from the second,
  // 11 in all.
  EXPECT_EQ(retries, 11);
}

TEST(UiUtils, ComboProgressAndSwitchFactories) {
  std::unique_ptr<QComboBox> combo(UiUtils::createComboBox());
  EXPECT_NE(qobject_cast<QListView*>(combo->view()), nullptr);
  EXPECT_TRUE(combo->styleSheet().contains("url(:/img/arrow_down.svg)"));
  EXPECT_TRUE(combo->styleSheet().contains("url(:/img/arrow_up.svg)"));
  std::unique_ptr<Switch> sw(UiUtils::createSwitch());
  // The switch's on track is role 3's colour and its off track is lightGray, the colour of role 2;
  // the switch starts off.
  EXPECT_EQ(sw->onTrackColor(), QColor("#E50113"));
  EXPECT_EQ(sw->offTrackColor(), QColor(Qt::lightGray));
  EXPECT_FALSE(sw->state());
  std::unique_ptr<QWidget> separator(UiUtils::createSeparator(12));
  // The separator uses a fixed translucent grey and the given left margin.
  EXPECT_EQ(separator->styleSheet(),
            "QWidget { background-color: rgba(60, 60, 67, 29); margin-left: 12px; }");
}
