// The simulator's discovery answer: a VCI answers 4 zero bytes on UDP 38881
// with its key=value text, to the sender.  Like a VCI, it tells the PC which
// of the PC's addresses reached it: "testip" is the probe's source address.
//
// Bound to one address, it also listens on the directed broadcast address of
// that address's network (Linux hands broadcasts only to sockets bound to the
// wildcard or the broadcast address) and always answers from the address
// itself.  Bound to 0.0.0.0 it listens and answers on the wildcard.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/vci-sim/SimulatedVci.h"
#include "wire/Endpoints.h"

namespace korvain::vcisim {

struct DiscoveryConfig {
  std::string bindAddress = "0.0.0.0";
  uint16_t port = wire::kVciPort;
  std::string serialNumber = "W9CC2412A0000001";
  std::string model = "W9CC01";  // "portNumber"
  std::string softVer = "V1.2.3";
  std::string firmwareVersion = "V2.0.1";
  std::string dllVersion = "V1.0.0.5";
  std::string key = kDefaultRemoteKey;
  uint32_t vbatt = 12000;
  uint32_t status = 0;
  bool withCount = true;        // the "count" pair (direct connection)
  bool withHead = false;        // an 8-byte head whose first 4 bytes are 0
  std::string separator = ",";  // ",", "\r\n" or "\n"
  // Pairs added after the standard ones, or replacing one of the same key.
  std::vector<std::pair<std::string, std::string>> fields;
  // Keys left out of the answer.
  std::vector<std::string> omit;
  // When not empty, sent as it is instead of the text above.
  std::string rawAnswer;
};

class Discovery {
 public:
  explicit Discovery(DiscoveryConfig config);
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Binds the sockets and starts answering on a thread of its own.  False
  // (with `error` set) when the address cannot be bound.
  bool Start(std::string* error = nullptr);
  void Stop();

  // While silent, probes are read and not answered.
  void SetSilent(bool silent) { silent_ = silent; }
  uint64_t answers() const { return answers_; }
  // Called on the answering thread after each answer is sent.
  void OnAnswer(std::function<void()> callback) { onAnswer_ = std::move(callback); }

  // The answer datagram of a configuration, to a probe from `testIp` (no
  // "testip" pair when empty).
  static std::string BuildAnswer(const DiscoveryConfig& config, const std::string& testIp = "");

 private:
  void Run();

  DiscoveryConfig config_;
  int unicastFd_ = -1;
  int broadcastFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> silent_{false};
  std::atomic<uint64_t> answers_{0};
  std::function<void()> onAnswer_;
};

}  // namespace korvain::vcisim
