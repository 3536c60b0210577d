#pragma once
// Detail: a pop-up showing the full text of a long description (a service partner's
// card). It hides itself when the pointer leaves its label, and showText() hides it at
// once when the text is short enough to fit in the list row.
//
// The label never acts on links (no text interaction), so a description cannot open
// anything. Texts from outside go through showDescription(), which escapes them.

#include <QWidget>

#include "ui_Detail.h"

class Detail : public QWidget {
 public:
  explicit Detail(QWidget* parent = nullptr);

  // Sets the label's text (rich text allowed: callers wrap it in a paragraph style).
  // A label of 70 px or less hides the pop-up; a taller one grows the pop-up to
  // 514 px wide and the label's height.
  void showText(const QString& text);

  // The same for a text from outside: the text is escaped (markup shows as written,
  // line breaks are kept) and wrapped in the card's paragraph style.
  void showDescription(const QString& description);

  const Ui_DetailClass& form() const { return ui_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Ui_DetailClass ui_;
};
