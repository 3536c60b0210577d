#pragma once
// Loading: the busy panel, an animated picture over the tip "正在执行...". It is a child
// widget drawn inside its parent, hidden until MyShow(); the animation runs only while
// the panel is shown.  Its tip follows the application's language, also when the
// panel was made before the language was applied.
//
// The panel paints no background of its own: what it draws is the picture
// (opaque, in the pages' grey) and the tip.  It shows at its home place
// unless a page asks for it where it covers nothing of that page (showIn).

#include <QMovie>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <memory>

#include "ui_Loading.h"

class Loading : public QWidget {
  Q_OBJECT

 public:
  explicit Loading(QWidget* parent = nullptr);
  ~Loading() override;

  const Ui_Form& form() const { return ui_; }
  const QMovie& movie() const { return *movie_; }

  // What the panel draws (picture and tip), in its parent's coordinates.
  QRect drawnRect() const;
  // Shows the panel with what it draws centred in `room` (its parent's
  // coordinates) and starts the animation; the next MyShow() shows it where
  // it was placed before (its home) again.
  void showIn(const QRect& room);

 public slots:
  // Shows the panel at home and starts the animation.
  void MyShow();
  // Hides the panel and stops the animation; harmless when already hidden.
  void MyHide();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  Ui_Form ui_;
  std::unique_ptr<QMovie> movie_;
  QPoint home_;
  bool away_ = false;  // shown by showIn, away from home
};
