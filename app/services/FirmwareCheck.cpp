#include "app/services/FirmwareCheck.h"

#include "app/core/SharedCloud.h"
#include "app/core/VciModel.h"
#include "app/core/VersionUtils.h"
#include "platform/SysInfo.h"

namespace korvain::app {

std::string FirmwareCheck::latestMainFirmware() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latestMain_;
}

void FirmwareCheck::poll(MonitorPass& pass) {
  const VciRecord& r = pass.s.record;
  if (!pass.hasVci()) return;
  if (askedSn_ != r.SN) {
    // Another VCI: what was known belongs to the one before.
    askedSn_ = r.SN;
    updateAvailable_ = false;
    std::lock_guard<std::mutex> guard(lock_);
    latestMain_.clear();
  }
  if (!latestMainFirmware().empty()) return;
  // The first question comes one period after the monitor first got here.
  const uint64_t now = platform::MonotonicMs();
  if (lastAsked_ == 0) lastAsked_ = now;
  if (now - lastAsked_ <= askPeriodMs_) return;
  lastAsked_ = now;

  pass.s.internetOk = Cloudtalker::InternetOk();
  if (!pass.s.internetOk) {
    updateAvailable_ = false;
    return;
  }
  const FirmwarePackage images = firmwareImageNames(r.SN, r.portNumber, r.FirmwareVersion);
  std::string main, wifi, wifiApp;
  cloud_.with([&](Cloudtalker& cloud) {
    cloud.AddVci(r.SN, "CN", r.key);
    cloud.keyGetValue(r.SN, images.mainFirmware, "versionNo", main);
    cloud.keyGetValue(r.SN, images.wifiFirmware, "versionNo", wifi);
    cloud.keyGetValue(r.SN, images.wifiApp, "versionNo", wifiApp);
  });
  if (!main.empty()) {
    pass.changed = true;
    std::lock_guard<std::mutex> guard(lock_);
    latestMain_ = main;
  }
  updateAvailable_ = isNewerVersion(r.FirmwareVersion, main) || isNewerVersion(r.softVer, wifi) ||
                     isNewerVersion(r.DllVersion, wifiApp);
}

}  // namespace korvain::app
