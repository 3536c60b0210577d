// The simulated VCI's WiFi module: its command service on TCP 38882 (the
// device frame with the same table as the device link, a non-zero seed
// first), answering every command and module text command the PC side sends.
// It "sees" a list of access points and keeps its own WiFi name and pass
// phrase, the remote key, the Ethernet and USB-WiFi switches and its client
// connection in memory, so that what is set reads back.  Faults can be
// switched on for tests; every decoded request is logged (keys and pass
// phrases never are).
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/vci-sim/SimulatedVci.h"
#include "wire/Endpoints.h"

namespace korvain::vcisim {

enum class WifiFault {
  None,
  NoSeed,       // accept, never send a seed
  ZeroSeed,     // a zero seed first, the real one a little later
  SplitSeed,    // the seed over two writes, three stray bytes behind it
  Silence,      // seed, then never answer
  Corrupt,      // replies carry a wrong check
  HeadOnly,     // replies are the 16-byte head alone
  SplitReply,   // every reply in three writes
  Trailing,     // stray bytes right behind every reply
  ShortLength,  // replies claim a TotalLength of 8
  HugeLength,   // replies claim a TotalLength of 2 GiB
  Close,        // close the connection at the first request
};

bool ParseWifiFault(const std::string& name, WifiFault& out);
const char* WifiFaultName(WifiFault f);
// Every fault name, separated by '|'.
std::string WifiFaultNames();

// An access point the module "sees" (the nine-line group of its list).
struct AccessPoint {
  std::string ssid;
  std::string key;  // what connect_to_ap must give
  std::string channel = "6";
  std::string bssid = "00:0c:43:28:60:01";
  std::string security = "WPA2PSK/AES";
  std::string signal = "80";
  std::string mode = "11b/g/n";
  std::string extch = "NONE";
  std::string type = "In";
};

struct WifiModuleOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = wire::kWifiModulePort;
  WifiFault fault = WifiFault::None;
  uint32_t seed = 0;  // 0: a random non-zero seed per connection
  std::string logPath;
  // Empty: a small default list.
  std::vector<AccessPoint> accessPoints;
  // The module's factory WiFi name and pass phrase (also after a reset).
  std::string wifiName = "KORVAIN-VCI";
  std::string wifiPassword = "12345678";
  std::string remoteKey = kDefaultRemoteKey;
};

// The module's memory.
struct WifiModuleStatus {
  std::string wifiName;
  std::string wifiPassword;
  std::string remoteKey;
  std::string connectedSsid;  // empty: not connected as a client
  bool ethernet = false;
  bool usbWifi = false;
  uint32_t buzzes = 0;
  uint32_t reboots = 0;
  uint32_t passThruEnds = 0;      // "killall Quayward.out"
  uint32_t passThruRestarts = 0;  // "killall -9 Quayward.out"
  uint32_t configResets = 0;
};

struct WifiRequest {
  uint32_t command = 0;
  std::vector<uint8_t> frame;  // the whole plain frame, head included
};

class WifiModuleServer {
 public:
  explicit WifiModuleServer(WifiModuleOptions options);
  ~WifiModuleServer();
  WifiModuleServer(const WifiModuleServer&) = delete;
  WifiModuleServer& operator=(const WifiModuleServer&) = delete;

  // Binds and starts the network thread; false (with `error`) on failure.
  bool Start(std::string* error = nullptr);
  void Stop();

  void SetFault(WifiFault f) { fault_.store(f); }
  // The access-point list is answered with `text` as it is (for malformed
  // lists); an empty text goes back to the list of access points.
  void SetApListText(std::string text);
  // Called (on the network thread) when the pass-through program is ended
  // ("killall Quayward.out") or the module reboots.
  void OnEndPassThru(std::function<void()> callback);

  WifiModuleStatus Status() const;
  std::vector<WifiRequest> Requests() const;
  void ClearRequests();
  // Waits until `n` requests have been logged.
  bool WaitForRequests(size_t n, int timeoutMs) const;
  size_t AcceptedCount() const { return accepted_.load(); }
  bool WaitForConnections(size_t n, int timeoutMs) const;

  // The module's access-point list text for `points`.
  static std::string ApListText(const std::vector<AccessPoint>& points);

 private:
  class Session;
  friend class Session;

  void Accept();
  // Answers one plain request: false when no reply is due.  `close` asks
  // for the connection to end after the reply (if any).
  bool Answer(const std::vector<uint8_t>& request, std::vector<uint8_t>& payload, bool& close);
  std::string AnswerText(const std::string& text, bool& reply, bool& close);
  void Log(const std::vector<uint8_t>& request);

  WifiModuleOptions options_;
  std::atomic<WifiFault> fault_;
  asio::io_context loop_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
  std::set<std::shared_ptr<Session>> sessions_;  // network thread only
  std::atomic<size_t> accepted_{0};
  std::mt19937 random_;  // seeds (network thread only)

  mutable std::mutex m_;  // everything below
  WifiModuleStatus status_;
  std::string apListText_;
  std::function<void()> onEndPassThru_;
  std::deque<WifiRequest> requests_;  // the latest kMaxLoggedRequests
  std::FILE* logFile_ = nullptr;
};

}  // namespace korvain::vcisim
