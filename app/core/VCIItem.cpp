/*
 * Builds one router VCI row. Ui_VCIItemClass lays out fixed-geometry child widgets, and VCIItem
 * adds the picture, serial number and mark. The mark label's style sheet shows the state. The
 * Disconnect button's visibility doubles as the connected flag that isConnected reads:
 * markConnected shows it and hideDisconnect hides it. A click on that button emits break_connect
 * with the row's own item number.
 */
#include "app/core/VCIItem.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>

#include "app/ui/UiUtils.h"

namespace {

const char* const kConnectedMark =
    "background-image:url(:/image/Setting/check.png);background-origin:content;"
    "background-repeat:none;";
const char* const kUnselectedMark =
    "background-image:url(:/image/Setting/cancel.png);background-origin:content;"
    "background-repeat:none;";
const char* const kChosenMark =
    "background-image:url(:/image/Select.png);background-origin:content;background-repeat:none;";

QFont RowFont() {
  QFont font;
  font.setFamily(QStringLiteral("Microsoft YaHei UI"));
  font.setPointSize(12);
  return font;
}

}  // namespace

void Ui_VCIItemClass::setupUi(QWidget* VCIItemClass) {
  if (VCIItemClass->objectName().isEmpty())
    VCIItemClass->setObjectName(QStringLiteral("VCIItemClass"));
  // The row's fixed size, later used as the list item's size hint.
  VCIItemClass->resize(658, 49);

  // Created first, this full-size white label lies beneath the later children as the row's
  // background.
  label = new QLabel(VCIItemClass);
  label->setObjectName(QStringLiteral("label"));
  label->setGeometry(QRect(0, 0, 658, 49));
  label->setStyleSheet(QStringLiteral("background-color:rgb(255,255,255)"));

  Btn_Select_VCI = new QLabel(VCIItemClass);
  Btn_Select_VCI->setObjectName(QStringLiteral("Btn_Select_VCI"));
  Btn_Select_VCI->setGeometry(QRect(20, 13, 22, 22));
  Btn_Select_VCI->setStyleSheet(QStringLiteral(
      "\tQLabel{\n\t\tbackground-image:url(:/image/Setting/check.png);\n\t\tbackground-origin:"
      "content;\n\t\tbackground-repeat:none;\t\t\n}"));

  label_2 = new QLabel(VCIItemClass);
  label_2->setObjectName(QStringLiteral("label_2"));
  label_2->setGeometry(QRect(67, 7, 25, 34));

  label_VCI_Name = new QLabel(VCIItemClass);
  label_VCI_Name->setObjectName(QStringLiteral("label_VCI_Name"));
  label_VCI_Name->setGeometry(QRect(106, 15, 200, 18));
  label_VCI_Name->setFont(RowFont());
  label_VCI_Name->setStyleSheet(
      QStringLiteral("color: rgb(85, 85, 85);\nbackground-color: rgb(255, 255, 255);\n"
                     "font-family:Microsoft YaHei UI;"));

  pushButton_2 = new QPushButton(VCIItemClass);
  pushButton_2->setObjectName(QStringLiteral("pushButton_2"));
  pushButton_2->setGeometry(QRect(540, 10, 75, 23));
  pushButton_2->setFont(RowFont());
  pushButton_2->setStyleSheet(
      QStringLiteral("color: rgb(229, 0, 18);\nbackground-color:  transparent;\n"
                     "border-style:none;\nfont-family:Microsoft YaHei UI;"));
  // Hidden from the start; markConnected shows it.
  pushButton_2->hide();

  retranslateUi(VCIItemClass);
}

void Ui_VCIItemClass::retranslateUi(QWidget* VCIItemClass) {
  VCIItemClass->setWindowTitle(QCoreApplication::translate("VCIItemClass", "VCIItem"));
  label_VCI_Name->setText(QCoreApplication::translate("VCIItemClass", "TextLabel"));
  // The button text goes through translate under the "VCIItemClass" context like the other texts.
  pushButton_2->setText(QCoreApplication::translate("VCIItemClass", "\346\226\255\345\274\200"));
}

VCIItem::VCIItem(QListWidget* list, int itemNum, const QImage& picture)
    : QWidget(list), itemNum_(itemNum) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
  setCursor(Qt::PointingHandCursor);
  // Hidden again after setupUi, so a new row always starts unconnected.
  ui_.pushButton_2->hide();
  // Scaled contents stretch the picture to the 25 x 34 label whatever the image's own size.
  ui_.label_2->setScaledContents(true);
  ui_.label_2->setPixmap(QPixmap::fromImage(picture));
  // The lambda reads the constant item number, so the signal names the row by the index it was
  // created with.
  connect(ui_.pushButton_2, &QPushButton::clicked, this, [this] { emit break_connect(itemNum_); });
}

void VCIItem::setSn(const std::string& sn) {
  // Replaces the setup style sheet, keeping its colors but dropping the font-family entry.
  ui_.label_VCI_Name->setStyleSheet(
      QStringLiteral("color: rgb(85, 85, 85);background-color: rgb(255, 255, 255);"));
  ui_.label_VCI_Name->setText(QString::fromStdString(sn));
  sn_ = sn;
}

void VCIItem::markConnected() {
  ui_.Btn_Select_VCI->setStyleSheet(QLatin1String(kConnectedMark));
  ui_.pushButton_2->show();
}

void VCIItem::markUnselected() {
  ui_.Btn_Select_VCI->setStyleSheet(QLatin1String(kUnselectedMark));
}

void VCIItem::markChosen() { ui_.Btn_Select_VCI->setStyleSheet(QLatin1String(kChosenMark)); }

// Connection is read from the Disconnect button's visibility, so a row is connected exactly while
// that button shows.
bool VCIItem::isConnected() const { return !ui_.pushButton_2->isHidden(); }

void VCIItem::hideDisconnect() { ui_.pushButton_2->hide(); }
