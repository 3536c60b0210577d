/*
 * Runs each VCI tool as one WiFi-module call on the background runner and turns its result into a
 * toast. start reads the current VCI address from the host's snapshot, returns false when it is
 * empty, and hands the runner a task holding its own copies of the client and address. The done
 * callback logs and passes the delivered flag on. A delivered reboot also leaves a pending message
 * with the status page, keyed by that VCI's serial number.
 */
#include "app/window/VciTools.h"

#include "app/core/BackgroundRunner.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/window/StatusPage.h"
#include "wifi-module/Airtuner.h"

namespace korvain::app {

VciTools::VciTools(PageHost& host, std::shared_ptr<Airtuner> airtuner, StatusPage& status)
    : host_(host), airtuner_(std::move(airtuner)), status_(status) {}

bool VciTools::start(const char* what, Call call, std::function<void(bool)> done) {
  const std::string address = host_.snapshot().record.vciIP;
  if (address.empty()) return false;
  // The task's own shared_ptr keeps the client alive while the call runs on the runner.
  std::shared_ptr<Airtuner> client = airtuner_;
  qCInfo(lcVciTools).noquote() << what << QString::fromStdString(address);
  return host_.runner().run<bool>(
      this, [client, address, call] { return call(*client, address); },
      [what, done](bool delivered) {
        qCInfo(lcVciTools) << what << (delivered ? "delivered" : "failed");
        done(delivered);
      });
}

void VciTools::toastResult(bool delivered) {
  host_.toast(delivered ? QObject::tr("Execute successfully") : QObject::tr("Execution failed"));
}

bool VciTools::reboot() {
  // The serial number is read at click time, so the pending message names the rebooted VCI even if
  // another is current when the answer arrives.
  const std::string sn = host_.snapshot().record.SN;
  return start(
      "reboot", [](Airtuner& a, const std::string& ip) { return a.RebootVci(ip.c_str()); },
      [this, sn](bool delivered) {
        // A failed reboot leaves no pending message.
        if (!delivered) {
          host_.toast(QObject::tr("Execution failed"));
          return;
        }
        host_.toast(QObject::tr("Rebooting,please wait..."), kRebootToastMs);
        // Shown once, when this VCI is back and the reboot button usable again.
        status_.setPendingRebootMessage(QObject::tr("Execute successfully"), sn);
      });
}

bool VciTools::buzz() {
  return start(
      "buzz", [](Airtuner& a, const std::string& ip) { return a.RequestBuzz(ip.c_str()); },
      [this](bool delivered) { toastResult(delivered); });
}

bool VciTools::release() {
  return start(
      "release", [](Airtuner& a, const std::string& ip) { return a.Contact_occupancy(ip.c_str()); },
      [this](bool delivered) { toastResult(delivered); });
}

}  // namespace korvain::app
