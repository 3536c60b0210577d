// The pages of the main window's page stack (`Tab_Stack`), by index, and the
// page the window considers current.
#pragma once

#include <atomic>

namespace korvain::app {

enum class Page : int {
  Device = 0,
  Remote = 1,
  Diagnosis = 2,  // the brand tiles of the diagnosis host
  FirmwareUpdate = 3,
  MoreVci = 4,  // VCIs reached through a router
  RouterConnect = 5,
  ServiceVendor = 6,  // remote technicians
  RemoteSession = 7,
  UserLogin = 8,
  SoftwareUpdate = 9,
  UserCenter = 10,
  ModifyName = 11,
  RetrievePassword = 12,
  RegisterAccount = 13,
  UserCenterEn = 14,
  ChangePassword = 15,
  EmailLogin = 16,
  SmsLogin = 17,
  DiagnosisNoInternet = 18,
  DiagnosisRunning = 19,
  LanSession = 20,
  Settings = 21,  // added by the window after the form's pages
  Drivers = 22,   // likewise
};

// Pages the form itself holds; the window appends Settings and Drivers.
constexpr int kFormPageCount = 21;
constexpr int kPageCount = 23;

constexpr int PageIndex(Page page) { return static_cast<int>(page); }

// The page the window considers current: set with every page switch, read by
// the VCI monitor and its probes (other threads), so one atomic value.
class CurrentPage {
 public:
  Page get() const { return static_cast<Page>(value_.load()); }
  void set(Page page) { value_.store(PageIndex(page)); }
  // Sets `to` only while the page is `from`; true when it did.
  bool replace(Page from, Page to) {
    int expected = PageIndex(from);
    return value_.compare_exchange_strong(expected, PageIndex(to));
  }
  bool is(Page page) const { return get() == page; }

 private:
  std::atomic<int> value_{PageIndex(Page::Device)};
};

}  // namespace korvain::app
