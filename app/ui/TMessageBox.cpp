#include "app/ui/TMessageBox.h"

#include "app/ui/UiUtils.h"

TMessageBox::TMessageBox(QWidget* parent) : QMainWindow(parent) {
  ui_.setupUi(this);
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
