// The page of the VCIs the service reaches through a router (page MoreVci):
// the list query over the service's mailbox, one VCIItem row per VCI, and
// connecting one (its serial number into the mailbox's selection, which the
// service then makes current) or disconnecting it.
//
// The query waits up to 1000 ms for the service: it runs on the background
// runner and its rows come back to the GUI thread.  Clearing the list
// deletes its rows and forgets the chosen row with them; every row index
// (the list's current row, a row's Disconnect) is checked against the rows
// that exist.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "app/core/VCIItem.h"
#include "app/core/VciRecord.h"

class QListWidgetItem;
class Ui_KorvainClass;

namespace korvain::app {

class PageHost;

class VciListPage : public QObject {
  Q_OBJECT

 public:
  // The wait between a refresh click and the query.
  static constexpr int kQueryDelayMs = 2000;

  VciListPage(Ui_KorvainClass& ui, PageHost& host);
  ~VciListPage() override;

  // Btn_More_VCI: shows the page.
  void InitMoreVci();
  // A click on the refresh label: forgets the choice, greys Connect, hides
  // the label and clears the list; after kQueryDelayMs the query runs, and
  // when its answer is in the label shows again and `done` runs.
  void refresh(std::function<void()> done);
  // Btn_VCI_Connect: connects the list's current row.
  void SlotsClickItem();
  // A click on a row: marks it as chosen (a connected row stays as it is).
  void Slot_SelectStatus(QListWidgetItem* item);

  // The query: the serial numbers the service answers, on the runner;
  // SignalsVciAdd when there are any, then `done` (on the GUI thread).
  void queryVciList(std::function<void()> done = nullptr);
  // Removes every row.
  void clearVciList();

  // What the page holds, for tests.
  const std::vector<VciRecord>& routerVcis() const { return routerVcis_; }
  const std::string& connectedVciSn() const { return connectedVciSn_; }
  int rowCount() const { return static_cast<int>(vciItems_.size()); }
  VCIItem* row(int index) const;
  VCIItem* chosenRow() const { return chosenVciItem_; }

 signals:
  void SignalsVciAdd();

 public slots:
  // Adds rows for the records that have none yet.
  void SlotsVciAdd();
  // A row's Disconnect.
  void Lan_Disconn(int itemNum);

 private:
  void addVciRow(VCIItem* row);
  void setConnectEnabled(bool enabled);

  Ui_KorvainClass& ui_;
  PageHost& host_;
  std::vector<VciRecord> routerVcis_;
  std::vector<QPointer<VCIItem>> vciItems_;
  QPointer<VCIItem> chosenVciItem_;
  std::string connectedVciSn_;
};

}  // namespace korvain::app
