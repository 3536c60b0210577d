// The service's view of the adapters: one entry per IPv4 address with its
// broadcast address, loopback left out.
#include <gtest/gtest.h>

#include "service/VciDiscovery.h"

using namespace korvain;

TEST(Adapters, ScanGivesBroadcastPerAddressAndSkipsLoopback) {
  const auto map = service::VciDiscovery::ScanAdapters();
  for (const auto& e : map) {
    SCOPED_TRACE(e.first);
    EXPECT_EQ(e.first, e.second.address);
    EXPECT_NE(e.first.rfind("127.", 0), 0u);
    EXPECT_FALSE(e.second.broadcast.empty());
  }
}
