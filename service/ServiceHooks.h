// The steps that join the discovery object from outside it: the companion
// keeper and the driver-application manager.
#pragma once

#include "service/VciDiscovery.h"

namespace korvain::service {

// The hooks the service runs with.
DiscoveryHooks MakeServiceHooks();

}  // namespace korvain::service
