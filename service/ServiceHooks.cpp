#include "service/ServiceHooks.h"

namespace korvain::service {

DiscoveryHooks MakeServiceHooks() {
  DiscoveryHooks hooks;
  // atStart: end a companion program left running from before.
  // keepCompanion: keep the companion program running while the VCI's USB
  // device is present.
  // driverAppLoop: start and end the driver packages' applications.
  return hooks;
}

}  // namespace korvain::service
