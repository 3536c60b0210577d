/*
 * Reports USB devices by reading sysfs under a root folder. List and NetworkDriver each walk the
 * sorted names in "bus/usb/devices", skipping those starting with ".", and treat an entry as a
 * device when its idVendor and idProduct files parse as hex. IsPresent rescans through List on
 * every call. NetworkDriver also matches the device's interface entries by name prefix and reads
 * their driver links.
 */
#include "platform/UsbDevices.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Settings.h"

namespace korvain::platform {

namespace {

// Reads a 4-digit hexadecimal id file ("a5a5\n"); false when unreadable.
bool ReadId(const std::string& path, uint16_t& out) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[16] = {};
  // At most 15 bytes are read, so buf[n] always lies inside the buffer and ends the text.
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(buf, &end, 16);
  // strtoul stops at the newline, so "a5a5\n" gives 0xa5a5; text with no digits, or above 0xffff,
  // fails.
  if (end == buf || v > 0xffff) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(d);
  // Sorting makes List's order, and which interface is met first, independent of readdir's order.
  std::sort(names.begin(), names.end());
  return names;
}

// Last component of the link `path` points to; empty when it is no link.
std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  // readlink does not end the text with a zero, so its length n is used instead.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return std::string();
  const std::string text(target, static_cast<size_t>(n));
  const size_t slash = text.rfind('/');
  // A target such as "../../../bus/usb/drivers/r8152" gives "r8152".
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

UsbDevices::UsbDevices(std::string sysfsRoot) : root_(std::move(sysfsRoot)) {}

std::string UsbDevices::DefaultSysfsRoot() { return Settings::Get("sysfs_root", "/sys"); }

std::vector<UsbDeviceId> UsbDevices::List() const {
  std::vector<UsbDeviceId> out;
  const std::string dir = root_ + "/bus/usb/devices";
  for (const auto& n : SortedEntries(dir)) {
    // USB interfaces ("1-1:1.0") and unreadable entries have no ids: skip
    // them and go on with the rest of the list.
    UsbDeviceId id;
    if (ReadId(dir + "/" + n + "/idVendor", id.vendor) &&
        ReadId(dir + "/" + n + "/idProduct", id.product))
      out.push_back(id);
  }
  return out;
}

bool UsbDevices::IsPresent(uint16_t vendor, uint16_t product) const {
  for (const auto& id : List())
    if (id.vendor == vendor && id.product == product) return true;
  return false;
}

std::string UsbDevices::NetworkDriver(uint16_t vendor, uint16_t product) const {
  const std::string dir = root_ + "/bus/usb/devices";
  const std::vector<std::string> names = SortedEntries(dir);
  for (const auto& device : names) {
    UsbDeviceId id;
    if (!ReadId(dir + "/" + device + "/idVendor", id.vendor) ||
        !ReadId(dir + "/" + device + "/idProduct", id.product) || id.vendor != vendor ||
        id.product != product)
      continue;
    std::string firstBound;
    for (const auto& entry : names) {
      // A starts-with test: for device "1-1", "1-1:1.0" matches but "1-10" does not.
      if (entry.rfind(device + ":", 0) != 0) continue;  // not one of its interfaces
      const std::string driver = LinkTarget(dir + "/" + entry + "/driver");
      if (driver.empty()) continue;
      // An interface with a "net" folder wins at once.
      if (::access((dir + "/" + entry + "/net").c_str(), F_OK) == 0) return driver;
      if (firstBound.empty()) firstBound = driver;
    }
    // When no interface is bound, the search goes on to any later device with the same ids.
    if (!firstBound.empty()) return firstBound;
  }
  return std::string();
}

}  // namespace korvain::platform
