/*
 * Reports which kernel driver serves each USB link to the VCI and answers presence queries,
 * reading sysfs through platform::UsbDevices under the root fixed at construction. Every method
 * builds a fresh UsbDevices view, so no presence or driver is remembered between calls. describe
 * gives the common log text: the ids, whether the device is present and the driver bound to it.
 */
#include "app/services/UsbAdapterDrivers.h"

#include "app/core/Logging.h"
#include "platform/UsbDevices.h"
#include "wire/ProgramNames.h"

namespace korvain::app {

namespace {

constexpr uint16_t kRealtekVendor = 0x0bda;
constexpr uint16_t kRealtekProduct = 0x8152;

bool ParseId(const QString& text, uint16_t& id) {
  // Four hexadecimal digits at most keep the value within 16 bits, so the cast below never
  // truncates; "A5A5" gives 0xa5a5.
  if (text.isEmpty() || text.size() > 4) return false;
  bool ok = false;
  const uint value = text.toUInt(&ok, 16);
  if (!ok) return false;
  id = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

UsbAdapterDrivers::UsbAdapterDrivers(std::string sysfsRoot)
    : sysfsRoot_(sysfsRoot.empty() ? platform::UsbDevices::DefaultSysfsRoot()
                                   : std::move(sysfsRoot)) {}

QString UsbAdapterDrivers::describe(uint16_t vendor, uint16_t product) const {
  const platform::UsbDevices devices(sysfsRoot_);
  // Each id is padded to four lowercase hexadecimal digits: vendor 0x0bda and product 0x8152 give
  // "0bda:8152".
  const QString ids = QStringLiteral("%1:%2")
                          .arg(vendor, 4, 16, QLatin1Char('0'))
                          .arg(product, 4, 16, QLatin1Char('0'));
  if (!devices.IsPresent(vendor, product)) return ids + QStringLiteral(" absent");
  const std::string driver = devices.NetworkDriver(vendor, product);
  return ids + (driver.empty() ? QStringLiteral(" present, no driver bound")
                               : QStringLiteral(" present, served by the kernel's ") +
                                     QString::fromStdString(driver));
}

bool UsbAdapterDrivers::installW9Driver() {
  qCInfo(lcFirmware).noquote()
      << "VCI USB driver: the Windows installers have no Linux counterpart (the kernel's"
         " cdc_ether or rndis_host serves the VCI); VCI"
      << describe(wire::kVciUsbVendor, wire::kVciUsbProduct);
  // No installer was started, so none can have failed.
  return false;
}

bool UsbAdapterDrivers::isUsbDevicePresent(const QString& vendor, const QString& product) const {
  uint16_t v = 0, p = 0;
  return ParseId(vendor, v) && ParseId(product, p) &&
         platform::UsbDevices(sysfsRoot_).IsPresent(v, p);
}

void UsbAdapterDrivers::installWin7LanDriver() {
  const platform::UsbDevices devices(sysfsRoot_);
  // An absent adapter is not logged at all, while installW9Driver also logs an absent VCI.
  if (!devices.IsPresent(kRealtekVendor, kRealtekProduct)) return;
  qCInfo(lcFirmware).noquote()
      << "Realtek USB Ethernet: no driver to install (the kernel's r8152 serves it); adapter"
      << describe(kRealtekVendor, kRealtekProduct);
}

}  // namespace korvain::app
