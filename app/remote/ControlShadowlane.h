// The main program's handle on a J2534-over-network session: it binds the
// Shadowlane library at run time and presents its process-wide object
// through the Linkhaven interface, so the session is held and polled like a
// relay session.  Its four figures (status, byte counts, round trips) are
// the library's; it has no DoIP mode.
//
// The library is loaded once, by absolute path from beside the program, and
// never unloaded; its object belongs to the library.  Dropping a
// ControlShadowlane does not end the session: close() does (the session
// control calls it before the handles go).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/remote/ClosingSession.h"
#include "relay/linkhaven/Linkhaven.h"

class Shadowlane;

namespace korvain::app {

// What the configuration dialog gives: the bit rates of the two CAN pin
// pairs (6/14 and 3/11), their CAN FD data rates (0: plain CAN) and the
// ignition pin (0: none), in bits per second.
struct ShadowlaneSettings {
  uint32_t can1Rate = 500000;
  uint32_t can2Rate = 125000;
  uint32_t canFd1Rate = 0;
  uint32_t canFd2Rate = 0;
  uint32_t ignitionPin = 0;
};

class ControlShadowlane final : public Linkhaven, public ClosingSession {
 public:
  // Gives the library's process-wide object, or null when it cannot be bound.
  using Binder = std::function<Shadowlane*()>;

  explicit ControlShadowlane(Binder bind = &ControlShadowlane::bindLibrary);
  ~ControlShadowlane() = default;

  // The library beside the program (Shadowlane.so), loaded at the first
  // call that finds it; a failed load is tried again by the next call.
  static Shadowlane* bindLibrary();
  static Shadowlane* bindLibraryAt(const std::string& path);

  // Binds the library; true when this object can drive it.
  bool load();
  // Opens the local VCI and logs in to the relay server as the controller
  // of VCI `sn`: a status of relay::shadow (REMOTE_STATUS_NOERROR when both
  // VCIs are open).
  int32_t open(const char* server, const char* sn, const char* user, uint32_t key);
  // Opens the two CAN channels, pins 6/14 and 3/11, and keeps their ids.
  void connectChannels(uint32_t rate1, uint32_t rate2, uint32_t fdRate1, uint32_t fdRate2);
  // Starts forwarding; a non-zero pin mirrors the remote ignition.
  void enableForward(int32_t ignitionPin);
  // Closes the session: the channels, both VCIs and the relay link.
  void close() override;

  const std::vector<uint32_t>& channels() const { return channels_; }

  // Linkhaven.
  void GetConnectionStatus(int32_t* status, char* address, char* user) override;
  void GetClientSendLength(uint64_t* length) override;
  void GetClientReadLength(uint64_t* length) override;
  void GetPing(int32_t* own, int32_t* peer) override;
  void GetDoipMod(int32_t*) override {}
  void SetDoipMod(int32_t) override {}

 private:
  Binder bind_;
  Shadowlane* lane_ = nullptr;
  std::vector<uint32_t> channels_;
};

}  // namespace korvain::app
