#pragma once
// TMessageBox: a toast. A grey, slightly transparent frameless box with white text (a
// line, or a few) that hides itself a given number of milliseconds after setTipText().
//
// The toast deletes itself when it is closed (Qt::WA_DeleteOnClose). Its destructor is
// therefore not public: make it with new, give it a parent that owns it, and keep any
// further reference in a QPointer, which becomes null once the toast is gone. To replace
// a toast, close() the old one.

#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "ui_TMessageBox.h"

class TMessageBox : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMessageBox(QWidget* parent = nullptr);

  // Sets the text (shown as plain text) and restarts the hide timer with this interval,
  // so a shown toast hides `milliseconds` after this call. The caller then calls show().
  // The toast keeps the form's size (300 x 60) and grows where the text needs more, up
  // to `maxWidth`: a longer line is broken (between words where it can, else anywhere).
  void setTipText(const QString& text, int milliseconds, int maxWidth = QWIDGETSIZE_MAX);

  // setTipText() and show() where every toast of the program appears over
  // `window`: 260 pixels below its top and, from its left, 280 pixels for a
  // 1500 ms toast, 320 for 1100 ms and 400 for any other time.  Where the
  // toast does not fit there, its lines are broken and it moves as little as
  // it must, so that it lies within the part of `window` that is on its
  // screen's available area (within that area when no part of the window is).
  void showOver(const QWidget& window, const QString& text, int milliseconds);
  // The same on a screen whose available area is `screen`.
  void showOver(const QWidget& window, const QString& text, int milliseconds, const QRect& screen);

  // The text as given (the label may show it broken into more lines).
  QString tipText() const { return text_; }
  const QTimer& hideTimer() const { return *timer_; }

 public slots:
  // Hides the toast (it is not closed).
  void On_Close();

 protected:
  ~TMessageBox() override;

 private:
  // Room around the text in a toast that grows for it.
  static constexpr int kTextRoom = 20;

  Ui_TMessageBoxClass ui_;
  QSize formSize_;
  QString text_;
  std::unique_ptr<QTimer> timer_;
};
