/*
 * Turns the service's text description of the current VCI into the fixed-width VciRecord.
 * ReadDescriptionText copies the shared area, parseVciField picks one line's value, and
 * fillVciRecord fills each field and sets the device type. The bus overload of readVciShareMemory
 * also logs the text with the key value masked and hands a key-to-value map to the bus.
 */
#include "app/core/VciRecord.h"

#include <QDebug>
#include <cstring>

#include "app/core/AppShared.h"
#include "app/core/Logging.h"
#include "app/core/VciModel.h"
#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace korvain::app {

namespace {

// Copies `value` into a fixed field, cut to the field's width less one, and
// zero-fills the rest.
template <size_t N>
void CopyField(char (&field)[N], const std::string& value) {
  // Example: N = 8 and "ABCDEFGHIJ" copies 7 characters and one zero, so the field always ends in
  // a zero byte.
  const size_t n = value.size() < N - 1 ? value.size() : N - 1;
  std::memcpy(field, value.data(), n);
  std::memset(field + n, 0, N - n);
}

// A number line as the record reads it: the value cut to a 32-byte text,
// then its leading decimal digits.
uint32_t NumberField(const std::string& text, const char* key) {
  std::string value = parseVciField(text, key);
  // Cut to 31 characters before ReadDecimal reads its digits.
  if (value.size() > 31) value.resize(31);
  return wire::ReadDecimal(value);
}

}  // namespace

VciRecord::VciRecord() {
  clear();
  // A fresh record carries connCode 255, while a cleared one carries -1.
  connCode = 255;
}

void VciRecord::clear() {
  std::memset(SN, 0, sizeof(SN));
  std::memset(testIP, 0, sizeof(testIP));
  std::memset(vciIP, 0, sizeof(vciIP));
  std::memset(softVer, 0, sizeof(softVer));
  std::memset(FirmwareVersion, 0, sizeof(FirmwareVersion));
  std::memset(portNumber, 0, sizeof(portNumber));
  std::memset(key, 0, sizeof(key));
  std::memset(DllVersion, 0, sizeof(DllVersion));
  status = 0;
  vbatt = 0;
  connCode = -1;
}

int32_t connCodeOf(const std::string& connType) {
  if (connType == wire::kConnUsb) return 0;
  if (connType == wire::kConnRj45) return 1;
  if (connType == wire::kConnWifi) return 2;
  if (connType == wire::kConnRoute) return 3;
  return -1;
}

std::string parseVciField(const std::string& text, const std::string& key) {
  std::string bare = key;
  static const std::string kSeparator = " = ";
  // A key of exactly " = " is kept as is; only a longer key loses its trailing separator, so "SN =
  // " and "SN" look up the same line.
  if (bare.size() > kSeparator.size() &&
      bare.compare(bare.size() - kSeparator.size(), kSeparator.size(), kSeparator) == 0)
    bare.resize(bare.size() - kSeparator.size());
  // A missing line reads as an empty value.
  return wire::DescriptionValue(text, bare).value_or(std::string());
}

QVariantMap descriptionMap(const std::string& text) {
  QVariantMap map;
  for (const char* key : wire::kDescriptionKeys) {
    const auto value = wire::DescriptionValue(text, key);
    // Only keys present in the text enter the map, with values trimmed.
    if (value) map.insert(QString::fromUtf8(key), QString::fromStdString(*value).trimmed());
  }
  return map;
}

std::string descriptionForLog(const std::string& text) {
  std::string out = text;
  const std::string pattern = std::string(wire::kKeyKey) + " = ";
  // Each "<key> = " value up to the next CRLF, or to the end, becomes "***". Example: "key =
  // abc\r\n" becomes "key = ***\r\n". Searching from at + 1 goes on past the replaced value.
  for (size_t at = out.find(pattern); at != std::string::npos; at = out.find(pattern, at + 1)) {
    const size_t start = at + pattern.size();
    const size_t end = out.find("\r\n", start);
    out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
  }
  return out;
}

bool fillVciRecord(const std::string& text, VciRecord& record, DeviceTypeState* typeState) {
  // An empty description, as when the area is missing, clears the whole record.
  if (text.empty()) {
    record.clear();
    return false;
  }
  CopyField(record.SN, parseVciField(text, "SN = "));
  CopyField(record.testIP, parseVciField(text, "testIP = "));
  CopyField(record.vciIP, parseVciField(text, "vciIP = "));
  CopyField(record.FirmwareVersion, parseVciField(text, "FirmwareVersion = "));
  CopyField(record.softVer, parseVciField(text, "softVer = "));
  record.vbatt = NumberField(text, "vbatt = ");
  CopyField(record.portNumber, parseVciField(text, "portNumber = "));
  CopyField(record.key, parseVciField(text, "key = "));
  CopyField(record.DllVersion, parseVciField(text, "DllVersion = "));
  record.status = NumberField(text, "status = ");
  std::string conn = parseVciField(text, "connType = ");
  if (conn.size() > 31) conn.resize(31);
  record.connCode = connCodeOf(conn);

  // With a type state, the shared type is updated as a side effect.
  const VciType type = typeState ? typeState->updateFromSn(record.SN) : deviceTypeOfSn(record.SN);
  const char* sys = nullptr;
  const char* app = nullptr;
  if (type == 12) {
    sys = "ICOM_SYS";
    app = "ICOM_APP";
  } else if (type == 13) {
    sys = "VAS6154_SYS";
    app = "VAS6154_APP";
  }
  // For types 12 and 13, missing version markers are filled with a fixed "V0.00.00" text and
  // status is forced to 1, whatever the description said.
  if (sys) {
    if (!std::strstr(record.softVer, sys))
      CopyField(record.softVer, std::string(sys) + " V0.00.00");
    if (!std::strstr(record.DllVersion, app))
      CopyField(record.DllVersion, std::string(app) + " V0.00.00");
    record.status = 1;
  }
  return true;
}

namespace {

// The description area's text; empty when the area is missing.
std::string ReadDescriptionText() {
  // Zero-filled, so a missing area leaves an empty text and the record is cleared.
  uint8_t buffer[wire::kAreaSize] = {};
  if (auto area = platform::SharedArea::Open(wire::kDescriptionAreaName, wire::kAreaSize,
                                             platform::SharedArea::Access::Read))
    std::memcpy(buffer, area->data(), wire::kAreaSize);
  // the last byte ends the text whatever the area holds
  return wire::DescriptionText(buffer, wire::kAreaSize - 1);
}

}  // namespace

bool readVciShareMemory(VciRecord& record) { return fillVciRecord(ReadDescriptionText(), record); }

bool readVciShareMemory(VciRecord& record, AppShared& bus, DeviceTypeState* typeState) {
  const std::string text = ReadDescriptionText();
  qCDebug(lcMonitor).noquote() << QString::fromStdString(descriptionForLog(text));
  // The bus gets the map before the record is filled, including when the text is empty.
  bus.refreshDevice(descriptionMap(text));
  return fillVciRecord(text, record, typeState);
}

}  // namespace korvain::app
