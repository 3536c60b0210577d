#include "app/ui/TMessageBox.h"

#include "app/ui/UiUtils.h"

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

  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(1200);
  connect(timer_.get(), &QTimer::timeout, this, &TMessageBox::On_Close);
  timer_->start();
}

TMessageBox::~TMessageBox() = default;

void TMessageBox::setTipText(const QString& text, int milliseconds) {
  ui_.Label_Text_Tips->setText(text);
  // The form's size, or as much as the text needs (a reason on a line of
  // its own, say): no line is cut off.
  const QSize need = ui_.Label_Text_Tips->sizeHint() + QSize(2 * kTextRoom, kTextRoom);
  const QSize size = formSize_.expandedTo(need);
  // The layouts take the new text's measure before the size is set.
  ui_.centralWidget->layout()->activate();
  layout()->activate();
  setMaximumSize(size);
  resize(size);
  timer_->setInterval(milliseconds);  // restarts the running timer
}

void TMessageBox::showOver(const QWidget& window, const QString& text, int milliseconds) {
  setTipText(text, milliseconds);
  const int k = milliseconds == 1500 ? 280 : milliseconds == 1100 ? 320 : 400;
  const QRect g = window.geometry();
  move(g.x() + k, g.y() + 260);
  show();
}

void TMessageBox::On_Close() { hide(); }
