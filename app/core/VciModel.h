// The VCI model table and the device types derived from a serial number.
//
// Both read two pieces of the serial number: characters 0 to 3 (hardware
// code, "W9CC") and 8 to 10 (variant code, "401"); comparisons are exact and
// case-sensitive.  One fixed serial number (the setting "DaskSerialNumber",
// a W9CC/401 serial, so of type 3) is named and pictured as a W9DASK.
#pragma once

#include <QImage>
#include <QString>
#include <array>
#include <atomic>
#include <string>

namespace korvain::app {

// The type names under which the cloud knows a model's three firmware
// images; an empty text means the model has no such image.
struct FirmwarePackage {
  std::string wifiFirmware;
  std::string wifiApp;
  std::string mainFirmware;

  // Package of a boot-loader VCI by its 4-character hardware code ("W9AC",
  // "W9YX", "W9CC", "W9DC", "W9EC"); three empty texts for any other.
  static FirmwarePackage forModelCode(const QString& code);
  bool operator==(const FirmwarePackage& o) const {
    return wifiFirmware == o.wifiFirmware && wifiApp == o.wifiApp && mainFirmware == o.mainFirmware;
  }
};

// One row of the model table.
struct VciModel {
  QString hwCode;
  QString variant;
  QString name;
  QString imagePath;
  FirmwarePackage package;

  // First row whose hardware and variant codes match the serial number;
  // DefaultVciModel when none does.  The fixed serial number gets the name
  // and picture of the W9CC/40B row.
  static VciModel findBySn(const QString& sn);
};

constexpr size_t kVciModelRows = 27;
// The model table, in look-up order.
const std::array<VciModel, kVciModelRows>& VciModelTable();
// What a failed look-up gives: empty texts, the default picture.
const VciModel& DefaultVciModel();

// The device type: 1 to 28 by (hardware code, variant code), 0 when no pair
// matches.
using VciType = int;

// The fixed serial number shown as a W9DASK (setting "DaskSerialNumber").
std::string daskSerialNumber();

// Type of a serial number; 0 also for a null text or one shorter than 11
// characters.
VciType deviceTypeOfSn(const char* sn);

// Display name by type ("--" for 0, 22 to 26 and 28; empty for 21); the
// fixed serial number gives "W9DASK".
QString deviceTypeName(const char* sn);
// Resource path of the picture for the serial number's type.
QString deviceTypeImagePath(const char* sn);

// The words that go on a VCI's picture, in the language in force (catalogue
// context "QObject"): "connected" on the label plate of the two pictures of
// a connected W9738K or W9LOYV; "not connected" on the plate and "no VCI"
// below the VCI on the picture of no VCI (also that of a VCI of no known
// type).  Empty for every other picture.  The art carries no words of its
// own where these go.
struct VciPictureTexts {
  QString plate;
  QString caption;
};
VciPictureTexts deviceTypePictureTexts(const char* sn);
// The picture itself, loaded from the compiled-in resources, with its words
// drawn on it; a null image when the art cannot be loaded.
QImage deviceTypeImages(const char* sn);

// The three firmware image names of a VCI.  A VCI in its boot loader
// (`firmwareVersion` contains "boot") is named by its hardware code
// (`hwCode`, the description's portNumber) through forModelCode; otherwise by
// the type of `sn`.  Empty names when nothing matches.
FirmwarePackage firmwareImageNames(const char* sn, const char* hwCode,
                                   const std::string& firmwareVersion);

// The main window's device type, written by the VCI monitor and by the
// firmware page's worker and read by the GUI thread: atomic.
class DeviceTypeState {
 public:
  // The type of `sn`, stored as the current type; a null serial or one
  // shorter than 11 characters gives 0 and leaves the stored type as it was.
  VciType updateFromSn(const char* sn);
  VciType get() const { return type_.load(std::memory_order_relaxed); }
  void set(VciType type) { type_.store(type, std::memory_order_relaxed); }

 private:
  std::atomic<int> type_{0};
};

}  // namespace korvain::app
