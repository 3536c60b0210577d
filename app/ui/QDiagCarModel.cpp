/*
 * A frameless tile filled from its form: setPicture shows the picture and keeps the lower-cased
 * file name, and brandKey later strips the extension from that name. brandKey therefore depends on
 * the most recent setPicture call.
 */
#include "app/ui/QDiagCarModel.h"

#include <QCoreApplication>
#include <QPixmap>

#include "app/ui/UiUtils.h"

QDiagCarModel::QDiagCarModel(QWidget* parent) : QWidget(parent) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  setWindowFlags(Qt::FramelessWindowHint);
}

void QDiagCarModel::setPicture(const QString& path, const QString& backgroundStyle) {
  ui_.background->setStyleSheet(backgroundStyle);
  ui_.CarModel_Pic->setScaledContents(true);
  QPixmap picture(path);
  if (!picture.isNull())
    picture = picture.scaledToHeight(ui_.CarModel_Pic->height(), Qt::FastTransformation);
  ui_.CarModel_Pic->setPixmap(picture);
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  pictureFileName_ = (slash < 0 ? path : path.mid(slash + 1)).toLower();
}

void QDiagCarModel::setName(const QString& name) {
  ui_.CarModel_Name->setText(QCoreApplication::translate("QObject", name.toUtf8().constData()));
}

QString QDiagCarModel::brandKey() {
  const int dot = pictureFileName_.lastIndexOf(QLatin1Char('.'));
  // Example: "cars/Alfa.Romeo.PNG" is kept as "alfa.romeo.png" and gives "alfa.romeo", because
  // only the last dot is cut.
  brandKey_ = (dot < 0 ? pictureFileName_ : pictureFileName_.left(dot)).toLower();
  return brandKey_;
}
