// The VCI monitor's question to the cloud: the latest versions of the
// attached VCI's three firmware images, asked until the cloud has once named
// the main image's version for that VCI's serial number, at most once per
// 2 s; from them, whether an update is available.  A VCI with another serial
// number is asked about afresh (and entered into the cloud client's table of
// VCIs, which its downloads need).  Runs on the monitor's thread; the flag is
// read by the status page and written by the firmware page.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/core/MonitorProbe.h"

namespace korvain::app {

class SharedCloud;

class FirmwareCheck : public MonitorProbe {
 public:
  static constexpr uint64_t kAskPeriodMs = 2000;

  explicit FirmwareCheck(SharedCloud& cloud, uint64_t askPeriodMs = kAskPeriodMs)
      : cloud_(cloud), askPeriodMs_(askPeriodMs) {}

  void poll(MonitorPass& pass) override;

  bool updateAvailable() const { return updateAvailable_.load(); }
  void setUpdateAvailable(bool available) { updateAvailable_ = available; }
  // The main image's latest version as the cloud named it; empty until then.
  std::string latestMainFirmware() const;

 private:
  SharedCloud& cloud_;
  const uint64_t askPeriodMs_;
  std::atomic<bool> updateAvailable_{false};
  mutable std::mutex lock_;
  std::string latestMain_;
  std::string askedSn_;     // the VCI the answers belong to (monitor thread only)
  uint64_t lastAsked_ = 0;  // 0: not yet reached
};

}  // namespace korvain::app
