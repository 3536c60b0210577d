// The VCI monitor's watch of the workshop side (the PC the VCI is attached
// to): it keeps the VCI's remote code and the relay server's address at hand
// for the relay keeper, and polls the standing relay client, whose status
// starts and ends the session page when a technician's PC connects through
// the relay or leaves.  Runs on the monitor's thread; the code request to the
// VCI and the relay server's look-up run beside the pass (BesideThePass), and
// a later pass takes their answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/MonitorProbe.h"
#include "app/remote/PollThrottle.h"

class Airtuner;
class Linkrover;

namespace korvain::app {

class RemoteState;

class WorkshopClientProbe : public MonitorProbe {
 public:
  // The relay server look-up: the one of Linkrover_GetServerIp by default.
  // It runs beside the pass and may outlive the probe: it holds what it
  // uses by value, and `stopping` turns true once the probe has gone.
  using Lookup = std::function<bool(char* address, const std::function<bool()>& stopping)>;

  WorkshopClientProbe(RemoteState& state, std::shared_ptr<Airtuner> airtuner,
                      Lookup lookup = nullptr);

  void poll(MonitorPass& pass) override;
  void vciArrived() override;

  // One poll of the relay client: a technician's PC connected through the
  // relay brings the session page; waiting or any failure ends it.
  void pollClient(MonitorPass& pass, const std::shared_ptr<Linkrover>& client);
  // The relay server's address through `lookup`, into a buffer as large as
  // the library's contract; empty when it found none (or `stopping` ended it).
  static std::string relayServerLookup(const Lookup& lookup,
                                       const std::function<bool()>& stopping = nullptr);
  // The relay client's last status.
  uint8_t clientStatus() const { return clientStatus_; }

 private:
  // The VCI's code as its WiFi module answered, and the generation of the
  // code it was asked in (RemoteKeyTurns).
  struct KeyAnswer {
    std::string sn;
    uint32_t generation = 0;
    bool answered = false;  // the module replied
    int key = 0;            // 0: none (or no reply), -1: not supported
  };
  void askRemoteKey(MonitorPass& pass);

  RemoteState& state_;
  std::shared_ptr<Airtuner> airtuner_;
  Lookup lookup_;
  PollThrottle throttle_;
  uint8_t clientStatus_ = 0;
  BesideThePass<KeyAnswer> keyStep_;
  BesideThePass<std::string> lookupStep_;
};

}  // namespace korvain::app
