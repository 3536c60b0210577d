// What Airtuner makes of the WiFi module's answers, and which texts it lets
// through to the module.  Pure functions over bytes and text, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wifi-module/Airtuner.h"

namespace korvain::wifi {

// The longest network name the module's records hold, and the longest key,
// pass phrase or remote key Airtuner sends.
constexpr size_t kMaxNetworkName = 32;
constexpr size_t kMaxKeyText = 64;

// The most access points get_ap_list returns; further groups of the answer
// are not read.
constexpr size_t kMaxAccessPoints = 1000;
// The largest reply frame Airtuner takes from the module (head included);
// a reply that announces more fails its operation at once.
constexpr uint32_t kMaxReplyFrame = 256 * 1024;

// The characters the connect command line refuses in a network name or key,
// besides control characters.  Blanks and apostrophes are sent as typed.
constexpr const char kConnectRefused[] = "\"\\;&|$`<>()";

// A reply payload as text: up to its first NUL, or the whole payload.
std::string ReplyText(const std::vector<uint8_t>& payload);

// Copies `text` into a NUL-padded field of `width` bytes, cut to width - 1
// characters so that the field always ends with a NUL.
void CopyField(char* field, size_t width, const std::string& text);

// The access-point list: groups of nine lines; a final group is taken when it
// has its nine lines (its last "\n" may be missing); a shorter final group is
// incomplete and left out.  Groups whose network name is " ", or equal to one
// already taken, are left out; at most kMaxAccessPoints records.  One pass
// over the text.
std::vector<survey_table> ParseApList(const std::string& text);

// The client information: the first six lines fill the record in order;
// missing lines leave their fields zero.
apclient_info ParseApInfo(const std::string& text);

// True when the text begins with "connected" ("disconnected" does not).
bool ClientConnected(const std::string& text);

// Name and pass phrase of the VCI's own WiFi ("name,password") from the
// payload's two NUL-terminated texts; empty for a payload of 0 or 1 byte.
std::string WifiInfoText(const std::vector<uint8_t>& payload);

// The characters Set_Wifi_Info refuses in the VCI's own WiFi name, besides
// control characters: the comma separates name and pass phrase in its answer.
constexpr const char kWifiNameRefused[] = ",";

// The position of the first character of `text` that may not be sent: a
// control character (below 0x20, or 0x7F; NUL included) or one of `refused`;
// std::string::npos when there is none.
size_t FirstRefusedCharacter(const std::string& text, const char* refused = "");

// Why `text` may not be sent: longer than `maxLength` bytes, or a character
// that FirstRefusedCharacter finds.  Empty when it may; otherwise the reason,
// for instance "holds the character ';'".
std::string TextFault(const std::string& text, size_t maxLength, const char* refused = "");

// Why a network name or key cannot go into the connect command line: empty,
// or a TextFault with kConnectRefused.  Empty when it can.
std::string ConnectNameFault(const std::string& name);
std::string ConnectKeyFault(const std::string& key);

// "api connect_to_ap NAME KEY", or empty when the name or the key is refused.
std::string ConnectText(const std::string& name, const std::string& key);

// Why Set_Wifi_Info refuses the VCI's own WiFi name (a comma, which its
// answer uses as separator, or a TextFault) or pass phrase; empty when not.
std::string WifiNameFault(const std::string& name);
std::string WifiPasswordFault(const std::string& password);

// Why SetRemoteKey refuses a key (empty, or a TextFault); empty when not.
std::string RemoteKeyFault(const std::string& key);

// The serial numbers of VCIs whose module has no remote key.
bool HasNoRemoteKey(const char* sn);

}  // namespace korvain::wifi
