#pragma once
// QDiagCarModel: a 130 x 130 tile with a car brand's picture and caption on the
// diagnosis page. The window asks brandKey() which brand a clicked tile shows.

#include <QWidget>

#include "ui_QDiagCarModel.h"

class QDiagCarModel : public QWidget {
  Q_OBJECT

 public:
  explicit QDiagCarModel(QWidget* parent = nullptr);

  // Gives the background label the style, shows the picture scaled to the picture
  // label's height (aspect kept) and remembers the file name after the last "/" in
  // lower case, also when the picture cannot be loaded.
  void setPicture(const QString& path, const QString& backgroundStyle);
  // Shows the translation of the name in the context "QObject" (the name itself when it
  // has none), as plain text.
  void setName(const QString& name);
  // The remembered file name up to its last ".", lower case ("bmw" for ".../BMW.png");
  // empty before any picture.
  QString brandKey();

  const Ui_QDiagCarModel& form() const { return ui_; }

 private:
  Ui_QDiagCarModel ui_;
  QString pictureFileName_;
  QString brandKey_;
};
