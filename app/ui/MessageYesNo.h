#pragma once
// MessageYesNo: a fixed-size frameless question dialog with a warning icon, one line of
// text and the buttons "取消" (cancel) and "确定" (confirm). The answer comes through
// SignalClick(bool) and isConfirmed(). It can be dragged by its top 45 px.
//
// Callers own it (for example in a std::unique_ptr), may move it, run exec() and then
// read isConfirmed(). It does not delete itself.

#include <QDialog>
#include <QPoint>

#include "ui_MessageYesNo.h"

class MessageYesNo : public QDialog {
  Q_OBJECT

 public:
  // A non-empty text replaces the form's (translated) question; it is shown as plain text.
  explicit MessageYesNo(const QString& text = QString());

  // True after the confirm button; false after cancel, Escape or any other close.
  bool isConfirmed() const { return choice_; }

  const Ui_MessageYesNoClass& form() const { return ui_; }

 signals:
  void SignalClick(bool confirmed);

 public slots:
  void ClickButtonYes();
  void ClickButtonNo();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  Ui_MessageYesNoClass ui_;
  bool dragging_ = false;
  QPoint dragOffset_;
  bool choice_ = false;
};
