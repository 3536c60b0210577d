// The remote page's navigation and its fields that the rest of the window
// reads: which remote page the navigation button opens, and the remote
// serial number field, whose text the GUI thread copies for the monitor.
#pragma once

#include <QObject>

class Ui_KorvainClass;

namespace korvain::app {

class PageHost;
class RemoteState;

class RemotePage : public QObject {
  Q_OBJECT

 public:
  RemotePage(Ui_KorvainClass& ui, PageHost& host, RemoteState& state);

  // The navigation column's remote button: the session page while a session
  // is shown (the next refresh brings it up), else the remote or LAN page.
  void open();

 private:
  Ui_KorvainClass& ui_;
  PageHost& host_;
  RemoteState& state_;
  int selector_ = 1;  // 1 the remote page, 2 the LAN page
  bool sessionShown_ = false;
};

}  // namespace korvain::app
