// The WiFi module's command service on the VCI (TCP 38882, wire::
// kWifiModulePort): its command codes, the fixed module text commands and the
// shape of its answers.  The frame, handshake and codec are the device
// frame's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvain::wire {

// The `Command` field of frames on the WiFi module's port.
enum WifiCommand : uint32_t {
  WIFI_CMD_TEXT = 1,            // a NUL-terminated shell or module text command
  WIFI_CMD_SET_REMOTE_KEY = 5,  // key NUL
  WIFI_CMD_GET_REMOTE_KEY = 6,  // u32 0; reply: key text
  WIFI_CMD_SET_WIFI_INFO = 11,  // name NUL password NUL; reply: 4 bytes
  WIFI_CMD_GET_WIFI_INFO = 12,  // one zero byte; reply: name NUL password NUL
  WIFI_CMD_BUZZ = 15,           // u32 0; no reply
  WIFI_CMD_SET_ENET = 21,       // the switch in the last of 4 bytes
  WIFI_CMD_GET_ENET = 22,       // u32 0; reply: u32 state
  WIFI_CMD_SET_USB_WIFI = 29,   // the switch in the first of 4 bytes
  WIFI_CMD_GET_USB_WIFI = 30,   // u32 0; reply: u32 state
};

// The text commands the PC side sends (WIFI_CMD_TEXT); nothing else is ever
// sent as a text command.
constexpr const char* kTextEndPassThru = "killall Quayward.out";
constexpr const char* kTextRestartPassThru = "killall -9 Quayward.out";
constexpr const char* kTextReboot = "reboot";
constexpr const char* kTextConfigReset = "api config_reset";
constexpr const char* kTextGetApList = "api get_ap_list";
constexpr const char* kTextGetApInfo = "api get_ap_info";
constexpr const char* kTextGetClientStatus = "api get_client_status";
// Followed by the network name, one blank and the key.
constexpr const char* kTextConnectToAp = "api connect_to_ap ";

// The module's access-point list: nine lines per access point (line 1 unused,
// lines 2 to 9 the fields of `survey_table`); its client information: six
// lines (the fields of `apclient_info`).  Lines end in "\n".
constexpr size_t kApGroupLines = 9;
constexpr size_t kApInfoLines = 6;

// The answer of a module that is connected to an access point as a client
// begins with this word.
constexpr const char* kClientConnected = "connected";

}  // namespace korvain::wire
