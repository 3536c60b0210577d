// A stand-in for the internet relay server (TCP 11923), as the relay
// libraries expect it: seed first, controlling-side and client logins with
// result codes, pairing by serial number, echo of pings, forwarding of the
// address frames and close notices, with faults that a test can switch on.
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wire/Endpoints.h"

namespace korvain::tools {

class RelayServer {
 public:
  struct Device {  // a VCI registered without a live client
    uint32_t key = 0;
    std::string user = "workshop";
    std::string ip = "127.0.0.1";
  };
  struct Options {
    std::string bindAddress = "0.0.0.0";
    uint16_t port = wire::kRelayServerPort;  // 0: any free port
    uint32_t seed = 0;                       // 0: a random non-zero seed per link
    bool sendSeed = true;                    // fault: accept and stay silent
    bool splitSeed = false;                  // fault: the seed in two writes
    bool junkWithSeed = false;               // fault: bytes that are no frame in the seed's write
    bool splitFrames = false;                // fault: every frame in three writes
    bool corruptAfterLogin = false;          // fault: wrong check values after the login answer
    bool silentAfterLogin = false;           // fault: nothing more to a controller after its login
    bool closeAfterLogin = false;            // fault: close a controller after its login answer
    int refuseCode = -1;                     // fault: answer every controller login with this code
    int echoDelayMs = 0;                     // pings are echoed this late (a slow path)
    bool verbose = false;                    // log to stderr
    std::map<std::string, Device> devices;
  };
  struct Counters {
    uint64_t logins = 0;
    uint64_t forwarded = 0;
    uint64_t echoed = 0;
  };

  // Why these faults cannot be switched on together, empty when they can.
  // The junk must share a read with the seed, where a client drops it; a
  // real server never sends bytes of its own between the seed and its answer
  // to the login, so junk split off into a later read would stand for no
  // server at all (the client reads it as a broken frame).
  static std::string Conflict(const Options& options);

  explicit RelayServer(Options options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds and starts the network thread; false with a message on failure
  // (also for options that Conflict() refuses).
  bool Start(std::string* error = nullptr);
  void Stop();
  uint16_t port() const { return port_; }

  // Login texts seen, in order (a test can check what a side sent).
  std::vector<std::string> Logins() const;
  Counters counters() const;

 private:
  class Session;
  friend class Session;

  void Accept();
  void Log(const std::string& line);

  Options options_;
  asio::io_context loop_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;  // logins_ and counters_ (read from other threads)
  std::vector<std::string> logins_;
  Counters counters_;
  std::map<std::string, std::weak_ptr<Session>> clients_;  // by serial number
  std::set<std::shared_ptr<Session>> sessions_;
};

}  // namespace korvain::tools
