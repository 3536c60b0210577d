// The service's state as a service manager would see it.  A stop is
// one-way: once stopped, no later control makes the service run again.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvain::service {

enum ServiceState : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_RUNNING = 4,
};

enum ServiceControl : uint32_t {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};

class ServiceStatus {
 public:
  uint32_t state() const { return state_.load(); }
  bool stopped() const { return state_.load() == SERVICE_STOPPED; }
  // The handler is in place: start pending -> running.
  void Started() {
    uint32_t expected = SERVICE_START_PENDING;
    state_.compare_exchange_strong(expected, SERVICE_RUNNING);
  }
  // The control handler.
  void Control(uint32_t control) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
      state_.store(SERVICE_STOPPED);
    // Any other control only reports the state; it never undoes a stop.
  }

 private:
  std::atomic<uint32_t> state_{SERVICE_START_PENDING};
};

}  // namespace korvain::service
