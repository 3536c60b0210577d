// The simulated VCI's device link: TCP on a given address (port 38881 by
// default), a non-zero seed first, then device frames.  Every request is
// decoded, checked, logged and answered; received messages can be injected on
// demand or at a rate; faults can be switched on for tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vci-sim/RequestLog.h"
#include "tools/vci-sim/VciServices.h"
#include "wire/Endpoints.h"

namespace korvain::vcisim {

enum class Fault {
  None,
  NoSeed,        // accept, never send a seed
  ZeroSeed,      // send a zero seed first, the real one a little later
  SplitSeed,     // the seed split over writes, frame bytes right behind it
  CorruptCheck,  // replies carry a wrong check
  Silence,       // seed, then never answer
  Close,         // close the connection at the first request
  SplitReply,    // every reply written in three pieces
  RxWithReply,   // an unsolicited received-message frame in the reply's write
};

bool ParseFault(const std::string& name, Fault& out);
const char* FaultName(Fault f);

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = wire::kVciPort;
  Fault fault = Fault::None;
  uint32_t seed = 0;          // 0: a random non-zero seed per connection
  bool echo = false;          // queued messages come back as received ones
  uint32_t rxRate = 0;        // received messages per second on every channel
  uint32_t rxDataLength = 8;  // data bytes of generated messages
  uint32_t rxChannel = 0;     // channel of generated messages (0: every one)
  std::string logPath;        // request log file (optional)
  bool keepRequests = true;   // requests kept in memory for Requests()
};

class DeviceLinkServer {
 public:
  explicit DeviceLinkServer(ServerOptions options);
  ~DeviceLinkServer();
  DeviceLinkServer(const DeviceLinkServer&) = delete;
  DeviceLinkServer& operator=(const DeviceLinkServer&) = delete;

  bool Start(std::string* error = nullptr);
  void Stop();

  void SetFault(Fault f) { fault_.store(f); }
  // Generated received messages: `perSecond` on `channel` (0: on every open
  // channel), each with `dataLength` data bytes.
  void SetRxRate(uint32_t perSecond, uint32_t dataLength, uint32_t channel = 0);
  // Sends `records` as CMD_RX_MSGS frames (at most `perFrame` records each)
  // on every open connection; false when none is open.
  bool Inject(const std::vector<RxRecord>& records, size_t perFrame = 1000);
  // Sends a plain frame (encoded here) as it is; for malformed bodies.
  bool SendFrame(std::vector<uint8_t> plainFrame);
  // Writes bytes as they are (no encoding), e.g. a bad frame length.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // Closes every open connection (the VCI drops the link).
  void DropConnections();
  // Ends every open connection with a FIN and then a reset, as a VCI that
  // goes away mid-session does; a later send of the PC meets a reset peer.
  void ResetConnections();

  size_t ConnectionCount() const;
  size_t AcceptedCount() const { return accepted_.load(); }
  // Connections whose socket the simulator has closed (each closes its
  // own when its link ends).
  size_t ClosedCount() const { return closed_.load(); }
  bool WaitForConnections(size_t n, int timeoutMs) const;
  VciServices& Services() { return services_; }
  RequestLog& Log() { return log_; }
  std::vector<LoggedRequest> Requests() const { return log_.Snapshot(); }
  // Waits until a request with `command` has been logged.
  bool WaitForRequest(uint32_t command, int timeoutMs) const;
  const ServerOptions& Options() const { return options_; }

 private:
  class Connection;
  void AcceptLoop();
  void Reap();
  // Generated received messages: asleep while no rate is set, else a batch
  // for every open connection every 5 ms.
  void GenerateLoop();
  std::list<std::shared_ptr<Connection>> Snapshot() const;

  ServerOptions options_;
  std::atomic<Fault> fault_;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::thread generatorThread_;
  std::mutex generatorMutex_;
  std::condition_variable generatorCv_;
  mutable std::mutex m_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> closed_{0};
  VciServices services_;
  RequestLog log_;
  std::atomic<uint32_t> rxRate_{0};
  std::atomic<uint32_t> rxDataLength_{8};
  std::atomic<uint32_t> rxChannel_{0};
};

}  // namespace korvain::vcisim
