/*
 * A painted toggle whose thumb centre is a double property. setState stores the state and snaps
 * the thumb to that state's rest position. A left click records where the thumb is drawn, toggles
 * through setState, then animates from the recorded point to the new rest position. Every
 * animation frame passes through setThumbPosition, which repaints.
 */
#include "app/ui/Switch.h"

#include <QMouseEvent>
#include <QPainter>

Switch::Switch(QWidget* parent) : QWidget(parent), animation_(this, "thumbPosition") {
  setMinimumSize(56, 30);
  animation_.setDuration(200);
  animation_.setEasingCurve(QEasingCurve::InOutQuad);
}

QSize Switch::sizeHint() const { return QSize(56, 30); }

void Switch::setOnTrackColor(const QColor& colour) {
  if (colour == onTrackColor_) return;
  onTrackColor_ = colour;
  update();
}

void Switch::setOffTrackColor(const QColor& colour) {
  if (colour == offTrackColor_) return;
  offTrackColor_ = colour;
  update();
}

void Switch::setThumbColor(const QColor& colour) {
  if (colour == thumbColor_) return;
  thumbColor_ = colour;
  update();
}

void Switch::setThumbPosition(double x) {
  thumbPosition_ = x;
  update();
}

void Switch::setState(bool state) {
  if (state == state_) return;
  state_ = state;
  // A slide still running would carry the thumb on to the old state's end.
  animation_.stop();
  updateThumbPosition();
  emit stateChanged(state_);
}

double Switch::restPosition(bool on) const {
  // Example: at width 56 with radius 13 the on position is 41 and the off position 15, leaving 2
  // pixels between the thumb and the edge.
  return on ? width() - thumbRadius_ - 2 : thumbRadius_ + 2;
}

void Switch::updateThumbPosition() {
  thumbPosition_ = restPosition(state_);
  update();
}

void Switch::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // This is taken before setState, which moves thumbPosition_ to the new rest position; without
    // it the slide would start at its own end and show no movement.
    const double start = thumbPosition_;
    setState(!state_);
    animation_.stop();
    animation_.setStartValue(start);
    animation_.setEndValue(restPosition(state_));
    animation_.start();
  }
  QWidget::mousePressEvent(event);
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Example: height 30 and a 28-pixel track put the track's top at 1, which centres it vertically.
  const double top = (height() - trackHeight_) / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(state_ ? onTrackColor_ : offTrackColor_);
  painter.drawRoundedRect(QRectF(0, top, width(), trackHeight_), trackHeight_ / 2, trackHeight_ / 2,
                          Qt::AbsoluteSize);
  painter.setBrush(thumbColor_);
  painter.setPen(QPen(QColor(0, 0, 0, 30), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.drawEllipse(QPointF(thumbPosition_, top + trackHeight_ / 2), thumbRadius_, thumbRadius_);
}

void Switch::resizeEvent(QResizeEvent* event) {
  // The on position depends on the width, so it is recomputed on every resize.
  updateThumbPosition();
  QWidget::resizeEvent(event);
}
