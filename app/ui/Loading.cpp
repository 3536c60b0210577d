/*
 * Places and shows the busy panel. showIn, showOn and MyShow record a room and an optional page.
 * place() then centres what the panel draws in that room, saving the home position the first time
 * the panel leaves it, or moves the panel back home, and starts the movie. An event filter on the
 * page hides the panel with the page and places it again when the page shows.
 */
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
  setPage(nullptr);
  room_ = room;
  place();
}

void Loading::showOn(QWidget* page, const QRect& room) {
  setPage(page);
  room_ = room;
  if (page && !page->isVisibleTo(page->window())) {
    hide();
    movie_->stop();
    return;
  }
  place();
}

void Loading::MyShow() {
  setPage(nullptr);
  room_ = QRect();
  place();
}

void Loading::MyHide() {
  setPage(nullptr);
  hide();
  movie_->stop();
}

// Shows the panel where it was asked for: centred in its room, or at home.
void Loading::place() {
  if (room_.isValid()) {
    if (!away_) home_ = pos();
    away_ = true;
    // Moves the panel by the difference of the two centres, both in parent coordinates. For
    // example, a room centre of (200,150) and a drawn centre of (120,90) move the panel by
    // (80,60).
    move(pos() + room_.center() - drawnRect().center());
  } else if (away_) {
    move(home_);
    away_ = false;
  }
  show();
  movie_->start();
}

void Loading::setPage(QWidget* page) {
  if (page_ == page) return;
  if (page_) page_->removeEventFilter(this);
  page_ = page;
  if (page_) page_->installEventFilter(this);
}

bool Loading::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_) {
    if (event->type() == QEvent::Hide) {
      hide();
      movie_->stop();
    } else if (event->type() == QEvent::Show) {
      place();
    }
  }
  return QWidget::eventFilter(watched, event);
}
