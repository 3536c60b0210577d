// Airtuner: configures and controls the VCI's WiFi module over its command
// port (TCP 38882) in the device frame.  The main program includes this header
// and links Airtuner.so.
//
// Every operation takes the VCI's address as an IPv4 or IPv6 literal, opens
// one TCP connection, waits for the module's seed, sends one request frame,
// waits for at most one reply frame and closes the connection again.  The
// operations of one object run one after the other (the object's own lock);
// each blocks its caller until it is done or its time limit has passed:
//   - fixed requests (reboot, buzzer, remote key, switches): 2000 ms, 5000 ms
//     for the two reading switches;
//   - module text commands and the WiFi name: 2000 ms until the request is
//     out, then at most 7500 ms for the reply.
// A module that is absent or silent gives the operation's failure value
// (false, an empty text, an empty list, an all-zero record); so does a reply
// frame longer than 256 KiB.  No operation throws.
//
// Lengths: a network name (connect_to_ap, Set_Wifi_Info) is at most 32 bytes,
// a key, pass phrase or remote key at most 64 bytes; longer ones are refused
// before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#define AIRTUNER_API __attribute__((visibility("default")))

// One access point seen by the module's scan: NUL-padded text fields, filled
// from lines 2 to 9 of the access point's group in the module's answer.  Each
// field ends with at least one NUL.  The main program reads `ssid`.
struct AIRTUNER_API survey_table {
  char channel[4];    // line 2
  char ssid[33];      // line 3: the network name
  char bssid[20];     // line 4
  char security[23];  // line 5
  char signal[9];     // line 6
  char mode[8];       // line 7
  char extch[8];      // line 8
  char type[5];       // line 9
};
static_assert(sizeof(survey_table) == 110, "survey_table is 110 bytes");

// The module's own client connection: NUL-padded text fields, filled from the
// lines of the module's answer in order.  The main program reads `ssid`
// (empty when the module is not connected or did not answer).
struct AIRTUNER_API apclient_info {
  char reserved[20];  // always zero
  char ssid[33];      // line 1: the access point the module is connected to
  char bssid[20];     // line 2
  char channel[4];    // line 3
  char security[8];   // line 4
  char cipher[8];     // line 5
  char status[87];    // line 6
};
static_assert(sizeof(apclient_info) == 180, "apclient_info is 180 bytes");

// The 16-byte head of every device frame, little-endian on the wire.
struct AIRTUNER_API MSG_HEAD_STRUCT {
  uint32_t TotalLength;  // the whole frame, head included
  uint32_t Check;        // seeded CRC-32C
  uint32_t MsgId;        // 0 on this port
  uint32_t Command;      // a WiFi-module command code
};
static_assert(sizeof(MSG_HEAD_STRUCT) == 16, "MSG_HEAD_STRUCT is 16 bytes");

struct AirtunerState;

class AIRTUNER_API Airtuner {
 public:
  Airtuner();
  ~Airtuner();
  Airtuner(const Airtuner&) = delete;
  Airtuner& operator=(const Airtuner&) = delete;

  // For an owner that is being torn down: the operation under way on another
  // thread ends at once with its failure value, and so does every later one.
  // Safe to call from any thread while an operation runs.
  void Cancel();

  // Ends the VCI's pass-through server program, so that another user can
  // take the VCI: true once the request went out.
  bool Contact_occupancy(const char* address);
  // Resets the module's configuration: true when the request went out.
  bool ReSetVci(const char* address);
  // Reboots the VCI: true when the request went out.
  bool RebootVci(const char* address);
  // Makes the VCI beep: true when the request went out.
  bool RequestBuzz(const char* address);
  // The remote key (decimal digits) into `key`.  VCIs without a remote key
  // give "NotSupported" and true without traffic.
  bool GetRemoteKey(const char* sn, std::string address, std::string& key);
  // Stores `key` as the remote key; true when the module answered.  Keys
  // over 64 bytes or holding control characters are refused.
  bool SetRemoteKey(const char* sn, std::string address, std::string key);
  // The Ethernet switch.  GetENET is true when the switch is on (false also on
  // any failure).
  bool SetENET(const char* address, bool on);
  bool GetENET(const char* address);
  // The external USB-WiFi switch, as the Ethernet switch.
  bool EnableMireldaUSBWIFI(const char* address, bool on);
  bool GetMireldaUSBWIFI(const char* address);

  // Placeholders: always false, nothing is sent.
  bool ConnWifiRoute(const char* address, const char* name, const char* key);
  bool SetWifiNameKey(const char* address, const char* name, const char* key);
  bool GetWifiNameKey(const char* address, char** name, char** key);
  bool GetWifiList(const char* address, char (**names)[34]);
  // Releases a block the caller received from this library (C allocator).
  static void DestroyMem(void* block);

  // The access points the module sees, in the order of its answer; a network
  // name seen before and the name " " are left out; at most 1000 of them.
  std::vector<survey_table> get_ap_list(const std::string& address);
  // The access point the module is connected to as a client.
  apclient_info get_ap_info(const std::string& address);
  // Connects the module to an access point; an empty key stands for the
  // configured default pass phrase.  Name and key go into one command line
  // ("api connect_to_ap NAME KEY") as typed, blanks and apostrophes included.
  // The module's answer text, or an empty text: no answer, or a name or key
  // refused before anything is sent -- an empty name, a name over 32 or a key
  // over 64 bytes, a control character, a quotation mark ("), a backslash or
  // one of ; & | $ ` < > ( ).
  std::string connect_to_ap(const std::string& address, const std::string& name,
                            const std::string& key);
  // True when the module reports itself connected to an access point.
  bool get_client_status(const std::string& address);
  // Sets the VCI's own WiFi name and pass phrase; true when the module took
  // them.  Names over 32 bytes or with control characters or commas, and pass
  // phrases over 64 bytes or with control characters, are refused before
  // anything is sent.
  bool Set_Wifi_Info(const std::string& address, const std::string& name,
                     const std::string& password);
  // The VCI's own WiFi name and pass phrase as "name,password"; empty without
  // an answer.
  std::string Get_Wifi_Info(const std::string& address);
  // Resets the module's configuration; true when the module answered.
  bool Config_reset(const std::string& address);
  // Restarts the VCI's pass-through server program; the module's answer.
  std::string KillExe(const std::string& address);

 private:
  // The link of one operation: ConnTcp connects and runs the event loop on
  // the calling thread until the operation's current wait is over; the
  // completions of connect, write and read.
  void ConnTcp(const char* address);
  void AsioConnect(const std::error_code& error);
  void AsioSend(const std::error_code& error, std::size_t length);
  void AsioReceive(const std::error_code& error, std::size_t length);
  // The device frame codec on this object's state.
  void RandomArray();
  uint32_t Crc32c(const uint8_t* bytes, std::size_t count);
  void Encode(uint8_t* frame, std::size_t length);
  bool Decode(uint8_t* frame, std::size_t length);
  // One text-command exchange: the reply's payload, empty without a reply.
  std::vector<uint8_t> ConnectionWithMT7628(const char* address, const uint8_t* payload,
                                            uint32_t length, int32_t command);

  AirtunerState* state_;
};
