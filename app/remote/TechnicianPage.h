// The technician page (page 6): the remote technicians of the web API as
// cards, and a search over the cards of the last opening.  It needs a
// signed-in account: without a token the login page of the language opens
// instead.  The list is fetched on the window's runner; searches filter it
// without asking the web API again.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "app/remote/ServiceVendorSource.h"

class Ui_KorvainClass;

namespace korvain::app {

class AccountState;
class PageHost;
class ServiceVendor;

class TechnicianPage : public QObject {
 public:
  static constexpr int kPageSize = 60;

  TechnicianPage(Ui_KorvainClass& ui, PageHost& host, AccountState& account);

  // The remote page's technician button.
  void open();
  // The search button (and the return key in the search field).
  void search();

  const std::vector<VendorRecord>& records() const { return vendorRecords_; }
  const std::vector<ServiceVendor*>& cards() const { return vendorCards_; }
  bool fetching() const { return fetching_; }

 private:
  void rebuildList();

  Ui_KorvainClass& ui_;
  PageHost& host_;
  AccountState& account_;
  std::shared_ptr<ServiceVendorSource> vendorSource_;
  std::vector<VendorRecord> vendorRecords_;
  std::vector<ServiceVendor*> vendorCards_;
  int generation_ = 0;  // the latest opening; older answers are dropped
  bool fetching_ = false;
};

}  // namespace korvain::app
