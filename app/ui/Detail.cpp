/*
 * Shows a long description in a pop-up label. showDescription escapes the text and wraps it;
 * showText sets and measures the label; a filter hides the pop-up when the pointer leaves the
 * label.
 */
#include "app/ui/Detail.h"

#include <QEvent>

Detail::Detail(QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  // The pop-up lays out markup of its own; showDescription() escapes what it wraps.
  ui_.label_Detail->setTextFormat(Qt::RichText);
  ui_.label_Detail->setCursor(Qt::PointingHandCursor);
  ui_.label_Detail->installEventFilter(this);
}

bool Detail::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Leave) hide();
  return QObject::eventFilter(watched, event);
}

void Detail::showText(const QString& text) {
  ui_.label_Detail->setText(text);
  ui_.label_Detail->adjustSize();
  // A label of 70 px or less fits in the row, so the pop-up hides instead of resizing.
  if (ui_.label_Detail->height() <= 70) {
    hide();
    return;
  }
  resize(ui_.label_Detail->width() + 2 * ui_.label_Detail->x(), ui_.label_Detail->height());
}

void Detail::showDescription(const QString& description) {
  QString escaped = description.toHtmlEscaped();
  escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  showText(QStringLiteral("<p style = 'line-height:30px'>") + escaped + QStringLiteral("\n  "));
}
