#include "app/ui/Loading.h"

#include <QEvent>

#include "app/ui/UiUtils.h"

Loading::Loading(QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  setWindowFlags(Qt::FramelessWindowHint);
  movie_ = std::make_unique<QMovie>(QStringLiteral(":/image/loading.gif"));
  if (movie_->isValid()) {
    ui_.lab_gif->setScaledContents(true);
    ui_.lab_gif->setMovie(movie_.get());
  }
  hide();
}

Loading::~Loading() {
  // The label must not keep a pointer to the movie while both are destroyed.
  ui_.lab_gif->setMovie(nullptr);
}

void Loading::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui_.retranslateUi(this);
  QWidget::changeEvent(event);
}

QRect Loading::drawnRect() const {
  return ui_.lab_gif->geometry().united(ui_.lab_tips->geometry()).translated(pos());
}

void Loading::showIn(const QRect& room) {
  if (!away_) home_ = pos();
  away_ = true;
  move(pos() + room.center() - drawnRect().center());
  show();
  movie_->start();
}

void Loading::MyShow() {
  if (away_) move(home_);
  away_ = false;
  show();
  movie_->start();
}

void Loading::MyHide() {
  hide();
  movie_->stop();
}
