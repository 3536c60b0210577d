/*
 * Runs a button's count-down on a one-second timer: start() arms the timer, each tick lowers the
 * counter and relabels the button, and the last tick resets, re-enables and restyles it.
 */
#include "app/remote/CodeCountdown.h"

#include <QPushButton>

namespace korvain::app {

CodeCountdown::CodeCountdown(QPushButton* button, QString countingStyle, QString endStyle,
                             std::function<void()> atEnd)
    : button_(button),
      countingStyle_(std::move(countingStyle)),
      endStyle_(std::move(endStyle)),
      atEnd_(std::move(atEnd)) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &CodeCountdown::tick);
}

void CodeCountdown::start() {
  if (!timer_.isActive()) timer_.start();
}

void CodeCountdown::tick() {
  // From 60 the ticks show 59S down to 1S; the sixtieth tick, or the next one after counter_
  // became 1, ends.
  if (counter_ > 1) {
    --counter_;
    button_->setText(QString::number(counter_) + QObject::tr("S"));
    if (!countingStyle_.isEmpty()) button_->setStyleSheet(countingStyle_);
    return;
  }
  counter_ = kSeconds;
  button_->setText(QObject::tr("Get verification code"));
  timer_.stop();
  button_->setEnabled(true);
  if (!endStyle_.isEmpty()) button_->setStyleSheet(endStyle_);
  if (atEnd_) atEnd_();
}

}  // namespace korvain::app
