#include "app/services/FirmwareCheck.h"

#include "app/core/SharedCloud.h"
#include "cloud/Cloudtalker.h"
#include "platform/SysInfo.h"
#include "wire/VersionText.h"

namespace korvain::app {

FirmwareCheck::FirmwareCheck(SharedCloud& cloud, uint64_t askPeriodMs, Ask ask)
    : cloud_(cloud), askPeriodMs_(askPeriodMs), ask_(ask ? std::move(ask) : Ask(askCloud)) {}

std::string FirmwareCheck::latestMainFirmware() const {
  std::lock_guard<std::mutex> guard(lock_);
  return latestMain_;
}

FirmwareCheck::Latest FirmwareCheck::askCloud(const std::string& sn,
                                              const FirmwarePackage& images) {
  Latest latest;
  latest.internetOk = Cloudtalker::InternetOk();
  if (!latest.internetOk) return latest;
  // The latest-release query keeps no state in the client: one of its own
  // asks it without the window's client and its lock.
  Cloudtalker cloud;
  cloud.keyGetValue(sn, images.mainFirmware, "versionNo", latest.main);
  cloud.keyGetValue(sn, images.wifiFirmware, "versionNo", latest.wifi);
  cloud.keyGetValue(sn, images.wifiApp, "versionNo", latest.wifiApp);
  return latest;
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
  // The answers of the questions beside the pass, about this VCI only.
  if (const auto answer = step_.take(); answer && answer->sn == askedSn_)
    apply(pass, answer->latest);
  if (!latestMainFirmware().empty()) return;
  // The first question comes one period after the monitor first got here.
  const uint64_t now = platform::MonotonicMs();
  if (lastAsked_ == 0) lastAsked_ = now;
  if (now - lastAsked_ <= askPeriodMs_ || step_.running()) return;
  lastAsked_ = now;

  // The client's table of VCIs (no network): the downloads need this one.
  if (pass.s.internetOk) cloud_.addVci(r.SN, "CN", r.key);
  const FirmwarePackage images = firmwareImageNames(r.SN, r.portNumber, r.FirmwareVersion);
  step_.ask(pass.beside, [ask = ask_, sn = askedSn_, images](const auto&) {
    return Answer{sn, ask(sn, images)};
  });
}

void FirmwareCheck::apply(MonitorPass& pass, const Latest& latest) {
  const VciRecord& r = pass.s.record;
  pass.s.internetOk = latest.internetOk;
  if (!latest.internetOk) {
    updateAvailable_ = false;
    return;
  }
  cloud_.addVci(r.SN, "CN", r.key);
  if (!latest.main.empty()) {
    pass.changed = true;
    std::lock_guard<std::mutex> guard(lock_);
    latestMain_ = latest.main;
  }
  updateAvailable_ = wire::IsNewerVersion(r.FirmwareVersion, latest.main) ||
                     wire::IsNewerVersion(r.softVer, latest.wifi) ||
                     wire::IsNewerVersion(r.DllVersion, latest.wifiApp);
}

}  // namespace korvain::app
