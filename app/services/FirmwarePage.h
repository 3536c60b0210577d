// The firmware page (page 3): for the attached VCI's three images (0 the
// WiFi module's firmware, 1 its application, 2 the main board's firmware)
// the version the VCI reports, the cloud's latest version with its publish
// date and a one-line verdict; with at least one image out of date it offers
// the upgrade job (FirmwareUpgradeJob), whose progress it shows.
//
// The cloud's answers are asked on the window's background runner; the page
// switches to page 3 when they are in (and the user has not gone elsewhere
// meanwhile).  Until then it shows empty rows and offers no upgrade.  The
// VCI's serial number, address and type for the job all come from the one
// record the page was built from; the job itself makes sure before each
// image that this VCI is still the one attached.  The job also runs on the runner; each of its
// reports is handed to the GUI thread through the runner (as every result is) and emitted
// there as SignalsUpgradeInfo, whose slot then runs at once.  This page must outlive the
// runner's jobs (the window stops its runner before its pages go).  Whether an update is available
// is kept in the monitor's FirmwareCheck, which the status page reads.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/core/VciModel.h"
#include "app/core/VciRecord.h"
#include "app/services/SignalsUpgradeInfo.h"
#include "cloud/Cloudtalker.h"

class QLabel;
class QProgressBar;
class Ui_KorvainClass;

namespace korvain::app {

class FirmwareCheck;
class PageHost;
class SharedCloud;

class FirmwarePage : public QObject {
  Q_OBJECT

 public:
  // One latest-version query: fills `info` from the cloud when the computer
  // is online (empty texts when it is not); false for an empty serial number.
  // Runs on a runner's worker that teardown does not wait for: it holds by
  // value what it uses.
  using Fetch = std::function<bool(const std::string& imageName, const std::string& sn,
                                   ST_APP_INFO_HTTP& info)>;

  struct Parts {
    SharedCloud& cloud;
    FirmwareCheck& check;  // whether an update is available
    Fetch fetch;           // empty: the cloud client, after the internet check
  };

  FirmwarePage(Ui_KorvainClass& ui, PageHost& host, Parts parts);
  ~FirmwarePage() override;

  // Builds the page from the monitor's record and switches to it.
  void Firmware_Init();
  // Starts the upgrade job (the battery must hold when the WiFi firmware is due).
  void ClickButton_upAll();

  bool upgradeRunning() const { return upgradeRunning_; }
  bool rowUpToDate(int row) const { return rowUpToDate_.at(row); }

  // The tip label's style sheet in `color`.
  static QString firmwareTipStyle(const QString& color);
  // Whether two version texts differ in value (each cut after its last "V",
  // then after its last "v"); a lower latest version counts too.
  static bool firmwareVersionsDiffer(const std::string& current, const std::string& latest);
  static int64_t firmwareVersionValue(const std::string& text);

 signals:
  void SignalsUpgradeInfo(korvain::app::SignalsUpgradeInfo_struct info);

 public slots:
  void SlotsUpgradeInfo(korvain::app::SignalsUpgradeInfo_struct info);

 private:
  struct FirmwareRow {
    std::string currentVersion;  // as the VCI reported it
    std::string imageName;       // the cloud's type name of the image
  };
  struct RowWidgets {
    QLabel* current;
    QLabel* date;
    QLabel* latest;
    QLabel* tip;
    QProgressBar* progress;
  };
  // What one visit asks the cloud (copied to the runner).
  struct Query {
    int generation = 0;
    std::string sn;
    std::array<bool, 3> ask{};
    std::array<std::string, 3> imageNames;
    std::array<ST_APP_INFO_HTTP, 3> latest;  // starts as the previous visit left them
  };

  RowWidgets row(int i) const;
  void showFirmwareVersions(VciType type, const std::string& sn);
  void showRows(const Query& answered);
  void showRow(int i, const QString& shownCurrent, bool dashIsMissing);
  void setTip(int i, const QString& text, bool blue);
  void showUpgradeButtons(bool anythingToDo);
  void hideProgressBars();
  // Empty rows and only Cancel: the page before its answers are in.
  void clearRows();

  Ui_KorvainClass& ui_;
  PageHost& host_;
  Parts parts_;

  std::string firmwareSn_;
  VciRecord builtFor_;     // the monitor's record the page was built from
  bool answered_ = false;  // this visit's cloud answers are shown
  bool upgradeRunning_ = false;
  std::array<FirmwareRow, 3> firmwareRows_;
  std::array<ST_APP_INFO_HTTP, 3> latestFirmware_;
  std::array<bool, 3> rowUpToDate_{};
  VciType deviceType_ = 0;
  std::string portNumber_;  // the hardware code of the record the page was built from
  int generation_ = 0;      // visits; an answer for an older one is dropped
};

}  // namespace korvain::app
