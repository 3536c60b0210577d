/*
 * Drives the page of VCIs reached through a router. refresh clears the rows, waits kQueryDelayMs
 * and calls queryVciList, which asks the mailbox on the host's background runner and stores the
 * serials as VciRecord entries. SignalsVciAdd then makes SlotsVciAdd add rows for records not yet
 * shown. A row click marks a choice and enables Connect; SlotsClickItem writes that choice to the
 * mailbox and marks it connected, and Lan_Disconn clears it. connectedVciSn_ outlives refreshes,
 * so a re-listed connected VCI is selected and marked again.
 */
#include "app/core/VciListPage.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "app/core/BackgroundRunner.h"
#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/core/VciListMailbox.h"
#include "app/core/VciModel.h"
#include "ui_KorvainClass.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

namespace {

const char* const kBlueButtonStyle =
    "background-color: rgb(2, 167, 240);color: rgb(255, 255, 255);border-radius:5px;"
    "font-size:17px;font-family:Microsoft YaHei UI;";

const char* const kScrollBarStyle =
    "QScrollArea{border:0px solid;border-radius: 5px;background:#F6F6F6;}"
    "QScrollBar:vertical{width:10px;border:0px solid;border-radius: 5px;margin: 0px,0px,0px,0px;"
    "background:#F6F6F6;}"
    "QScrollBar::handle:vertical{width:10px;background:#D7D7D7;border-radius: 5px;height: 10px;}"
    "QScrollBar::handle:vertical:hover{background:#D7D7D7;border-radius: 5px;}"
    "QScrollBar{width:10px;border-radius:3px;}";

}  // namespace

VciListPage::VciListPage(Ui_KorvainClass& ui, PageHost& host) : ui_(ui), host_(host) {
  connect(this, &VciListPage::SignalsVciAdd, this, &VciListPage::SlotsVciAdd);
}

VciListPage::~VciListPage() = default;

// Gives null for an index outside the rows, or for a row whose widget is already gone, since the
// stored QPointer is then null.
VCIItem* VciListPage::row(int index) const {
  if (index < 0 || index >= rowCount()) return nullptr;
  return vciItems_[static_cast<size_t>(index)];
}

// The style follows the state, so a disabled Connect button is drawn grey.
void VciListPage::setConnectEnabled(bool enabled) {
  ui_.Btn_VCI_Connect->setEnabled(enabled);
  ui_.Btn_VCI_Connect->setStyleSheet(
      QString::fromLatin1(enabled ? kBlueButtonStyle : kGreyButtonStyle));
}

void VciListPage::InitMoreVci() {
  host_.showPage(Page::MoreVci);
  QListWidget* list = ui_.listWidge__More_VCI;
  list->setMovement(QListView::Static);
  list->setSpacing(1);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
}

void VciListPage::refresh(std::function<void()> done) {
  chosenVciItem_ = nullptr;
  setConnectEnabled(false);
  ui_.Label_RefreshLanVCIList->hide();
  clearVciList();
  // The query starts after kQueryDelayMs. `done` runs after the answer is handled, once the
  // refresh label shows again.
  QTimer::singleShot(kQueryDelayMs, this, [this, done = std::move(done)] {
    queryVciList([this, done] {
      ui_.Label_RefreshLanVCIList->show();
      if (done) done();
    });
  });
}

void VciListPage::queryVciList(std::function<void()> done) {
  const bool queued = host_.runner().run<std::vector<std::string>>(
      this, [] { return queryRouterVciList(); },
      [this, done](std::vector<std::string> serials) {
        routerVcis_.clear();
        for (const std::string& sn : serials) {
          VciRecord record;
          // At most kSlotSize bytes of each serial are copied, so a longer serial is cut.
          std::memcpy(record.SN, sn.data(), std::min(sn.size(), wire::kSlotSize));
          routerVcis_.push_back(record);
        }
        qCInfo(lcVciTools) << "VCIs through a router:" << routerVcis_.size();
        // Rows are added only when the answer lists VCIs; an empty answer leaves the cleared list
        // empty.
        if (!routerVcis_.empty()) emit SignalsVciAdd();
        if (done) done();
      });
  // When the runner does not take the job, `done` still runs at once, so the caller is not left
  // waiting.
  if (!queued && done) done();
}

