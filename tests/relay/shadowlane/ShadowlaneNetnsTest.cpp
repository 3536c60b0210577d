// Shadowlane end to end, inside a private network namespace: the real
// pass-through library drives a simulated local VCI, and a second simulated
// VCI sits behind Linkrover (the workshop side), reached through the
// relay-server stand-in.  The remote VCI is at 169.254.100.1, where the
// workshop side opens the VCI; the local one at 169.254.100.2 (the setting
// that names the local VCI).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "passthru/J2534.h"
#include "platform/SharedArea.h"
#include "relay/DescriptionArea.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/shadowlane/Shadowlane.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "tools/relay-server/RelayServer.h"
#include "tools/vci-sim/DeviceLinkServer.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::tools::RelayServer;
using korvain::vcisim::DeviceLinkServer;
using korvain::vcisim::ServerOptions;
using namespace korvain::relay::shadow;
namespace frame = korvain::frame;

namespace {

constexpr const char* kServer = "127.0.0.1";
constexpr const char* kSn = "SHADOWE2E0000001";
constexpr uint32_t kKey = 135790;

uint32_t At(const std::vector<uint8_t>& f, size_t offset) {
  return offset + 4 <= f.size() ? korvain::wire::ReadLE32(f.data() + offset) : 0xDEADBEEF;
}

std::vector<std::vector<uint8_t>> Requests(DeviceLinkServer& vci, uint32_t command) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : vci.Requests())
    if (r.command == command) out.push_back(r.frame);
  return out;
}

// Messages of every CMD_QUEUE_MSGS request for `channel`: their data bytes.
std::vector<std::vector<uint8_t>> Queued(DeviceLinkServer& vci, uint32_t channel) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : Requests(vci, frame::CMD_QUEUE_MSGS)) {
    if (At(f, 16) != channel) continue;
    size_t off = 24;
    for (uint32_t i = 0; i < At(f, 20) && off + 28 <= f.size(); ++i) {
      const uint32_t length = At(f, off + 20);
      if (off + 28 + length > f.size()) break;
      out.emplace_back(f.begin() + off + 28, f.begin() + off + 28 + length);
      off += 28 + length;
    }
  }
  return out;
}

// The open channel of `protocol` on a simulator (0: none).
uint32_t ChannelOf(DeviceLinkServer& vci, uint32_t protocol) {
  for (const auto& [id, p] : vci.Services().Channels())
    if (p == protocol) return id;
  return 0;
}

void Inject(DeviceLinkServer& vci, uint32_t channel, uint32_t protocol, uint8_t first,
            uint32_t count) {
  std::vector<korvain::wire::RxRecord> records;
  for (uint32_t m = 0; m < count; ++m) {
    korvain::wire::RxRecord r;
    r.channel = channel;
    r.protocol = protocol;
    r.timestamp = m;
    r.data = {0x00, 0x00, 0x07, 0xE8, static_cast<uint8_t>(first + m), 0x11, 0x22, 0x33};
    records.push_back(r);
  }
  ASSERT_TRUE(vci.Inject(records));
}

class ShadowlaneNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!korvain::test::EnterPrivateNetwork(true, &why)) GTEST_SKIP() << why;
    entered_ = true;
  }

  void TearDown() override {
    if (object_) object_->Close();
    if (rover_) Linkrover_Destruct(rover_);
    if (handle_) ::dlclose(handle_);
  }

  bool entered_ = false;
  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
  void* handle_ = nullptr;
  Shadowlane* object_ = nullptr;
  Linkrover* rover_ = nullptr;
};

