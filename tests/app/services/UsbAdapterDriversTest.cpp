// The USB driver steps read a fake sysfs: presence by hexadecimal ids, and
// the installer step that only tells what serves the VCI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempRoot.h"
#include "app/services/UsbAdapterDrivers.h"

namespace korvain::app {
namespace {

TEST(UsbAdapterDrivers, PresenceByHexadecimalIds) {
  test::TempRoot root;
  const std::string dev = root.path() + "/sys/bus/usb/devices/1-2";
  std::filesystem::create_directories(dev);
  std::ofstream(dev + "/idVendor") << "a5a5\n";
  std::ofstream(dev + "/idProduct") << "2560\n";
  UsbAdapterDrivers drivers(root.path() + "/sys");
  struct Case {
    const char* vendor;
    const char* product;
    bool present;
  };
  const Case cases[] = {
      {"A5A5", "2560", true}, {"a5a5", "2560", true},  {"A5A5", "2561", false},
      {"", "2560", false},    {"A5G5", "2560", false}, {"1A5A5", "2560", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drivers.isUsbDevicePresent(c.vendor, c.product), c.present)
        << c.vendor << ":" << c.product;
  EXPECT_FALSE(drivers.installW9Driver()) << "no installer to fail";
  drivers.installWin7LanDriver();  // nothing to install either
}

}  // namespace
}  // namespace korvain::app
