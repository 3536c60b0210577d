// The update page (page 9) and the PC program's version check: the web
// API's latest release of the program is compared with the built-in
// version (appVersionText) and shown on the page ("Update" or "Latest" with
// the release's name, version, size and notes), by the navigation's tip and
// on the event bus (UpdateAvailable, for the settings page's badge).  The
// check runs on the window's background runner: once 2000 ms after the
// window's construction, and whenever the settings page asks for it
// (CheckUpdateRequested).  The page's button starts the self-upgrade
// (GUI_Upgrade) with a freshly fetched release.
//
// The release record is fetched through one Drive, which keeps the last
// good answer: a failed query repeats the previous result.  Records reach
// the GUI thread by value; widgets are touched there only.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "app/services/GUI_Upgrade.h"
#include "app/services/SoftwareVersionRecord.h"

class Ui_KorvainClass;

namespace korvain::app {

class Drive;
class PageHost;
class SharedCloud;

class SoftwareUpdatePage : public QObject {
  Q_OBJECT

 public:
  struct Timings {
    int checkDelayMs = 2000;  // from startAppVersionCheck to the query
    GUI_Upgrade::Timings upgrade;
  };

  SoftwareUpdatePage(Ui_KorvainClass& ui, PageHost& host, SharedCloud& cloud);
  SoftwareUpdatePage(Ui_KorvainClass& ui, PageHost& host, SharedCloud& cloud, Timings timings);
  ~SoftwareUpdatePage() override;

  // One check, 2000 ms from now.
  void startAppVersionCheck();
  // One check now; its result reaches the page when the query has answered.
  void checkAppVersion();
  // The page's button: greys it and hands a fresh release's address to the
  // self-upgrade.
  void ClickButton_Software_Update();

  // The result of the last check.
  const SoftwareVersionRecord& latestAppRecord() const { return latestAppRecord_; }
  // The self-upgrade, once the button was first clicked.
  GUI_Upgrade* upgrader() const { return upgrader_; }

  // Whether the server's version text names a newer release than the
  // built-in one.  A text of exactly five characters (1.2.3) is read as
  // 1.2.3.0; any other as it is (1.1.29 is the number 1 001 029).
  static bool isNewerRelease(const std::string& serverVersion);

 signals:
  // true: the running program is current.
  void SignalUpdateStyle(bool isUpdate);
  // true: release information is available.
  void SignalUpdateDescription(bool isUpdate);

 public slots:
  void UpdateStyle(bool isUpdate);
  void UpdateDescription(bool isUpdate);

 private:
  void showCheck(const SoftwareVersionRecord& record);
  void setUpdateButton(bool enabled);

  Ui_KorvainClass& ui_;
  PageHost& host_;
  SharedCloud& cloud_;
  Timings timings_;
  SoftwareVersionRecord latestAppRecord_;  // GUI thread only
  std::shared_ptr<Drive> appRecordSource_;
  QPointer<GUI_Upgrade> upgrader_;
};

}  // namespace korvain::app
