/*
 * Runs the yes/no dialog. Each button emits SignalClick with its answer, stores that answer for
 * isConfirmed and closes the dialog. The mouse handlers let the frameless window be dragged.
 */
#include "app/ui/MessageYesNo.h"

#include <QMouseEvent>

#include "app/ui/UiUtils.h"

MessageYesNo::MessageYesNo(const QString& text) : QDialog(nullptr) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
  connect(ui_.pushButton_Yes, &QPushButton::clicked, this, &MessageYesNo::ClickButtonYes);
  connect(ui_.pushButton_No, &QPushButton::clicked, this, &MessageYesNo::ClickButtonNo);
  if (!text.isEmpty()) ui_.label_MesSesTxt->setText(text);
}

void MessageYesNo::ClickButtonYes() {
  emit SignalClick(true);
  choice_ = true;
  close();
}

void MessageYesNo::ClickButtonNo() {
  emit SignalClick(false);
  choice_ = false;
  close();
}

void MessageYesNo::mousePressEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::LeftButton) {
    dragging_ = true;
    // The offset from the window's corner to the press point keeps the window at the same place
    // under the pointer while it moves.
    dragOffset_ = event->globalPos() - pos();
  }
  QWidget::mousePressEvent(event);
}

void MessageYesNo::mouseMoveEvent(QMouseEvent* event) {
  // The window moves only while the pointer is within the top 45 px of the dialog.
  if (dragging_ && event->buttons() != Qt::NoButton && event->pos().y() < 45)
    move(event->globalPos() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

void MessageYesNo::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}
