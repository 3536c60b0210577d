#include "app/core/StartupWatcherState.h"

#include "app/core/Logging.h"
#include "platform/IniFile.h"

namespace korvain::app {

namespace {
constexpr const char* kSnKey = "SN";
}

bool StartupWatcherState::usbLanAdapterUp(const std::vector<platform::NetworkAdapter>& adapters,
                                          std::string& mac) {
  for (const platform::NetworkAdapter& a : adapters) {
    if (a.description.find(kUsbLanDescription) == std::string::npos) continue;
    mac = a.hardwareAddress;
    if (a.firstAddress.find("169.254") != std::string::npos) return true;
  }
  return false;
}

WatcherPass StartupWatcherState::pass(bool up, const std::string& mac, const std::string& sn,
                                      const QString& battery) {
  WatcherPass p;
  // An empty battery text is no reading at all: the monitor has published
  // nothing yet.  Nothing is decided on it (neither "no voltage" nor a
  // voltage); the next pass looks again soon.
  if (battery.isEmpty()) {
    p.next = WatcherPass::Next::After50ms;
    return p;
  }
  if (up) {
    // An adapter without a readable address has no section of its own.
    storedSn_ = mac.empty() ? std::string()
                            : platform::IniFile::GetString(iniPath_, mac, kSnKey, std::string());
    if (storedSn_.empty()) {
      if (!sn.empty()) {
        learned_ = true;
        if (mac.empty()) {
          // no section to keep it in
        } else if (platform::IniFile::WriteString(iniPath_, mac, kSnKey, sn)) {
          qCInfo(lcVciTools).noquote() << "VCI" << QString::fromStdString(sn)
                                       << "remembered for adapter" << QString::fromStdString(mac);
        } else {
          qCWarning(lcVciTools).noquote()
              << "cannot remember VCI" << QString::fromStdString(sn) << "for adapter"
              << QString::fromStdString(mac) << "in"
              << (iniPath_.empty() ? QStringLiteral("(no folder of the user's own)")
                                   : QString::fromStdString(iniPath_));
        }
      }
      p.next = WatcherPass::Next::After2s;
      return p;
    }
  }

  if (adapterSeen_ && !up) {  // the adapter has gone
    adapterSeen_ = powerSeen_ = learned_ = initTipStarted_ = false;
    powerTipAllowed_ = true;
    p.stopInitTip = true;
    p.stopPowerTip = true;
    p.next = WatcherPass::Next::After500ms;
    return p;
  }

  if (learned_) adapterSeen_ = true;

  if (!powerSeen_ && up && !learned_) {
    adapterSeen_ = true;
    if (battery != QLatin1String("0V")) {  // the VCI reports a voltage
      powerSeen_ = true;
      p.stopPowerTip = true;
      p.stopInitTip = true;
      p.next = WatcherPass::Next::Now;
      return p;
    }
    if (storedSn_.find("W9CC") != std::string::npos) {
      p.toast = WatcherPass::Toast::Always;
    } else if (storedSn_.find("W9DC") != std::string::npos) {
      if (powerTipAllowed_) {
        p.startPowerTip = true;
        powerTipAllowed_ = false;
      }
      if (!initTipStarted_) {
        p.startInitTip = true;
        initTipStarted_ = true;
      }
      p.toast = WatcherPass::Toast::WhileInitTipRuns;
    }
    p.next = WatcherPass::Next::After50ms;
    return p;
  }

  p.next = WatcherPass::Next::WhenWoken;
  return p;
}

}  // namespace korvain::app
