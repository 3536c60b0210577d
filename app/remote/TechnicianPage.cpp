/*
 * Runs the technician page. open() checks for a login token, clears the old list and starts one
 * fetch of service settings and the first page of technicians on the window's runner; the answer
 * then replaces the source and the records on the GUI thread. search() filters the last fetched
 * source, and rebuildList() makes one ServiceVendor card per record. A generation counter ties
 * each answer to the opening that asked for it.
 */
#include "app/remote/TechnicianPage.h"

#include <QScrollBar>

#include "app/core/NetworkAccess.h"
#include "app/core/PageHost.h"
#include "app/remote/AccountState.h"
#include "app/remote/ServiceVendor.h"
#include "app/services/LanguageSwitch.h"
#include "ui_KorvainClass.h"

namespace korvain::app {

namespace {

const char* const kScrollBarStyle =
    "QScrollArea{border:0px solid;border-radius: 5px;background:#F6F6F6;}"
    "QScrollBar:vertical{width:10px;border:0px solid;border-radius: 5px;margin: 0px,0px,0px,0px;"
    "background:#F6F6F6;}QScrollBar::handle:vertical{width:10px;background:#D7D7D7;"
    "border-radius: 5px;height: 10px;}QScrollBar::handle:vertical:hover{background:#D7D7D7;"
    "border-radius: 5px;}QScrollBar{width:10px;border-radius:3px;}";

}  // namespace

TechnicianPage::TechnicianPage(Ui_KorvainClass& ui, PageHost& host, AccountState& account)
    : ui_(ui), host_(host), account_(account) {
  connect(ui_.Btn_service_vendor, &QPushButton::clicked, this, &TechnicianPage::open);
  connect(ui_.Btn_Return_6, &QPushButton::clicked, this, [this] { host_.showPage(Page::Remote); });
  // The room below the last card is the page's grey, as the cards are, not
  // the list's own white.
  ui_.listWidget_Service_Vendor->setStyleSheet(
      QStringLiteral("border:none;\nborder-radius:5px;\nbackground-color:rgb(246, 246, 246);"));
  connect(ui_.Btn_Service_Vendor_Search, &QPushButton::clicked, this, &TechnicianPage::search);
  // The return key runs the same search as the button.
  connect(ui_.lineEdit_Service_Vendor_Search, &QLineEdit::returnPressed, this,
          [this] { emit ui_.Btn_Service_Vendor_Search->clicked(); });
}

void TechnicianPage::open() {
  // The language picks both the login page shown when there is no token and the language of the
  // technician fetch.
  const bool chinese = !isEnglishLanguage;
  if (account_.loginToken.empty()) {
    host_.showPage(chinese ? Page::SmsLogin : Page::EmailLogin);
    return;
  }
  // The page is only marked current here. It is shown when the answer arrives, and only if it is
  // still the current page then.
  host_.currentPage().set(Page::ServiceVendor);
  vendorSource_.reset();  // replaced by this opening's
  vendorRecords_.clear();
  rebuildList();
  // Each opening bumps the counter. After two quick openings, the first answer carries 1 while
  // generation_ is 2, so it is dropped and fetching_ stays true until the second answer arrives.
  const int generation = ++generation_;
  fetching_ = true;
  auto source =
      std::make_shared<ServiceVendorSource>(webApiRoot().toStdString(), account_.loginToken);
  // The questions may sit in a name lookup: teardown does not wait for them
  // (the job holds what it uses by value).
  const bool started = host_.runner().runAbandonable<std::shared_ptr<ServiceVendorSource>>(
      this,
      [source, chinese] {
        source->fetchServiceConfigs();
        source->fetchTechnicians(0, kPageSize, chinese);
        return source;
      },
      [this, generation](std::shared_ptr<ServiceVendorSource> filled) {
        if (generation != generation_) return;
        fetching_ = false;
        vendorSource_ = std::move(filled);
        vendorRecords_ = vendorSource_->allRecords();
        rebuildList();
        ui_.listWidget_Service_Vendor->verticalScrollBar()->setStyleSheet(
            QLatin1String(kScrollBarStyle));
        if (host_.currentPage().is(Page::ServiceVendor)) host_.showPage(Page::ServiceVendor);
      });
  // When the runner does not take the job, no answer will ever clear the flag, so it is cleared
  // here.
  if (!started) fetching_ = false;
}

void TechnicianPage::search() {
  // Before the first answer of an opening there is no source, so a search does nothing.
  if (!vendorSource_) return;
  vendorRecords_ = vendorSource_->search(ui_.lineEdit_Service_Vendor_Search->text());
  rebuildList();
}

void TechnicianPage::rebuildList() {
  QListWidget* list = ui_.listWidget_Service_Vendor;
  list->clear();  // deletes the items and their cards
  // These pointers refer to cards that clear() has just deleted, so they are dropped before the
  // new cards are made.
  vendorCards_.clear();
  for (size_t i = 0; i < vendorRecords_.size(); ++i) {
    auto* card = new ServiceVendor(list, static_cast<int>(i));
    vendorCards_.push_back(card);
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(card->size());
    list->setItemWidget(item, card);
    card->setRecord(vendorRecords_[i]);
  }
}

}  // namespace korvain::app
