// The count-down of a "get code" button: after a code was sent the button
// stays disabled for 60 seconds and shows the seconds left; then it reads
// "Get verification code" again and is enabled.  Driven by a GUI-thread
// timer of one second.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QPushButton;

namespace korvain::app {

class CodeCountdown : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSeconds = 60;

  // `countingStyle` is set on every tick while counting, `endStyle` and
  // `atEnd` when the count-down ends (empty: nothing).
  CodeCountdown(QPushButton* button, QString countingStyle = QString(),
                QString endStyle = QString(), std::function<void()> atEnd = nullptr);

  // Starts counting unless the count-down runs.
  void start();
  // Ends a running count-down at the next tick (a login or sign-out).  An
  // idle one is left as it is, so the next code gets its full 60 seconds.
  void finishAtNextTick() {
    if (timer_.isActive()) counter_ = 1;
  }
  // One second: the counter goes down, or the count-down ends.
  void tick();

  int counter() const { return counter_; }
  bool running() const { return timer_.isActive(); }
  QTimer& timer() { return timer_; }

 private:
  QPushButton* button_;
  QString countingStyle_;
  QString endStyle_;
  std::function<void()> atEnd_;
  QTimer timer_;
  int counter_ = kSeconds;
};

}  // namespace korvain::app
