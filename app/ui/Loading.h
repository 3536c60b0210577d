#pragma once
// Loading: the busy panel, an animated picture over the tip "正在执行...". It is a child
// widget drawn inside its parent, hidden until MyShow(); the animation runs only while
// the panel is shown.  Its tip follows the application's language, also when the
// panel was made before the language was applied.

#include <QMovie>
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

 public slots:
  // Shows the panel and starts the animation.
  void MyShow();
  // Hides the panel and stops the animation; harmless when already hidden.
  void MyHide();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  Ui_Form ui_;
  std::unique_ptr<QMovie> movie_;
};
