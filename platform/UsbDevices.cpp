#include "platform/UsbDevices.h"

#include <dirent.h>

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
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(buf, &end, 16);
  if (end == buf || v > 0xffff) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

UsbDevices::UsbDevices(std::string sysfsRoot) : root_(std::move(sysfsRoot)) {}

std::string UsbDevices::DefaultSysfsRoot() { return Settings::Get("sysfs_root", "/sys"); }

std::vector<UsbDeviceId> UsbDevices::List() const {
  std::vector<UsbDeviceId> out;
  const std::string dir = root_ + "/bus/usb/devices";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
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

}  // namespace korvain::platform
