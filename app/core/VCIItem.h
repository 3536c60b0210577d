// One row of the list of VCIs reached through a router (658 x 49 pixels):
// the mark (connected, not connected, chosen), the VCI's picture, its serial
// number and a Disconnect button that shows while the row is connected.
#pragma once

#include <QImage>
#include <QWidget>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;

class Ui_VCIItemClass {
 public:
  QLabel* label;
  QLabel* Btn_Select_VCI;     // the mark
  QLabel* label_2;            // the VCI's picture
  QLabel* label_VCI_Name;     // the serial number
  QPushButton* pushButton_2;  // Disconnect

  void setupUi(QWidget* VCIItemClass);
  void retranslateUi(QWidget* VCIItemClass);
};

class VCIItem : public QWidget {
  Q_OBJECT

 public:
  VCIItem(QListWidget* list, int itemNum, const QImage& picture);

  void setSn(const std::string& sn);
  const std::string& sn() const { return sn_; }
  int itemNum() const { return itemNum_; }

  void markConnected();   // connected mark, Disconnect shown
  void markUnselected();  // not-connected mark
  void markChosen();      // chosen mark
  // Its Disconnect button shows.
  bool isConnected() const;
  void hideDisconnect();

  Ui_VCIItemClass& form() { return ui_; }

 signals:
  void break_connect(int itemNum);

 private:
  Ui_VCIItemClass ui_;
  std::string sn_;
  const int itemNum_;
};
