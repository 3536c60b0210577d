// The description of the current VCI, as the discovery service publishes it
// in the description area (SharedAreas.h) and as relay libraries pass it on:
// eleven lines "key = value\r\n" in the order of kDescriptionKeys, vbatt
// (millivolts) and status as unsigned decimals, connType one of the
// connection types below.  The text is NUL-terminated within the area.
//
// FormatDescription is the only writer of this text and DescriptionValue /
// ParseDescription the only readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvain::wire {

constexpr const char* kKeySN = "SN";
constexpr const char* kKeyTestIP = "testIP";
constexpr const char* kKeyVciIP = "vciIP";
constexpr const char* kKeyFirmwareVersion = "FirmwareVersion";
constexpr const char* kKeySoftVer = "softVer";
constexpr const char* kKeyVbatt = "vbatt";
constexpr const char* kKeyPortNumber = "portNumber";
constexpr const char* kKeyKey = "key";
constexpr const char* kKeyDllVersion = "DllVersion";
constexpr const char* kKeyStatus = "status";
constexpr const char* kKeyConnType = "connType";
constexpr const char* const kDescriptionKeys[] = {
    kKeySN,         kKeyTestIP, kKeyVciIP,      kKeyFirmwareVersion, kKeySoftVer, kKeyVbatt,
    kKeyPortNumber, kKeyKey,    kKeyDllVersion, kKeyStatus,          kKeyConnType};

// Connection types of the "connType" line.
constexpr const char* kConnUsb = "USB";
constexpr const char* kConnRj45 = "RJ45";
constexpr const char* kConnWifi = "WIFI";
constexpr const char* kConnRoute = "ROUTE";
constexpr const char* kConnNone = "NONE";

struct VciDescription {
  std::string SN;
  std::string testIP;
  std::string vciIP;
  std::string FirmwareVersion;
  std::string softVer;
  uint32_t vbatt = 0;
  std::string portNumber;
  std::string key;
  std::string DllVersion;
  uint32_t status = 0;
  std::string connType;
};

// `text` without its control characters (below 0x20, and 0x7F).  Values from
// a peer lose them before they are stored, and the writer drops them again,
// so no value can add a line to the description.
std::string WithoutControlCharacters(std::string_view text);

// The eleven lines, in order (values without control characters).
std::string FormatDescription(const VciDescription& d);

// The text of an area or buffer: its bytes up to the first NUL, at most `size`.
std::string DescriptionText(const uint8_t* bytes, size_t size);

// The value of the line `key`: the text after the first "key = " that starts
// a line (never one inside another line's value) up to the next CR LF, or to
// the end of the text.  With `bareEquals`, "key=" is looked
// for when "key = " is absent.  nullopt when the key is absent.
std::optional<std::string> DescriptionValue(std::string_view text, std::string_view key,
                                            bool bareEquals = false);

// Every line of the description; a missing key gives an empty text, or 0 for
// vbatt and status.
VciDescription ParseDescription(std::string_view text);

// Unsigned decimal as the description's numbers are read: leading blanks
// skipped, digits up to the first non-digit, 0 when no digit comes first,
// saturating at the largest u32.
uint32_t ReadDecimal(std::string_view text);

}  // namespace korvain::wire
