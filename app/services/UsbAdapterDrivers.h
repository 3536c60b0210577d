// The drivers of the USB links to the VCI.  The VCI reaches the PC over USB
// as a network adapter; on Linux the kernel's own drivers serve it (cdc_ether
// or rndis_host for the VCI's USB network function, r8152 for the Realtek USB
// Ethernet adapter), so the maker's Windows installers ("Driver.exe",
// "Driver64.exe", the driver-configuration tool "Rigsetter" and the Windows 7
// batch files that start it) have no counterpart here.  The start-up steps
// only log what serves each device.  Presence and drivers are read from sysfs
// (platform::UsbDevices, setting "sysfs_root").
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace korvain::app {

class UsbAdapterDrivers {
 public:
  explicit UsbAdapterDrivers(std::string sysfsRoot = std::string());

  // The VCI's own USB driver step: nothing to install; logs whether the VCI's
  // device (a5a5:2560) is present and which kernel driver serves it.  True
  // when starting an installer failed, which never happens here.
  bool installW9Driver();
  // Whether a USB device with these ids (hexadecimal, "A5A5", "2560") is
  // present; false for ids that are not 1 to 4 hexadecimal digits.
  bool isUsbDevicePresent(const QString& vendor, const QString& product) const;
  // The Realtek USB Ethernet adapter's driver step (a Windows 7 step): logs
  // which kernel driver serves a present adapter (0bda:8152).
  void installWin7LanDriver();

 private:
  QString describe(uint16_t vendor, uint16_t product) const;

  std::string sysfsRoot_;
};

}  // namespace korvain::app