TEST_F(ShadowlaneNetns, TwoVcisJoinedThroughTheRelay) {
  ServerOptions localOptions;
  localOptions.bindAddress = "169.254.100.2";
  DeviceLinkServer localVci(localOptions);
  ServerOptions remoteOptions;
  remoteOptions.bindAddress = "169.254.100.1";
  DeviceLinkServer remoteVci(remoteOptions);
  std::string error;
  ASSERT_TRUE(localVci.Start(&error)) << error;
  ASSERT_TRUE(remoteVci.Start(&error)) << error;
  remoteVci.Services().SetPinVoltage(8, 400);  // ignition off

  RelayServer::Options relayOptions;
  relayOptions.bindAddress = kServer;
  relayOptions.port = 0;
  RelayServer relay(relayOptions);
  ASSERT_TRUE(relay.Start(&error)) << error;
  env_.Setting("RelayServerPort", std::to_string(relay.port()));
  env_.Setting("ShadowlaneLocalVci", "169.254.100.2");

  // The workshop side logs in as the client of its VCI.
  ASSERT_TRUE(korvain::test::WriteDescriptionArea(kSn, "169.254.100.3", "169.254.100.1"));
  int32_t roverStatus = 0;
  rover_ = Linkrover_Construct(kServer, relay.port(), kSn, "shop", kKey, "dk", &roverStatus);
  ASSERT_NE(rover_, nullptr) << roverStatus;

  // The technician side: Shadowlane.so as the main program loads it, with
  // the pass-through library found beside it.
  handle_ = ::dlopen(BinPath("Shadowlane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle_, nullptr) << ::dlerror();
  auto create = reinterpret_cast<Shadowlane* (*)(void*)>(::dlsym(handle_, "CreateShadowlane"));
  ASSERT_NE(create, nullptr);
  object_ = create(nullptr);
  ASSERT_EQ(object_->Open(kServer, kSn, "tech", kKey), REMOTE_STATUS_NOERROR);

  // Two channels as the main program opens them: classic CAN and CAN FD.
  uint32_t can = 0, fd = 0;
  const uint32_t canPins[] = {6, 14};
  const uint32_t fdPins[] = {3, 11};
  ASSERT_TRUE(object_->Connect(CAN, canPins, 2, 500000, 0, &can));
  ASSERT_TRUE(object_->Connect(CAN, fdPins, 2, 500000, 2000000, &fd));
  for (DeviceLinkServer* vci : {&localVci, &remoteVci}) {
    SCOPED_TRACE(vci == &localVci ? "local" : "remote");
    const auto connects = Requests(*vci, frame::CMD_CONNECT);
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(At(connects[0], 16), static_cast<uint32_t>(CAN));
    EXPECT_EQ(At(connects[1], 16), static_cast<uint32_t>(FD_CAN));
    for (const auto& c : connects) {
      EXPECT_EQ(At(c, 20), 0x800900u);
      EXPECT_EQ(At(c, 24), 500000u);
    }
    const auto filters = Requests(*vci, frame::CMD_START_FILTER);
    ASSERT_EQ(filters.size(), 4u);
    for (size_t i = 0; i < filters.size(); ++i) {
      EXPECT_EQ(At(filters[i], 20), static_cast<uint32_t>(PASS_FILTER));
      EXPECT_EQ(At(filters[i], 24 + 12), i % 2 == 0 ? 0u : 0x100u);  // 11-bit, then 29-bit
    }
    const auto ioctls = Requests(*vci, frame::CMD_IOCTL);
    ASSERT_EQ(ioctls.size(), 1u);
    EXPECT_EQ(At(ioctls[0], 28), static_cast<uint32_t>(FD_CAN_DATA_PHASE_RATE));
    EXPECT_EQ(At(ioctls[0], 32), 2000000u);
  }
  EXPECT_EQ(can, ChannelOf(localVci, CAN));
  const uint32_t remoteCan = ChannelOf(remoteVci, CAN);
  ASSERT_NE(remoteCan, 0u);

  object_->EnableForward(8);
  // Local bus to remote bus, and back.
  Inject(localVci, can, CAN, 0x10, 3);
  ASSERT_TRUE(PollUntil([&] { return Queued(remoteVci, remoteCan).size() == 3; }, 5000));
  EXPECT_EQ(Queued(remoteVci, remoteCan)[2],
            (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8, 0x12, 0x11, 0x22, 0x33}));
  Inject(remoteVci, remoteCan, CAN, 0x40, 4);
  ASSERT_TRUE(PollUntil([&] { return Queued(localVci, can).size() == 4; }, 5000));
  EXPECT_EQ(Queued(localVci, can)[0],
            (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8, 0x40, 0x11, 0x22, 0x33}));

  // The remote ignition, asked with every ping of the workshop side.
  auto poll = [&] {
    int8_t status = 0;
    char user[32] = {}, ip[32] = {};
    rover_->GetConnectionStatus(&status, user, ip);
  };
  auto ignitionChannels = [&] {
    size_t n = 0;
    for (const auto& [id, protocol] : localVci.Services().Channels()) n += protocol == ISO14230;
    return n;
  };
  poll();
  ASSERT_TRUE(
      PollUntil([&] { return !Requests(remoteVci, frame::CMD_READ_PIN_VOLTAGE).empty(); }, 5000));
  EXPECT_EQ(ignitionChannels(), 0u);
  remoteVci.Services().SetPinVoltage(8, 12500);
  ASSERT_TRUE(PollUntil(
      [&] {
        poll();
        return ignitionChannels() == 1;
      },
      5000, 100));
  const auto ignition = Requests(localVci, frame::CMD_CONNECT).back();
  EXPECT_EQ(At(ignition, 16), static_cast<uint32_t>(ISO14230));
  EXPECT_EQ(At(ignition, 24), 10416u);
  EXPECT_EQ(At(ignition, 32), 8u);
  remoteVci.Services().SetPinVoltage(8, 300);
  ASSERT_TRUE(PollUntil(
      [&] {
        poll();
        return ignitionChannels() == 0;
      },
      5000, 100));
  // The pins are released with a CAN channel on 1 and 9, opened and closed.
  ASSERT_TRUE(
      PollUntil([&] { return At(Requests(localVci, frame::CMD_CONNECT).back(), 32) == 1; }, 3000));

  // Close leaves neither simulator with an open channel.
  object_->Close();
  object_ = nullptr;
  EXPECT_TRUE(localVci.Services().Channels().empty());
  EXPECT_TRUE(PollUntil([&] { return remoteVci.Services().Channels().empty(); }, 3000));
  // The simulator logs a request on its own thread: wait for it there too.
  EXPECT_TRUE(PollUntil([&] { return Requests(localVci, frame::CMD_CLOSE).size() == 1; }, 3000));
  EXPECT_TRUE(PollUntil([&] { return Requests(remoteVci, frame::CMD_CLOSE).size() == 1; }, 3000));
  EXPECT_TRUE(PollUntil([&] { return remoteVci.ConnectionCount() == 0; }, 3000));
  EXPECT_TRUE(PollUntil([&] { return localVci.ConnectionCount() == 0; }, 3000));
}

}  // namespace
