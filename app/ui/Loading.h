#pragma once
// Loading: the busy panel, an animated picture over the tip "正在执行...". It is a child
// widget drawn inside its parent, hidden until MyShow(); the animation runs only while
// the panel is shown.  Its tip follows the application's language, also when the
// panel was made before the language was applied.
//
// The panel paints no background of its own: what it draws is the picture
// (opaque, in the pages' grey) and the tip.  It shows at its home place
// unless a page asks for it where it covers nothing of that page (showIn).
//
// A page's busy panel belongs to that page (showOn): it leaves when the
// page does and comes back with it while the work goes on, until MyHide.

#include <QMovie>
#include <QPoint>
#include <QPointer>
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
  // Shows the panel for `page`: centred in `room` when one is given, else at
  // home; while the page is not the one on show, the panel waits hidden.
  void showOn(QWidget* page, const QRect& room = QRect());
  // The page the panel is shown for (null: none).
  QWidget* page() const { return page_; }

 public slots:
  // Shows the panel at home and starts the animation.
  void MyShow();
  // Hides the panel and stops the animation; harmless when already hidden.
  void MyHide();

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Ui_Form ui_;
  std::unique_ptr<QMovie> movie_;
  QPoint home_;
  bool away_ = false;       // shown by showIn, away from home
  QPointer<QWidget> page_;  // the page the panel is shown for
  QRect room_;              // where on that page (invalid: at home)

  void setPage(QWidget* page);
  void place();
};
