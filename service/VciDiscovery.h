// The discovery object: finds VCIs by broadcast on every local IPv4 network
// (or, in relay mode, asks the local relay library), keeps the current VCI,
// publishes it in the description area and serves the command mailbox.
//
// A VCI that becomes current while none was nudges the stop signal, which
// ends the pause between cycles: the next cycle, in its usual order, then
// publishes it at once instead of after the full pause.
//
// Threads: the service thread calls Cycle(); the event-loop thread runs every
// socket receive handler; the driver-application thread runs the hook of that
// name, and the companion inbox's thread the hook of that name.  discoveryLock guards the current
// VCI, the route list, relay mode and the handling of both areas; it is never held while sending,
// sleeping, logging or starting programs.
#pragma once

#include <asio.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NetworkManagerBus.h"
#include "platform/RunMark.h"
#include "platform/SharedArea.h"
#include "service/DiscoveryState.h"
#include "service/StopSignal.h"
#include "service/VciReply.h"

namespace korvain::service {

class VciDiscovery;

// Places where the companion keeper and the driver-application manager join
// the discovery object.  Every slot may stay empty.
struct DiscoveryHooks {
  // Constructor, before any area, socket or thread exists: end a companion
  // program left running from before.
  std::function<void(VciDiscovery&)> atStart;
  // Last step of every cycle, on the service thread, without discoveryLock;
  // may sleep (use the stop signal to wake early).
  std::function<void(VciDiscovery&, StopSignal&)> keepCompanion;
  // Body of the driver-application thread, started once both areas exist;
  // must return soon after the stop signal is requested.
  std::function<void(VciDiscovery&, StopSignal&)> driverAppLoop;
  // Body of the thread that takes new companion builds, started as the
  // driver-application thread (this service then holds its root); the same
  // bound on a stop.
  std::function<void(VciDiscovery&, StopSignal&)> companionInbox;
};

class VciDiscovery {
 public:
  // `stop`, when given, is the service's own stop signal: a stop requested
  // there also ends the hooks' waits at once.  Without it the object has a
  // signal of its own, requested by the destructor.
  explicit VciDiscovery(DiscoveryHooks hooks = DiscoveryHooks(), StopSignal* stop = nullptr);
  ~VciDiscovery();
  VciDiscovery(const VciDiscovery&) = delete;
  VciDiscovery& operator=(const VciDiscovery&) = delete;

  // False when the service's mark could not be taken, an area could not be
  // opened, created or mapped, or another service runs in this root (it
  // then touched no area); the object then started no thread and
  // Cycle() must not be called.
  bool Ready() const { return ready_; }
  // Another service of this root holds the service's mark (so this one did
  // not start).  While Ready(), this object holds the mark: any local user
  // sees the service run (platform::RunMark at wire::kServiceMarkFile).
  bool AnotherServiceRuns() const { return anotherServiceRuns_; }

  // One discovery cycle; always true.
  bool Cycle();

  // The serial number of the current VCI, copied under discoveryLock.
  std::string CurrentSerialNumber();
  // A copy of the current VCI, taken under discoveryLock.
  DiscoveredVci CurrentVci();

  // The state as text lines (current VCI, relay mode, adapters of the last
  // scan); on the service thread, between cycles.
  std::vector<std::string> StateReport();

  // Companion program paths beside the service's own program.
  const std::string& appPath() const { return appPath_; }
  const std::string& updatePath() const { return updatePath_; }

  // The stop signal that ends the hooks' waits (requested by the destructor).
  StopSignal& stopSignal() { return stop_; }

  // The adapter scan of one cycle: address text -> adapter address.  With
  // `networkManager`, DHCP servers come through its kept bus connection.
  static std::map<std::string, AdapterAddress> ScanAdapters(
      platform::NetworkManagerBus* networkManager = nullptr);

 private:
  struct Receiver;

  bool CreateAreas();
  void SendRelayQuery();
  void ProbeNetworks();
  void StartQueryReceive();
  void RemoteReceive(const asio::error_code& ec, size_t n);
  void StartAreaReceive(std::shared_ptr<Receiver> r);
  // Runs an answer step under discoveryLock; a VCI that became current
  // while none was nudges the stop signal.
  void TakeAnswer(const std::function<void()>& step);
  void AreaReceive(std::shared_ptr<Receiver> r, const asio::error_code& ec, size_t n);

  DiscoveryHooks hooks_;
  // Released last, once everything else has stopped.
  platform::RunMark mark_;
  bool anotherServiceRuns_ = false;
  std::mutex discoveryLock;
  std::unique_ptr<platform::SharedArea> descriptionArea_;
  std::unique_ptr<platform::SharedArea> mailboxArea_;
  std::unique_ptr<DiscoveryState> state_;
  bool ready_ = false;

  asio::io_context eventLoop;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread eventLoopThread;
  std::shared_ptr<asio::ip::udp::socket> querySocket;
  std::array<uint8_t, kMaxReply + 1> queryBuffer_{};
  asio::ip::udp::endpoint querySender_;
  long lastRefusedRelayOwner_ = -1;  // logged once per refused owner
  std::map<std::string, std::shared_ptr<asio::ip::udp::socket>> interfaceSockets;
  std::map<std::string, AdapterAddress> adapters;
  // NetworkManager's answers for the adapter scans, on the service thread.
  platform::NetworkManagerBus networkManager_;

  std::string appPath_;
  std::string updatePath_;
  StopSignal ownStop_;
  StopSignal& stop_;
  std::thread driverAppThread;
  std::thread companionInboxThread;
};

}  // namespace korvain::service
