// The main window's fixed-size copy of the attached VCI, and the reader that
// refreshes it from the discovery service's description area.
//
// The description text is parsed by wire's one parser (the same the service
// writes with and the J2534 library reads with).  Values longer than their
// field are cut to the field's width less one character, so every field
// stays NUL-terminated.  The text is logged only with its "key" value hidden.
#pragma once

#include <QVariantMap>
#include <cstdint>
#include <string>

namespace korvain::app {

class AppShared;
class DeviceTypeState;

struct VciRecord {
  char SN[20];
  char testIP[16];
  char vciIP[16];
  char softVer[128];
  char FirmwareVersion[128];
  char portNumber[16];
  char key[16];
  uint32_t status;
  uint32_t vbatt;  // millivolts
  char DllVersion[128];
  int32_t connCode;  // 0 USB, 1 RJ45, 2 WIFI, 3 ROUTE, -1 other or missing, 255 never read

  // Empty texts, status and vbatt 0, connCode 255.
  VciRecord();
  // Empty texts, status and vbatt 0, connCode -1.
  void clear();
};

// The connection code of a "connType" value (exact, case-sensitive).
int32_t connCodeOf(const std::string& connType);

// The value of one line of a description text; `key` may carry the line's
// separator ("SN = ") or not ("SN").  Empty when the key is absent.
std::string parseVciField(const std::string& text, const std::string& key);

// The description's lines as the event bus takes them: key -> trimmed value
// text, for every key present.
QVariantMap descriptionMap(const std::string& text);

// The text as it may be logged: every "key" value replaced by "***".
std::string descriptionForLog(const std::string& text);

// Fills the record from a description text; false (record cleared) for an
// empty text.  Editions of type 12 and 13 get their version defaults and
// status 1.  With `typeState`, the device type found is stored there.
bool fillVciRecord(const std::string& text, VciRecord& record,
                   DeviceTypeState* typeState = nullptr);

// Copies the description area (all zeros when it is missing), hands its map
// to `bus` (on every call, also for an empty area) and fills the record.
// True when the area held a description.
bool readVciShareMemory(VciRecord& record, AppShared& bus, DeviceTypeState* typeState = nullptr);

// The same without the event bus: a fresh look at the description area for
// a page or job that only needs the record.
bool readVciShareMemory(VciRecord& record);

}  // namespace korvain::app
