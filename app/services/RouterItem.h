// One row of the WiFi page's access-point list: the WiFi icon, the network's
// name and a button that offers "Connect" or shows the connected mark.
// "Connect" opens the row's password dialog; a confirmed password makes the
// row ask the page (signalSendRouteCmd, code 1) to connect the VCI's WiFi
// module.  The row turns the page's connect result into a toast
// (signalSendRouteTip) at its next timer tick.  GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/services/CWifiPasswordInput.h"
#include "ui_RouterItem.h"

namespace korvain::app {

class RouterItem : public QWidget {
  Q_OBJECT

 public:
  // `anchor` is the main form's frame: the dialog's parent, which opens
  // centred over the anchor's window wherever that stands; `parent` the list
  // widget; `index` the row's list position.
  RouterItem(QWidget* anchor, QWidget* parent, int index);
  ~RouterItem() override;

  int index() const { return index_; }
  QString name() const { return ui.label_Wifi_Name->text(); }
  // Sets the name unless `text` is empty.
  void setName(const QString& text);
  // Shows the icon, the name and the button.
  void showContent();
  // The connected mark, remembered (`value`), and the page told (code 32).
  void showConnected(int value);
  // The connected mark without remembering it; the page told (code 32).
  void markConnected();
  // The "Connect" look.
  void showConnectButton();
  bool showsConnectButton() const;
  void setFailed(bool value) { failed = value; }
  void setResetRequested(bool value) { resetRequested = value; }
  void clearFlags();
  void retranslate();
  // Closes an open password dialog as Cancel does: nothing is sent.
  void closeDialog();

  CWifiPasswordInput* dialog() const { return passwordDialog; }
  QLabel* button() const { return ui.Btn_wifi_Connect; }

 signals:
  void signalSendRouteCmd(int cmd, int itemindex, QString Str1, QString Str2);
  void signalSendRouteTip(QString Text, int Timer);

 public slots:
  void slotShowWidget();
  void on_Timer();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<CWifiPasswordInput> passwordDialog;
  Ui_RouterItemClass ui;
  int index_;
  bool connectMarked = false;
  bool failed = false;
  bool resetRequested = false;
  std::unique_ptr<QTimer> timer;
};

}  // namespace korvain::app
