// Presence of USB devices, read from sysfs.
//
// Every folder "<sysfs root>/bus/usb/devices/*" with readable "idVendor" and
// "idProduct" files is a present device; its interfaces are the folders
// "<device>:<config>.<interface>" beside it, each with a "driver" link to the
// kernel driver bound to it and, for a network function, a "net" folder.
// The root is "/sys" unless the setting "sysfs_root" names another folder,
// which is how tests fake devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvain::platform {

struct UsbDeviceId {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

class UsbDevices {
 public:
  explicit UsbDevices(std::string sysfsRoot = DefaultSysfsRoot());

  static std::string DefaultSysfsRoot();

  std::vector<UsbDeviceId> List() const;
  bool IsPresent(uint16_t vendor, uint16_t product) const;
  // Name of the kernel driver bound to a network interface of a present
  // device ("cdc_ether", "r8152", ...): the first interface with a "net"
  // folder, else the first bound one.  Empty when the device is absent or
  // no driver is bound.
  std::string NetworkDriver(uint16_t vendor, uint16_t product) const;

 private:
  std::string root_;
};

}  // namespace korvain::platform
