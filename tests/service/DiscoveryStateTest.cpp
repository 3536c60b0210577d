/*
 * These tests drive DiscoveryState through its two shared byte areas: a description page it
 * publishes and a mailbox whose first byte carries a function code. AreaAnswer feeds discovered
 * VCIs into either routeList or currentVci. Cycle runs one service pass: ServeMailbox, then
 * ExpireCurrentVci, then PublishDescription. Together they check list replies, relay flags, reset,
 * expiry windows, serial-pattern selection and that an unchanged VCI causes no write. A last test
 * checks that ServiceStatus cannot leave the stopped state.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "service/DiscoveryState.h"
#include "service/ServiceStatus.h"
#include "service/VciReply.h"
#include "wire/SharedAreas.h"

using namespace korvain::service;
using namespace korvain::wire;

namespace {

// One second in the clock units that AreaAnswer and Cycle take, so offsets such as t + 1 order
// answers without reaching a whole second.
constexpr int64_t kSec = 10000000;

// Fixed port and battery values leave serial, connection type and address as the only inputs a
// test varies; EmptyVci supplies every other field.
DiscoveredVci Vci(const std::string& sn, const std::string& conn,
                  const std::string& ip = "10.0.0.5") {
  DiscoveredVci v = EmptyVci();
  SetField(v.SN, sn);
  SetField(v.connType, conn);
  SetField(v.vciIP, ip);
  SetField(v.portNumber, "W9CC01");
  v.vbatt = 12000;
  return v;
}

// Reads a little-endian 32-bit count, for example bytes 03 00 00 00 give 3; p[3] is widened first
// so shifting it by 24 stays unsigned.
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Returns all 16 bytes of slot i, trailing NULs included, so tests can check the padding of short
// serials.
std::string Slot(const uint8_t* mailbox, size_t i) {
  return std::string(reinterpret_cast<const char*>(mailbox + kSlotOffset + 16 * i), 16);
}

class DiscoveryStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The description lives in its own page so a test can make it read-only.
    description = static_cast<uint8_t*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(description, MAP_FAILED);
    // A zeroed mailbox holds no function code, so a Cycle with nothing requested leaves it alone.
    std::memset(mailbox, 0, sizeof mailbox);
    state = std::make_unique<DiscoveryState>(description, mailbox);
  }
  void TearDown() override { ::munmap(description, 4096); }
  // Serving the mailbox before expiry and publishing means a reset or expiry in this pass already
  // shows in the description it writes.
  void Cycle(int64_t now) {
    state->ServeMailbox(now);
    state->ExpireCurrentVci(now);
    state->PublishDescription();
  }
  // Reads up to the first NUL; PublishRewriteAndResetInOneCycle checks that the area's last byte
  // stays 0.
  std::string Description() const { return reinterpret_cast<const char*>(description); }

  uint8_t* description = nullptr;
  uint8_t mailbox[kAreaSize];
  std::unique_ptr<DiscoveryState> state;
};

}  // namespace

// The 0xAB fill proves that an empty reply writes a zero count and also zeroes every byte from the
// selection to the end of the area.
TEST_F(DiscoveryStateTest, ListRequestWithEmptyRouteList) {
  std::memset(mailbox + 1, 0xAB, kAreaSize - 1);
  mailbox[0] = VCI_FUNC_LIST_REQUEST;
  Cycle(100 * kSec);
  EXPECT_EQ(mailbox[0], VCI_FUNC_LIST_READY);
  EXPECT_EQ(U32(mailbox + 1), 0u);
  EXPECT_EQ(U32(mailbox + 5), 0u);
  for (size_t i = kSelectionOffset; i < kAreaSize; ++i) ASSERT_EQ(mailbox[i], 0) << i;
}

// Answers at t, t+1 and t+2 come back newest first. A 16-character serial fills its slot with no
// NUL. The request clears both the selection and the list, so a second request counts 0.
TEST_F(DiscoveryStateTest, ListAnswerNewestFirstWithFullWidthSerialAndEmptiesList) {
  const int64_t t = 100 * kSec;
  state->AreaAnswer(Vci("AAAA", "ROUTE"), t);
  state->AreaAnswer(Vci("B234567890123456", "ROUTE"), t + 1);  // 16 characters
  state->AreaAnswer(Vci("CCCC", "ROUTE"), t + 2);
  std::memcpy(mailbox + kSelectionOffset, "ZZZZ", 4);
  mailbox[0] = VCI_FUNC_LIST_REQUEST;
  Cycle(t + 3);
  EXPECT_EQ(mailbox[0], VCI_FUNC_LIST_READY);
  EXPECT_EQ(U32(mailbox + 5), 3u);
  EXPECT_EQ(Slot(mailbox, 0), std::string("CCCC", 4) + std::string(12, '\0'));
  EXPECT_EQ(Slot(mailbox, 1), "B234567890123456");
  EXPECT_EQ(Slot(mailbox, 2), std::string("AAAA", 4) + std::string(12, '\0'));
  EXPECT_EQ(ReadSelection(mailbox), "");  // the request cleared the selection
  EXPECT_TRUE(state->routeList.empty());
  mailbox[0] = VCI_FUNC_LIST_REQUEST;
  Cycle(t + 4);
  EXPECT_EQ(U32(mailbox + 5), 0u);
}

// Of 70 answers only 62 fit, newest first: slot 0 holds SN69 and slot 61 holds SN8. The NUL after
// "SN8" rules out a longer serial such as SN80.
TEST_F(DiscoveryStateTest, ListAnswerHoldsAtMost62Slots) {
  for (int i = 0; i < 70; ++i)
    state->AreaAnswer(Vci("SN" + std::to_string(i), "ROUTE"), 100 * kSec);
  mailbox[0] = VCI_FUNC_LIST_REQUEST;
  Cycle(100 * kSec);
  EXPECT_EQ(U32(mailbox + 5), 62u);
  EXPECT_EQ(Slot(mailbox, 61).substr(0, 3), "SN8");
  EXPECT_EQ(Slot(mailbox, 61)[3], '\0');
}

// Relay codes are left in the mailbox rather than answered. A list request in between and a zero
// code both leave relayMode as it was.
TEST_F(DiscoveryStateTest, RelayCommandsStayAndSurviveAListRequest) {
  mailbox[0] = VCI_FUNC_RELAY_ON;
  Cycle(kSec);
  EXPECT_TRUE(state->relayMode);
  EXPECT_EQ(mailbox[0], VCI_FUNC_RELAY_ON);
  mailbox[0] = VCI_FUNC_LIST_REQUEST;
  Cycle(kSec);
  EXPECT_EQ(mailbox[0], VCI_FUNC_LIST_READY);
  mailbox[0] = 0;
  Cycle(kSec);
  EXPECT_TRUE(state->relayMode);
  mailbox[0] = VCI_FUNC_RELAY_OFF;
  Cycle(kSec);
  EXPECT_FALSE(state->relayMode);
  EXPECT_EQ(mailbox[0], VCI_FUNC_RELAY_OFF);
}

// With no current VCI, the first Cycle only needs to clear the leftover 'x' bytes at
// description[0].
TEST_F(DiscoveryStateTest, PublishRewriteAndResetInOneCycle) {
  std::memset(description, 'x', kAreaSize);  // leftovers of an earlier run
  Cycle(kSec);
  EXPECT_EQ(description[0], 0);
  state->AreaAnswer(Vci("W9CC1", "USB", "169.254.1.2"), 2 * kSec);
  Cycle(2 * kSec);
  EXPECT_EQ(Description(), FormatDescription(state->currentVci));
  EXPECT_EQ(description[kAreaSize - 1], 0);
  EXPECT_NE(Description().find("connType = USB\r\n"), std::string::npos);

  // The reset empties the mailbox code, the current VCI and the description within a single Cycle.
  mailbox[0] = VCI_FUNC_RESET;
  Cycle(2 * kSec);
  EXPECT_EQ(description[0], 0);
  EXPECT_EQ(mailbox[0], 0);
  EXPECT_STREQ(state->currentVci.SN, "");
  // The next answer makes it current again.
  state->AreaAnswer(Vci("W9CC1", "USB", "169.254.1.2"), 3 * kSec);
  Cycle(3 * kSec);
  EXPECT_EQ(Description().substr(0, 10), "SN = W9CC1");
}

TEST_F(DiscoveryStateTest, UnchangedVciLeavesTheAreaUntouched) {
  state->AreaAnswer(Vci("W9CC1", "RJ45"), kSec);
  Cycle(kSec);
  const std::string first = Description();
  // With the page read-only, a repeated answer for the same VCI and two further cycles must not
  // write to it at all.
  ASSERT_EQ(::mprotect(description, 4096, PROT_READ), 0);  // a write would crash the test
  state->AreaAnswer(Vci("W9CC1", "RJ45"), kSec + 5);
  Cycle(kSec + 10);
  Cycle(kSec + 20);
  ASSERT_EQ(::mprotect(description, 4096, PROT_READ | PROT_WRITE), 0);
  EXPECT_EQ(Description(), first);
}

// Age counts whole seconds: at 3 s plus kSec - 1 ticks the age truncates to 3 and USB, RJ45 and
// WIFI stay; at 4 s they go. ROUTE lasts two seconds longer.
TEST_F(DiscoveryStateTest, ExpiryAfterThreeOrFiveWholeSeconds) {
  const struct {
    const char* conn;
    int64_t keptAt, goneAt;
  } cases[] = {{"USB", 3 * kSec + kSec - 1, 4 * kSec},
               {"RJ45", 3 * kSec + kSec - 1, 4 * kSec},
               {"WIFI", 3 * kSec + kSec - 1, 4 * kSec},
               {"ROUTE", 5 * kSec + kSec - 1, 6 * kSec}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conn);
    const int64_t t0 = 1000 * kSec;
    state->currentVci = Vci("W9CC1", c.conn);
    state->currentVci.lastSeen = t0;
    Cycle(t0 + c.keptAt);
    EXPECT_STREQ(state->currentVci.SN, "W9CC1");
    EXPECT_NE(description[0], 0);
    Cycle(t0 + c.goneAt);
    EXPECT_STREQ(state->currentVci.SN, "");
    EXPECT_EQ(description[0], 0);
  }
  state->currentVci = Vci("W9CC1", "USB");
  // A lastSeen later than the Cycle time gives a negative age.
  state->currentVci.lastSeen = 5000 * kSec;
  Cycle(100 * kSec);  // negative age never expires
  EXPECT_STREQ(state->currentVci.SN, "W9CC1");
}

// A route answer only enters routeList unless the selection pattern occurs in its serial, as
// "R00000" does in W9CC2412R0000009.
TEST_F(DiscoveryStateTest, RouteVciBecomesCurrentOnlyWhenSelected) {
  const int64_t t = 100 * kSec;
  const DiscoveredVci route = Vci("W9CC2412R0000009", "ROUTE", "192.168.1.50");
  state->AreaAnswer(route, t);
  EXPECT_EQ(state->routeList.size(), 1u);
  EXPECT_STREQ(state->currentVci.SN, "");  // no selection

  std::memcpy(mailbox + kSelectionOffset, "R00000", 6);
  state->AreaAnswer(route, t + 1);
  EXPECT_STREQ(state->currentVci.SN, "W9CC2412R0000009");
  EXPECT_EQ(state->routeList.size(), 1u);

  // A matching route answer replaces a current VCI at an ordinary address, but not one at any of
  // these three addresses.
  const struct {
    const char* name;
    const char* currentIp;
    const char* pattern;
    bool selected;
  } cases[] = {
      {"pattern elsewhere", "10.0.0.1", "X1", false},
      {"current on relay address", "169.254.100.1", "R00000", false},
      {"current on loopback", "127.0.0.1", "R00000", false},
      {"current on the VCI access point", "192.168.100.1", "R00000", false},
      {"full 16-byte pattern", "10.0.0.1", "W9CC2412R0000009", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->currentVci = Vci("OTHER", "RJ45", c.currentIp);
    // Clearing the whole selection keeps bytes of a longer earlier pattern from trailing a shorter
    // one.
    std::memset(mailbox + kSelectionOffset, 0, kSelectionSize);
    std::memcpy(mailbox + kSelectionOffset, c.pattern, std::strlen(c.pattern));
    state->AreaAnswer(route, t + 2);
    EXPECT_EQ(std::string(state->currentVci.SN) == "W9CC2412R0000009", c.selected);
  }
}

TEST_F(DiscoveryStateTest, SelectionReadAsAtMost16BytesWithoutNul) {
  // The pattern fills all 16 bytes and slot bytes follow it directly: it must
  // be read as the 16 bytes, not run on into the slots.
  std::memcpy(mailbox + kSelectionOffset, "W9CC2412R0000009", 16);
  std::memcpy(mailbox + kSlotOffset, "TAIL", 4);
  EXPECT_EQ(ReadSelection(mailbox), "W9CC2412R0000009");
  state->AreaAnswer(Vci("W9CC2412R0000009", "ROUTE", "192.168.1.50"), kSec);
  EXPECT_STREQ(state->currentVci.SN, "W9CC2412R0000009");
}

// A refreshed route entry keeps the fields of its first answer and only updates lastSeen.
TEST_F(DiscoveryStateTest, RouteEntryKeepsFirstAnswerAndStaleEntriesDrop) {
  const int64_t t = 100 * kSec;
  DiscoveredVci first = Vci("R1", "ROUTE");
  first.vbatt = 11000;
  state->AreaAnswer(first, t);
  state->AreaAnswer(Vci("OLD", "ROUTE"), t);
  DiscoveredVci later = Vci("R1", "ROUTE");
  later.vbatt = 13000;
  // Walk from the newest: OLD is not older than 3 s yet, R1 matches.
  state->AreaAnswer(later, t + 2 * kSec);
  ASSERT_EQ(state->routeList.size(), 2u);
  // 11000 rather than 13000 shows that the later answer left the stored fields as they were.
  EXPECT_EQ(state->routeList.back().vbatt, 11000u);
  EXPECT_EQ(state->routeList.back().lastSeen, t + 2 * kSec);
  // 4 s later OLD is stale and is dropped on the way to R1.
  state->AreaAnswer(later, t + 4 * kSec + 1);
  ASSERT_EQ(state->routeList.size(), 1u);
  EXPECT_STREQ(state->routeList.front().SN, "R1");
  // A direct answer never enters the list.
  state->AreaAnswer(Vci("U1", "USB"), t + 5 * kSec);
  EXPECT_EQ(state->routeList.size(), 1u);
  EXPECT_STREQ(state->currentVci.SN, "U1");
  // A "NONE" answer changes nothing but the walk.
  state->AreaAnswer(Vci("N1", "NONE"), t + 5 * kSec);
  EXPECT_STREQ(state->currentVci.SN, "U1");
}

// Status starts pending and runs after Started. Once a shutdown control arrives, neither an
// interrogate nor another Started brings it back.
TEST(ServiceStatus, StopIsOneWay) {
  ServiceStatus status;
  EXPECT_EQ(status.state(), SERVICE_START_PENDING);
  status.Started();
  status.Control(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(status.state(), SERVICE_RUNNING);
  status.Control(SERVICE_CONTROL_SHUTDOWN);
  EXPECT_TRUE(status.stopped());
  status.Control(SERVICE_CONTROL_INTERROGATE);  // would report "running" again
  status.Started();
  EXPECT_TRUE(status.stopped());
}