void VciListPage::SlotsVciAdd() {
  // Starting at the current row count means repeated signals add only records without a row; i
  // becomes the row's item number.
  for (int i = ui_.listWidge__More_VCI->count(); i < static_cast<int>(routerVcis_.size()); ++i) {
    const char* sn = routerVcis_[static_cast<size_t>(i)].SN;
    auto* row = new VCIItem(ui_.listWidge__More_VCI, i, deviceTypeImages(sn));
    vciItems_.push_back(row);
    row->setSn(sn);
    // The VCI connected before the refresh has its selection written again and is shown connected.
    if (!connectedVciSn_.empty() && connectedVciSn_ == sn) {
      writeVciSelection(connectedVciSn_);
      row->markConnected();
    } else {
      row->markUnselected();
    }
    addVciRow(row);
  }
}

void VciListPage::addVciRow(VCIItem* row) {
  auto* item = new QListWidgetItem;
  item->setSizeHint(row->size());
  connect(row, &VCIItem::break_connect, this, &VciListPage::Lan_Disconn);
  ui_.listWidge__More_VCI->addItem(item);
  ui_.listWidge__More_VCI->setItemWidget(item, row);
}

void VciListPage::clearVciList() {
  ui_.listWidge__More_VCI->clear();
  // Row widgets are deleted explicitly; a QPointer already nulled is skipped by delete.
  for (QPointer<VCIItem>& row : vciItems_) delete row.data();
  vciItems_.clear();
  chosenVciItem_ = nullptr;  // it was one of the rows
}

void VciListPage::Slot_SelectStatus(QListWidgetItem* item) {
  // A click outside a row widget, or on a connected row, changes nothing.
  auto* row = item ? qobject_cast<VCIItem*>(ui_.listWidge__More_VCI->itemWidget(item)) : nullptr;
  if (!row || row->isConnected()) return;
  setConnectEnabled(true);
  if (!chosenVciItem_) {
    chosenVciItem_ = row;
  } else if (chosenVciItem_->isConnected()) {
    chosenVciItem_ = nullptr;  // this click marks nothing; the next one does
    return;
  } else {
    chosenVciItem_->markUnselected();
    chosenVciItem_ = row;
  }
  chosenVciItem_->markChosen();
}

void VciListPage::SlotsClickItem() {
  const int current = ui_.listWidge__More_VCI->currentRow();
  VCIItem* chosen = row(current);
  if (!chosen) {
    host_.toast(QObject::tr("Please select a valid row"));
    return;
  }
  for (int i = 0; i < rowCount(); ++i) {
    VCIItem* other = row(i);
    // Any other row showing the connected serial is unmarked, and the mailbox selection emptied,
    // before the new choice is written.
    if (i == current || !other || connectedVciSn_.empty() || other->sn() != connectedVciSn_)
      continue;
    writeVciSelection(std::string());
    other->markUnselected();
    other->hideDisconnect();
  }
  writeVciSelection(chosen->sn());
  connectedVciSn_ = chosen->sn();
  chosen->markConnected();
  qCInfo(lcVciTools).noquote() << "VCI" << QString::fromStdString(connectedVciSn_) << "selected";
  setConnectEnabled(false);
}

void VciListPage::Lan_Disconn(int itemNum) {
  // Without a mailbox, the row and the remembered serial stay as they are.
  if (!writeVciSelection(std::string())) return;  // no mailbox: nothing at all
  // itemNum is the row's creation index, used directly as its position in the rows.
  if (VCIItem* r = row(itemNum)) {
    r->markUnselected();
    r->hideDisconnect();
  }
  connectedVciSn_.clear();
  setConnectEnabled(false);
}

}  // namespace korvain::app
