// The loopback adapter of remote diagnosis: a bridge link without ports,
// named "korvainqNNNN" after its device number, whose alias is the display
// name "korvain quorvex" and which carries 169.254.100.1 upward (/16, with
// broadcast).  The device number of the newest installation is kept in
// "loopback.ini" beside the tool.
#pragma once

#include <cstdio>
#include <string>

#include "wire/ProgramNames.h"

namespace korvain::platform {
class Netlink;
}

namespace korvain::adapter {

constexpr const char* kAdapterName = wire::kAdapterDescription;
constexpr const char* kLinkKind = "bridge";
constexpr const char* kRecordFile = "loopback.ini";
constexpr const char* kRegistryKey = "SOFTWARE\\Mirelda";
constexpr const char* kRegistryValue = "LoopbackAdapter";
constexpr int kDefaultAdapterCount = 5;
// 169.254.100.(adapterCount - 1) must stay a host address.
constexpr int kMaxAdapterCount = 255;
constexpr int kMaxDeviceNumber = 9999;

class LoopbackAdapter {
 public:
  // `recordDir`: folder of "loopback.ini" (the tool's own folder).
  explicit LoopbackAdapter(std::string recordDir);

  // Link name of a device number ("korvainq0003"); empty outside 0..9999.
  static std::string LinkName(int deviceNumber);
  // Address i of the adapter, 169.254.100.i.
  static std::string Address(int i);

  // Creates, names and addresses a new adapter and records its number in
  // loopback.ini; false when any of it failed (what was made stays).  The
  // record is written in its folder as the guard's walk reaches it
  // (PathGuard.h), replaced whole by name in the folder's descriptor: a
  // folder another user could change is refused, and the record not written.
  // Problems are described on `err`.
  bool InstallAdapter(int adapterCount, FILE* err);
  // Removes the adapter recorded in loopback.ini, when it is ours; prints
  // one line per device handled on `out`.  The record is read in its folder
  // as the guard's walk reaches it, non-blocking and never through a link,
  // and counts only as a regular file of root's or the caller's that nobody
  // else can write: a FIFO or another user's file there is refused at once.
  // False when the record is refused or names no device, or names ours and
  // it could not be removed.
  bool UninstallAdapter(FILE* out, FILE* err);
  // Sets every adapter of ours up or down.  True when each of them is so
  // now; switching on also needs one to be there (with none, nothing is
  // down).  Problems are described on `err`.
  bool SetEnabled(bool up, FILE* err);

  std::string RecordPath() const { return recordDir_ + "/" + kRecordFile; }

  // The device path "\Device\{GUID}" into the value "LoopbackAdapter" of
  // "SOFTWARE\Mirelda" (local machine); false when the key does not exist
  // (it is never created) or the value cannot be set.
  static bool SaveAdapterDevicePath(const std::string& path);

 private:
  // Steps of InstallAdapter.
  // A new device under the lowest free device number; its number, -1 when
  // none could be made.
  int CreateRootDevice(platform::Netlink& nl, FILE* err);
  // Display name and device path of the device with that number.
  bool NameAdapter(platform::Netlink& nl, int deviceNumber, FILE* err);
  // 169.254.100.1 to .(adapterCount - 1), then off and on again; false
  // when an address was not set or the adapter did not come up.
  bool AssignAdapterAddresses(platform::Netlink& nl, int deviceNumber, int adapterCount, FILE* err);

  std::string recordDir_;
};

}  // namespace korvain::adapter
