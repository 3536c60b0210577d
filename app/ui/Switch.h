#pragma once
// Switch: a painted on/off toggle. A rounded track with a round thumb that rests at the
// right end when on and at the left end when off, sliding between them on a left click.
// Every change of state is reported by stateChanged(bool).

#include <QColor>
#include <QPropertyAnimation>
#include <QWidget>

class Switch : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor onTrackColor READ onTrackColor WRITE setOnTrackColor)
  Q_PROPERTY(QColor offTrackColor READ offTrackColor WRITE setOffTrackColor)
  Q_PROPERTY(QColor thumbColor READ thumbColor WRITE setThumbColor)
  Q_PROPERTY(double thumbPosition READ thumbPosition WRITE setThumbPosition)
  Q_PROPERTY(bool state READ state WRITE setState)

 public:
  explicit Switch(QWidget* parent = nullptr);

  QColor onTrackColor() const { return onTrackColor_; }
  QColor offTrackColor() const { return offTrackColor_; }
  QColor thumbColor() const { return thumbColor_; }
  double thumbPosition() const { return thumbPosition_; }
  bool state() const { return state_; }
  double thumbRadius() const { return thumbRadius_; }
  double trackHeight() const { return trackHeight_; }
  // The slide of the thumb (property thumbPosition, 200 ms, InOutQuad).
  const QPropertyAnimation& animation() const { return animation_; }

  // Colours repaint only when they differ from the current one.
  void setOnTrackColor(const QColor& colour);
  void setOffTrackColor(const QColor& colour);
  void setThumbColor(const QColor& colour);
  // Moves the thumb centre to x (the animation writes through here).
  void setThumbPosition(double x);
  // A new value is stored, a running slide is stopped, the thumb jumps to its rest
  // position and stateChanged is emitted; the same value does nothing.
  void setState(bool state);

  QSize sizeHint() const override;

 signals:
  void stateChanged(bool state);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double restPosition(bool on) const;
  void updateThumbPosition();

  bool state_ = false;
  QColor offTrackColor_{Qt::lightGray};
  QColor onTrackColor_{Qt::green};
  QColor thumbColor_{Qt::white};
  double thumbPosition_ = 0;
  double thumbRadius_ = 13.0;
  double trackHeight_ = 28.0;
  QPropertyAnimation animation_;
};
