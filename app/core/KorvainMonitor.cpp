// The VCI monitor thread: about once a second it mirrors the service's
// description of the current VCI into the window's record, derives the
// battery text and colour, asks the cloud once for the VCI's latest firmware,
// keeps the VCI's remote code and the relay server's address at hand, and
// watches the workshop side's relay client.  It touches no widget: it
// publishes one complete set per pass and emits the window's signals.
#include <cstring>

#include "app/core/AppShared.h"
#include "app/core/Korvain.h"
#include "app/core/StringUtils.h"
#include "app/core/SystemUtils.h"
#include "app/core/VersionUtils.h"
#include "cloud/Cloudtalker.h"
#include "platform/SharedArea.h"
#include "platform/SysInfo.h"
#include "relay/common/RelayStatus.h"
#include "relay/linkrover/Linkrover.h"
#include "wifi-module/Airtuner.h"
#include "wire/Endpoints.h"
#include "wire/SharedAreas.h"

namespace {

constexpr int kSessionPage = 7;
constexpr int kRemotePage = 1;
constexpr uint64_t kThrottleMs = 2000;
constexpr int kRouteConn = 3;

// The battery as shown: "0V" red, else volts with two (truncated) decimals,
// green from 11 V on.
void BatteryText(uint32_t millivolts, QString& text, QColor& color) {
  if (millivolts == 0) {
    text = QStringLiteral("0V");
    color = QColor(255, 0, 0);
    return;
  }
  text = QString::asprintf("%u.%02uV", millivolts / 1000, (millivolts % 1000) / 10);
  color = millivolts / 1000 > 10 ? QColor(52, 199, 89) : QColor(255, 0, 0);
}

}  // namespace

bool Korvain::throttled(uint64_t& remembered) const {
  const uint64_t now = korvain::platform::MonotonicMs();
  if (now - remembered <= kThrottleMs) return true;
  remembered = now;
  return false;
}

void Korvain::publishSnapshot(const MonitorSnapshot& snapshot) {
  std::lock_guard<std::mutex> guard(snapshotLock);
  published = snapshot;
}

Korvain::MonitorSnapshot Korvain::snapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock);
  return published;
}

void Korvain::vciMonitorThread() {
  using namespace korvain;
  int lastPage = currentPage;
  MonitorSnapshot s = snapshot();
  const uint64_t start = platform::MonotonicMs();
  uint64_t cloudThrottle = start, sessionThrottle = start, relayThrottle = start,
           lanThrottle = start, internetThrottle = 0;
  (void)sessionThrottle;
  (void)lanThrottle;

  while (!monitorStop) {
    if (adDownloadStatus == 1) {
      adDownloadStatus = -1;
      emit SignalsUpdateAD();
    }
    {
      std::lock_guard<std::mutex> guard(monitorMutex);
      monitorWakeFlag = false;
    }
    bool changed = false;
    if (showWindowFlag && __atomic_load_n(showWindowFlag, __ATOMIC_ACQUIRE) != 0) changed = true;
    if (currentPage != lastPage) {
      lastPage = currentPage;
      changed = true;
    }

    const app::VciRecord old = s.record;
    app::readVciShareMemory(s.record, app::AppShared::instance(), &deviceType);
    const bool hasVci = s.record.SN[0] != '\0';

    // A VCI behind a router while the VCI's own USB network function is up:
    // the selection is cleared, so the USB VCI becomes current again.
    if (s.record.connCode == kRouteConn && isUsbLanAdapterUp()) {
      if (auto mailbox = platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                                    platform::SharedArea::Access::ReadWrite))
        wire::WriteSelection(mailbox->data(), std::string());
    }

    if (s.record.vbatt != old.vbatt || std::strcmp(s.record.SN, old.SN) != 0) {
      changed = true;
      BatteryText(s.record.vbatt, s.batteryText, s.batteryColor);
    }
    // Any other change of the VCI (its state, versions, connection) is shown
    // at once too, not only with the next change of voltage or serial number.
    if (std::memcmp(&s.record, &old, sizeof old) != 0) changed = true;

    if (hasVci) {
      if (vciAbsentNoted) {
        remoteKey = 0;
        publishSnapshot(s);
        emit SignalsUpdateThread();
        vciAbsentNoted = false;
      }
      emit SignalSetDisableRemoteStatus(false);
    } else {
      vciAbsentNoted = true;
      s.batteryText = QStringLiteral("0V");
      s.batteryColor = QColor(255, 0, 0);
      emit SignalSetDisableRemoteStatus(true);
    }

    const app::FirmwarePackage images =
        app::firmwareImageNames(s.record.SN, s.record.portNumber, s.record.FirmwareVersion);
    s.internetOk = Cloudtalker::InternetOk();
    // The status block's internet rule, checked here rather than on the GUI thread.
    if (!throttled(internetThrottle)) s.internetConnected = app::isInternetConnected();

    if (hasVci && latestMainFirmware.empty() && !throttled(cloudThrottle)) {
      s.internetOk = Cloudtalker::InternetOk();
      if (s.internetOk) {
        std::string main, wifi, wifiApp;
        {
          std::lock_guard<std::mutex> guard(cloudLock);
          cloud->AddVci(s.record.SN, "CN", s.record.key);
          cloud->keyGetValue(s.record.SN, images.mainFirmware, "versionNo", main);
          cloud->keyGetValue(s.record.SN, images.wifiFirmware, "versionNo", wifi);
          cloud->keyGetValue(s.record.SN, images.wifiApp, "versionNo", wifiApp);
        }
        if (!main.empty()) {
          changed = true;
          latestMainFirmware = main;
        }
        firmwareUpdateAvailable = app::isNewerVersion(s.record.FirmwareVersion, main) ||
                                  app::isNewerVersion(s.record.softVer, wifi) ||
                                  app::isNewerVersion(s.record.DllVersion, wifiApp);
      } else {
        firmwareUpdateAvailable = false;
      }
    }

    pollTechnicianSession(s, changed);
    monitorWorkshopSide(s, changed, relayThrottle);
    pollLanServer(s, changed);
    pollLanClient(s, changed);

    publishSnapshot(s);
    if (changed) emit SignalsUpdateThread();

    std::unique_lock<std::mutex> lock(monitorMutex);
    monitorWake.wait_for(lock, std::chrono::seconds(1),
                         [this] { return monitorWakeFlag || monitorStop.load(); });
  }
}

