// The VCI monitor's question to the cloud: the latest versions of the
// attached VCI's three firmware images, asked until the cloud has once named
// the main image's version for that VCI's serial number, at most once per
// 2 s; from them, whether an update is available.  A VCI with another serial
// number is asked about afresh (and entered into the cloud client's table of
// VCIs, which its downloads need).  Runs on the monitor's thread; the flag is
// read by the status page and written by the firmware page.
//
// The questions run beside the pass (BesideThePass) with a cloud client of
// their own, and a later pass takes their answers: the pass never waits for
// the web API, and the window's shared client, whose lock the firmware page's
// own questions take, is never held for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/core/MonitorProbe.h"
#include "app/core/VciModel.h"

namespace korvain::app {

class SharedCloud;

class FirmwareCheck : public MonitorProbe {
 public:
  static constexpr uint64_t kAskPeriodMs = 2000;

  // What the cloud said of one VCI's images: whether its web host resolved
  // (nothing else is asked when not), and the latest versions it named.
  struct Latest {
    bool internetOk = false;
    std::string main, wifi, wifiApp;
  };
  // The questions about `sn`'s `images`.  They run beside the pass and may
  // outlive the check: they hold what they use by value.  Empty: the cloud,
  // through a client of their own.
  using Ask = std::function<Latest(const std::string& sn, const FirmwarePackage& images)>;

  explicit FirmwareCheck(SharedCloud& cloud, uint64_t askPeriodMs = kAskPeriodMs,
                         Ask ask = nullptr);

  void poll(MonitorPass& pass) override;

  bool updateAvailable() const { return updateAvailable_.load(); }
  void setUpdateAvailable(bool available) { updateAvailable_ = available; }
  // The main image's latest version as the cloud named it; empty until then.
  std::string latestMainFirmware() const;
  // The cloud's three questions, as the check asks them by default.
  static Latest askCloud(const std::string& sn, const FirmwarePackage& images);

 private:
  struct Answer {
    std::string sn;  // the VCI asked about
    Latest latest;
  };
  void apply(MonitorPass& pass, const Latest& latest);

  SharedCloud& cloud_;
  const uint64_t askPeriodMs_;
  Ask ask_;
  std::atomic<bool> updateAvailable_{false};
  mutable std::mutex lock_;
  std::string latestMain_;
  std::string askedSn_;     // the VCI the answers belong to (monitor thread only)
  uint64_t lastAsked_ = 0;  // 0: not yet reached
  BesideThePass<Answer> step_;
};

}  // namespace korvain::app
