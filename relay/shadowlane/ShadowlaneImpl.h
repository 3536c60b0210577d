// The one object behind the Shadowlane interface: the binding of the local
// pass-through library (ControlMgr), the relay link with the remote VCI's
// client (ClientMgr), the channel map and the forwarding rules.
//
// Threads: the main program's thread runs the operations; the pass-through
// library's receive thread runs the callback (with the library's device lock
// held); the relay link's loop thread moves remote messages to the local
// side and follows the ignition.  stateLock_ guards the channel map, the
// forwarding flag and the ignition channel; it is never held while the
// pass-through library or the ClientMgr's waits are called, so the callback
// can always take it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "passthru/trace/TraceWriter.h"
#include "relay/shadowlane/ClientMgr.h"
#include "relay/shadowlane/ControlMgr.h"
#include "relay/shadowlane/Shadowlane.h"

namespace korvain::shadowlane {

class ShadowlaneImpl final : public Shadowlane, private ClientHost {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // The process-wide object, made at the first call.
  static ShadowlaneImpl* Instance();
  // Deletes it (library unload).
  static void Release();

  int32_t Open(const char* serverIp, const char* sn, const char* user, uint32_t key) override;
  bool Connect(uint32_t protocolId, const uint32_t* pins, uint32_t pinCount, uint32_t baudRate,
               uint32_t fdDataRate, uint32_t* channelId) override;
  uint32_t Disconnect(uint32_t channelId) override;
  void EnableForward(uint32_t ignitionPin) override;
  void Close() override;
  void GetConnectionStatus(int32_t* status, char* address, char* user) override;
  uint64_t GetClientSendLength() override;
  uint64_t GetClientReadLength() override;
  void GetPing(uint32_t* own, uint32_t* peer) override;

  // Switches the mirrored ignition on (pin not 0) or off; true as described
  // for each.
  bool FollowIgnition(uint32_t pin);

  // The callback registered with the pass-through library.
  void OnLocalMessages(uint32_t channelId, PASSTHRU_MSG* msgs, uint32_t count);

  // Local messages dropped since Open because the relay link was behind.
  uint64_t DroppedLocalMessages();

 private:
  ShadowlaneImpl();
  ~ShadowlaneImpl() override;

  // ClientHost, on the relay link's loop thread.
  std::vector<std::pair<uint32_t, uint32_t>> ForwardedChannels() override;
  void QueueLocal(uint32_t localChannel, PASSTHRU_MSG* msgs, uint32_t count) override;
  void IgnitionOn(uint32_t pin) override { FollowIgnition(pin); }
  void IgnitionOff() override { FollowIgnition(0); }

  void ResetIds();
  // Ends forwarding and waits until no ignition switch is under way.
  void StopForwarding();
  // Disconnects the ignition channel and releases the pins with a CAN channel
  // on pins 1 and 9; true when there was nothing to disconnect or it went.
  bool SwitchIgnitionOff();
  // Tears everything down; `talk` closes the remote device and the relay
  // link politely, else they are just dropped.
  void Teardown(bool talk);

  // The trace (ShadowTrace.h), installed from construction to the end of
  // the destructor: it outlives everything that writes to it.
  passthru::trace::TraceWriter trace_;

  std::shared_ptr<ControlMgr> control_;
  std::shared_ptr<ClientMgr> client_;  // guarded by stateLock_ for the callback

  std::atomic<uint32_t> localDevice_{kNone};
  uint32_t localFilters_[2] = {kNone, kNone};
  uint32_t remoteDevice_ = kNone;
  uint32_t remoteFilters_[2] = {kNone, kNone};

  std::mutex stateLock_;
  std::condition_variable ignitionIdle_;
  std::map<uint32_t, uint32_t> channels_;  // local -> remote
  bool forwarding_ = false;
  bool ignitionBusy_ = false;
  uint32_t ignitionChannel_ = kNone;
};

}  // namespace korvain::shadowlane
