#include "app/ui/TMessageBox.h"

#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <algorithm>

#include "app/ui/UiUtils.h"

namespace {

// `text` with a line feed wherever a line would be wider than `width` pixels
// in `font`: between words where a line has room for a whole word, else
// within the word (a long path, say).  The line feeds of `text` stay.
QString BreakLines(const QString& text, const QFont& font, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList broken;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      broken << paragraph.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // The space where a line was broken is not shown.
    for (int i = 0; i + 1 < broken.size(); ++i) {
      QString& part = broken[i];
      while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
    }
    if (broken.isEmpty()) broken << QString();
    lines << broken;
  }
  return lines.join(QLatin1Char('\n'));
}

// The part of the window on the screen, or the screen when none is.
QRect Room(const QRect& window, const QRect& screen) {
  const QRect shared = window & screen;
  return shared.isEmpty() ? screen : shared;
}

// The place nearest to `wanted` where `size` lies within `room` (at its
// left or top edge when it is wider or higher).
QPoint PlaceIn(const QRect& room, const QSize& size, const QPoint& wanted) {
  const int x = std::max(room.left(), std::min(wanted.x(), room.right() + 1 - size.width()));
  const int y = std::max(room.top(), std::min(wanted.y(), room.bottom() + 1 - size.height()));
  return {x, y};
}

}  // namespace

TMessageBox::TMessageBox(QWidget* parent) : QMainWindow(parent) {
  ui_.setupUi(this);
  formSize_ = maximumSize();
  UiUtils::setPlainTextLabels(this);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::gray);
  setPalette(pal);
  setWindowOpacity(0.8);
  setAttribute(Qt::WA_DeleteOnClose);
  text_ = ui_.Label_Text_Tips->text();

  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(1200);
  connect(timer_.get(), &QTimer::timeout, this, &TMessageBox::On_Close);
  timer_->start();
}

TMessageBox::~TMessageBox() = default;

void TMessageBox::setTipText(const QString& text, int milliseconds, int maxWidth) {
  text_ = text;
  QLabel* label = ui_.Label_Text_Tips;
  label->ensurePolished();  // the style sheet's font
  label->setText(text);
  // A line wider than the room is broken.  The label measures the broken
  // text a little differently from the layout: what it finds too wide is
  // broken again, narrower by that much.
  const int textRoom = maxWidth - 2 * kTextRoom;
  for (int width = textRoom, tries = 0; textRoom > 0 && tries < 4 && width > 0; ++tries) {
    const int over = label->sizeHint().width() - textRoom;
    if (over <= 0) break;
    if (tries > 0) width -= over;
    label->setText(BreakLines(text, label->font(), width));
  }
  // The form's size, or as much as the text needs (a reason on a line of
  // its own, say): no line is cut off.
  const QSize need = label->sizeHint() + QSize(2 * kTextRoom, kTextRoom);
  QSize size = formSize_.expandedTo(need);
  if (maxWidth > 0) size.setWidth(std::min(size.width(), maxWidth));
  // The layouts take the new text's measure before the size is set.
  ui_.centralWidget->layout()->activate();
  layout()->activate();
  setMaximumSize(size);
  resize(size);
  timer_->setInterval(milliseconds);  // restarts the running timer
}

void TMessageBox::showOver(const QWidget& window, const QString& text, int milliseconds) {
  const QScreen* screen = window.screen();
  showOver(window, text, milliseconds, screen ? screen->availableGeometry() : window.geometry());
}

void TMessageBox::showOver(const QWidget& window, const QString& text, int milliseconds,
                           const QRect& screen) {
  const QRect g = window.geometry();
  const QRect room = Room(g, screen);
  setTipText(text, milliseconds, room.width());
  const int k = milliseconds == 1500 ? 280 : milliseconds == 1100 ? 320 : 400;
  move(PlaceIn(room, size(), QPoint(g.x() + k, g.y() + 260)));
  show();
}

void TMessageBox::On_Close() { hide(); }