// The workshop side: the VCI's remote code, the relay server's address and
// the standing relay client that the relay keeper holds.
void Korvain::monitorWorkshopSide(MonitorSnapshot& s, bool& changed, uint64_t& relayThrottle) {
  using namespace korvain;
  namespace rover = relay::rover;
  const bool hasVci = s.record.SN[0] != '\0';
  std::shared_ptr<Linkrover> client;
  bool sessionHeld = false;
  {
    std::lock_guard<std::mutex> guard(sessionLock);
    client = deviceRelayClient;
    sessionHeld = remoteSession != nullptr;
  }

  if (s.record.connCode == kRouteConn || remoteDisabled) {
    if (client) {
      std::lock_guard<std::mutex> guard(sessionLock);
      deviceRelayClient.reset();
    }
  } else if (!sessionHeld && !sessionActive) {
    if (remoteKey == 0) {
      const std::string code = app::readIniValue(s.record.SN, "longTimeCode", L"longTimeCode.ini");
      if (!code.empty()) airtuner->SetRemoteKey(s.record.SN, s.record.vciIP, code);
      if (std::strcmp(s.record.testIP, wire::kVciAddressText) != 0) {
        std::string key;
        if (airtuner->GetRemoteKey(s.record.SN, s.record.vciIP, key) && !key.empty())
          remoteKey = key == "NotSupported" ? -1 : app::stringToInt(key, false);
      }
    }
    if (remoteKey == 0 && client) {
      std::lock_guard<std::mutex> guard(sessionLock);
      deviceRelayClient.reset();
      client.reset();
    }
    bool needAddress;
    {
      std::lock_guard<std::mutex> guard(sessionLock);
      needAddress = relayServerIp.empty();
    }
    if (needAddress) {
      const std::string address = relayServerLookup(&Linkrover_GetServerIp);
      if (!address.empty()) {
        std::lock_guard<std::mutex> guard(sessionLock);
        relayServerIp = address;
      }
    }
    if (s.internetOk && client && !throttled(relayThrottle)) {
      changed = true;
      pollWorkshopClient(s, client);
    }
  }

  // The VCI of the workshop client has gone.
  if (client && !hasVci) {
    remoteKey = 0;
    {
      std::lock_guard<std::mutex> guard(sessionLock);
      deviceRelayClient.reset();
    }
    int page7 = kSessionPage;
    if (currentPage.compare_exchange_strong(page7, kRemotePage)) emit SignalImmobileInterface(true);
  }
}

std::string Korvain::relayServerLookup(bool (*lookup)(char* address)) {
  // The library writes at most 19 characters and the NUL.
  char address[20] = {};
  if (!lookup(address)) return std::string();
  address[sizeof(address) - 1] = '\0';
  return address;
}

// One poll of the workshop side's relay client: a technician's PC connected
// through the relay starts the session page here; any status but waiting
// ends it.
void Korvain::pollWorkshopClient(MonitorSnapshot& s, const std::shared_ptr<Linkrover>& client) {
  namespace rover = korvain::relay::rover;
  int8_t status = 0;
  // The library fills at most 32 bytes of each; larger buffers cost nothing.
  char user[64] = {};
  char address[64] = {};
  client->GetConnectionStatus(&status, user, address);
  deviceClientStatus = static_cast<uint8_t>(status);
  int page7 = kSessionPage;
  if (status == rover::SER_SOCKET_STATUS_NO_ERR || status == rover::SER_SOCKET_STATUS_CTRL_CONN) {
    if (currentPage != kSessionPage) {
      currentPage = kSessionPage;
      sessionStartMs = QDateTime::currentMSecsSinceEpoch();
      emit SignalImmobileInterface(false);
    }
    s.delayC = client->GetPing();
    s.trafficC = client->GetClientReadLength();
    s.trafficB = client->GetClientSendLength();
    return;
  }
  bool lanClient;
  {
    std::lock_guard<std::mutex> guard(sessionLock);
    lanClient = p2pClient != nullptr;
  }
  if (status == rover::SER_SOCKET_STATUS_WAIT_CTRL_CONN && lanClient) return;
  if (currentPage.compare_exchange_strong(page7, kRemotePage)) {
    {
      std::lock_guard<std::mutex> guard(sessionLock);
      deviceRelayClient.reset();
    }
    emit SignalImmobileInterface(true);
  }
}
