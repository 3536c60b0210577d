// The VCI monitor's question to the cloud: the latest versions of the
// attached VCI's three firmware images, asked until the cloud has once named
// the main image's version, at most once per 2 s; from them, whether an
// update is available.  Runs on the monitor's thread; the flag is read by the
// status page.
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
  explicit FirmwareCheck(SharedCloud& cloud) : cloud_(cloud) {}

  void poll(MonitorPass& pass) override;

  bool updateAvailable() const { return updateAvailable_.load(); }
  void setUpdateAvailable(bool available) { updateAvailable_ = available; }
  // The main image's latest version as the cloud named it; empty until then.
  std::string latestMainFirmware() const;

 private:
  SharedCloud& cloud_;
  std::atomic<bool> updateAvailable_{false};
  mutable std::mutex lock_;
  std::string latestMain_;
  uint64_t lastAsked_ = 0;  // 0: not yet reached
};

}  // namespace korvain::app
