// Received messages: record intake, callback batches, delivery rules, the
// queue kept without a callback, select, and a callback that re-enters.
#include <map>

#include "J2534Fixture.h"

using namespace korvain;
using namespace korvain::test;

namespace {
std::vector<RxRecord> Records(uint32_t ch, uint32_t protocol, uint32_t n, size_t len = 8) {
  std::vector<RxRecord> r;
  for (uint32_t i = 0; i < n; ++i) {
    RxRecord rec{ch, protocol, i, 1000 + i, 0, std::vector<uint8_t>(len)};
    for (size_t k = 0; k < len; ++k) rec.data[k] = static_cast<uint8_t>(i + k);
    r.push_back(rec);
  }
  return r;
}
}  // namespace

TEST_F(J2534Test, CallbackBatchesOfAtMostHundredInOrder) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t ch = ConnectCan();
  ASSERT_TRUE(sim->Inject(Records(ch, CAN, 250), 250));  // one frame
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 250; }));
  auto b = Inbox().Batches();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].msgs.size(), 100u);
  EXPECT_EQ(b[1].msgs.size(), 100u);
  EXPECT_EQ(b[2].msgs.size(), 50u);
  uint32_t expect = 0;
  for (auto& batch : b) {
    EXPECT_EQ(batch.channel, ch);
    for (size_t i = 0; i < batch.msgs.size(); ++i, ++expect) {
      EXPECT_EQ(batch.msgs[i].Timestamp, expect);
      EXPECT_EQ(batch.msgs[i].MsgHandle, 1000 + expect);
      EXPECT_EQ(batch.data[i][0], static_cast<uint8_t>(expect));
    }
  }
}

// Everything the socket holds is taken in one wake-up before delivery: a
// burst larger than 64 KiB, alternating two channels frame by frame, reaches
// the callback as one run per channel (newest channel first).
TEST_F(J2534Test, BurstBeyond64KiBIsDeliveredInOneWakeUp) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t a = ConnectCan(), b = ConnectCan();
  // The first delivery holds the receive thread until the burst is sent.
  std::atomic<bool> blocked{false}, release{false};
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    if (blocked.exchange(true)) return;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(sim->Inject({RxRecord{a, CAN, 0, 0, 0, {0}}}));
  ASSERT_TRUE(PollUntil([&] { return blocked.load(); }));
  constexpr uint32_t kFrames = 26, kPerFrame = 100;  // 26 x 100 x 32 bytes: 83 KB
  std::vector<RxRecord> burst;
  for (uint32_t f = 0; f < kFrames; ++f)
    for (uint32_t i = 0; i < kPerFrame; ++i)
      burst.push_back(
          RxRecord{f % 2 ? b : a, CAN, f * kPerFrame + i, 0, 0, std::vector<uint8_t>(8)});
  std::atomic<bool> sent{false};
  std::thread injector([&] {
    sim->Inject(burst, kPerFrame);
    sent = true;
  });
  const bool allSent = PollUntil([&] { return sent.load(); });
  release = true;
  injector.join();
  ASSERT_TRUE(allSent);
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 1 + kFrames * kPerFrame; }));
  auto batches = Inbox().Batches();
  std::vector<uint32_t> runs;
  uint32_t last = 0;
  for (size_t i = 1; i < batches.size(); ++i) {
    if (batches[i].channel != b && batches[i].channel != a) continue;
    if (runs.empty() || batches[i].channel != runs.back()) runs.push_back(batches[i].channel);
    for (auto& m : batches[i].msgs) {
      if (i > 1 && batches[i].channel == batches[i - 1].channel) {
        EXPECT_GT(m.Timestamp, last);
      }
      last = m.Timestamp;
    }
  }
  EXPECT_EQ(runs, (std::vector<uint32_t>{b, a}));
}

TEST_F(J2534Test, OneChannelPerCallNewestFirst) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t a = ConnectCan(), b = ConnectCan();
  std::vector<RxRecord> recs = {
      {a, CAN, 1, 0, 0, {1}}, {b, CAN, 2, 0, 0, {2}}, {a, CAN, 3, 0, 0, {3}}};
  ASSERT_TRUE(sim->Inject(recs, 3));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 3; }));
  auto batches = Inbox().Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].channel, b);
  EXPECT_EQ(batches[1].channel, a);
  ASSERT_EQ(batches[1].msgs.size(), 2u);
  EXPECT_EQ(batches[1].msgs[1].Timestamp, 3u);
}

TEST_F(J2534Test, DeliveryRules) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t phys = ConnectCan();
  ISO15765_CHANNEL_DESCRIPTOR iso{0, 0, {0, 0, 7, 0xE0, 0}, {0, 0, 7, 0xE8, 0}};
  uint32_t log = 0;
  ASSERT_EQ(Lib().LogicalConnect(phys, ISO15765_LOGICAL, 0, &iso, &log), STATUS_NOERROR);
  struct Case {
    uint32_t protocol, rxStatus;
    size_t len;
    uint32_t extra, txFlags;
  } cases[] = {
      {ISO15765_LOGICAL, 0, 4, 0, 0},
      {ISO15765_LOGICAL, 0x80, 4, 4, 0},
      {ISO15765_LOGICAL, 0x80, 5, 0, 0},
      {ISO15765_LOGICAL, 0, 12, 12, 0},
      {VQ_BMW15765_LOGICAL, 0, 4, 0, 0},
      {ISO15765_LOGICAL3, 0x80, 5, 0, 0},
      {CAN, 0, 4, 4, 0},
      {FD_CAN, 0, 12, 12, 0x180000},
      {CAN, 0, 3000, 3000, 0},  // longer than a 1024-byte slot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << c.protocol << " " << c.rxStatus << " " << std::dec << c.len);
    Inbox().Clear();
    RxRecord r{log, c.protocol, 1, 2, c.rxStatus, std::vector<uint8_t>(c.len, 0x5A)};
    ASSERT_TRUE(sim->Inject({r}));
    ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 1; }));
    const auto b = Inbox().Batches().at(0);
    EXPECT_EQ(b.channel, log);
    EXPECT_EQ(b.msgs[0].DataLength, c.len);
    EXPECT_EQ(b.msgs[0].ExtraDataIndex, c.extra);
    EXPECT_EQ(b.msgs[0].TxFlags, c.txFlags);
    EXPECT_EQ(b.msgs[0].RxStatus, c.rxStatus);
    EXPECT_EQ(b.data[0], std::vector<uint8_t>(c.len, 0x5A));
  }
}

TEST_F(J2534Test, RecordWalkStopsAtBrokenRecords) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t ch = ConnectCan();
  auto rec = [&](uint32_t length, uint32_t channel, size_t dataBytes) {
    std::vector<uint8_t> r(24 + dataBytes, 0x11);
    wire::WriteLE32(r.data(), length);
    wire::WriteLE32(r.data() + 4, channel);
    wire::WriteLE32(r.data() + 8, CAN);
    wire::WriteLE32(r.data() + 12, 77);  // timestamp marks the good record
    return r;
  };
  auto send = [&](std::vector<std::vector<uint8_t>> records) {
    std::vector<uint8_t> body;
    for (auto& r : records) body.insert(body.end(), r.begin(), r.end());
    return sim->SendFrame(frame::BuildFrame(frame::CMD_RX_MSGS, 0, body));
  };
  // Length 23 is skipped and the walk goes on 23 bytes later; an unknown
  // channel is dropped; a good record follows.
  std::vector<uint8_t> skip23(23, 0);
  wire::WriteLE32(skip23.data(), 23);
  ASSERT_TRUE(send({skip23, rec(24 + 2, 999, 2), rec(24 + 4, ch, 4)}));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 1; }));
  EXPECT_EQ(Inbox().Batches()[0].msgs[0].DataLength, 4u);
  // Length 0, a length below the head and one past the frame end the walk
  // of their frame: no hang, no over-read, the link stays up.
  for (uint32_t bad : {0u, 10u, 24u + 4 + 1000}) {
    SCOPED_TRACE(bad);
    Inbox().Clear();
    ASSERT_TRUE(send({rec(bad, ch, 4), rec(24 + 4, ch, 4)}));
    ASSERT_TRUE(send({rec(24 + 1, ch, 1)}));
    ASSERT_TRUE(PollUntil([] { return Inbox().Total() >= 1; }));
    EXPECT_TRUE(PollUntil([] { return Inbox().Total() == 1; }, 200) || Inbox().Total() == 1);
    EXPECT_EQ(Inbox().Batches().back().msgs[0].DataLength, 1u);
    EXPECT_TRUE(Lib().ScoketIsOpen());
  }
}

TEST_F(J2534Test, WithoutCallbackMessagesWaitForSelect) {
  StartSim();
  OpenOk();
  const uint32_t a = ConnectCan(), b = ConnectCan();
  uint32_t list[3] = {b, 12345, a};
  SCHANNELSET set{0, 1, list};
  EXPECT_EQ(Lib().Select(&set, 1, 1000), STATUS_NOERROR);  // zero channels
  EXPECT_EQ(set.ChannelCount, 0u);
  // Nothing waiting, threshold 1, a time-out: ERR_TIMEOUT and count 0.
  set = SCHANNELSET{3, 1, list};
  EXPECT_EQ(Lib().Select(&set, 1, 100), ERR_TIMEOUT);
  EXPECT_EQ(set.ChannelCount, 0u);
  // Zero time-out: one poll, 0 whatever the count.
  set = SCHANNELSET{3, 3, list};
  EXPECT_EQ(Lib().Select(&set, 1, 0), STATUS_NOERROR);

  ASSERT_TRUE(sim->Inject(Records(a, CAN, 5)));
  ASSERT_TRUE(sim->Inject({RxRecord{12345, CAN, 0, 0, 0, {1}}}));
  uint32_t l2[3] = {b, 12345, a};
  set = SCHANNELSET{3, 1, l2};
  EXPECT_EQ(Lib().Select(&set, 1, 5000), STATUS_NOERROR);
  ASSERT_EQ(set.ChannelCount, 1u);
  EXPECT_EQ(l2[0], a);
  // Threshold 2 cannot be reached: ERR_TIMEOUT with what is ready.
  uint32_t l3[3] = {b, 12345, a};
  set = SCHANNELSET{3, 2, l3};
  EXPECT_EQ(Lib().Select(&set, 1, 100), ERR_TIMEOUT);
  EXPECT_EQ(set.ChannelCount, 1u);

  // CLEAR_RX_QUEUE drops the queued messages even when the VCI refuses.
  sim->Services().ScriptReply(frame::CMD_IOCTL, ERR_FAILED, {});
  EXPECT_EQ(Lib().Ioctl(a, CLEAR_RX_QUEUE, nullptr, nullptr), ERR_FAILED);
  uint32_t l4[1] = {a};
  set = SCHANNELSET{1, 1, l4};
  EXPECT_EQ(Lib().Select(&set, 1, 0), STATUS_NOERROR);
  EXPECT_EQ(set.ChannelCount, 0u);

  // Registering a callback later hands over what arrives from then on.
  ASSERT_TRUE(sim->Inject(Records(b, CAN, 3)));
  uint32_t l5[1] = {b};
  set = SCHANNELSET{1, 1, l5};
  ASSERT_EQ(Lib().Select(&set, 1, 5000), STATUS_NOERROR);
  Lib().RegistCallBack(&RecordingCallback);
  ASSERT_TRUE(sim->Inject(Records(b, CAN, 1)));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 4; }));
}

TEST_F(J2534Test, DisconnectingPhysicalChannelStopsItsLogicalChannels) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t phys = ConnectCan(), other = ConnectCan();
  ISO15765_CHANNEL_DESCRIPTOR iso{};
  uint32_t log1 = 0, log2 = 0, batch[2] = {0, 0};
  ASSERT_EQ(Lib().LogicalConnect(phys, ISO15765_LOGICAL, 0, &iso, &log1), STATUS_NOERROR);
  ASSERT_EQ(Lib().LogicalConnect(other, ISO15765_LOGICAL, 0, &iso, &log2), STATUS_NOERROR);
  BatchCreate15765Item items[2] = {};
  ASSERT_EQ(Lib().BatchCreate15765(other, 2, items, batch), STATUS_NOERROR);
  // Logical disconnect of one leaves its physical channel in place; a
  // logical disconnect or batch free that the VCI refuses still removes the
  // channel locally.
  sim->Services().ScriptReply(frame::CMD_LOGICAL_DISCONNECT, ERR_INVALID_CHANNEL_ID, {});
  EXPECT_EQ(Lib().LogicalDisconnect(log2), ERR_INVALID_CHANNEL_ID);
  sim->Services().ScriptReply(frame::CMD_BATCH_FREE_15765, ERR_FAILED, {});
  EXPECT_EQ(Lib().BatchFree15765(1, &batch[0]), ERR_FAILED);
  ASSERT_EQ(Lib().Disconnect(phys), STATUS_NOERROR);
  std::vector<RxRecord> recs;
  for (uint32_t id : {log1, phys, log2, batch[0], other, batch[1]})
    recs.push_back(RxRecord{id, CAN, id, 0, 0, {1}});
  ASSERT_TRUE(sim->Inject(recs, recs.size()));
  // Only the untouched channels still deliver (give the others a chance to
  // show up by sending a marker behind them).
  ASSERT_TRUE(sim->Inject({RxRecord{other, CAN, 0, 0, 0, {9}}}));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() >= 3; }));
  for (auto& b : Inbox().Batches())
    EXPECT_TRUE(b.channel == other || b.channel == batch[1]) << b.channel;
  EXPECT_EQ(Inbox().Total(), 3u);
}

TEST_F(J2534Test, CallbackThatCallsBackGetsItsOwnResults) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t ch = ConnectCan();
  std::atomic<int> inner{0}, wrong{0};
  CallbackHook() = [&](uint32_t channel, PASSTHRU_MSG* m, uint32_t n) {
    // Keep a copy of the slots: a nested call must not overwrite them.
    std::vector<uint32_t> before;
    for (uint32_t i = 0; i < n; ++i) before.push_back(m[i].Timestamp);
    char fw[80] = "", dll[80], api[80];
    if (Lib().ReadVersion(1, fw, dll, api) != STATUS_NOERROR || std::string(fw) != "VCI-SIM 1.0.0")
      wrong++;
    SCONFIG c[1] = {{DATA_RATE, 0}};
    SCONFIG_LIST l{1, c};
    if (Lib().Ioctl(channel, GET_CONFIG, &l, nullptr) != STATUS_NOERROR || c[0].Value != 500000)
      wrong++;
    for (uint32_t i = 0; i < n; ++i)
      if (m[i].Timestamp != before[i]) wrong++;
    inner++;
  };
  sim->SetRxRate(2000, 8);
  ASSERT_TRUE(PollUntil([&] { return inner >= 20; }, 10000));
  sim->SetRxRate(0, 8);
  // Application threads keep working beside the callback.
  char fw[80], dll[80], api[80];
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  CallbackHook() = nullptr;
  EXPECT_EQ(wrong, 0);
  // Messages arrive in order across nested polls.
  uint32_t last = 0;
  bool ordered = true;
  for (auto& b : Inbox().Batches())
    for (auto& m : b.msgs) {
      if (m.Timestamp <= last && last != 0) ordered = false;
      last = m.Timestamp;
    }
  EXPECT_TRUE(ordered);
  (void)ch;
}

// Messages of one poll are delivered from the receive buffer itself; a call
// made from inside the first callback reads new bytes into that buffer, and
// the messages not yet delivered must come through whole and in order,
// before the ones that call received.
TEST_F(J2534Test, CallFromCallbackKeepsTheRestOfThePollIntact) {
  StartSim();
  Lib().RegistCallBack(&RecordingCallback);
  OpenOk();
  const uint32_t a = ConnectCan(), b = ConnectCan();
  auto later = Records(a, CAN, 270, 40);
  later.erase(later.begin(), later.begin() + 250);
  std::atomic<int> calls{0};
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    if (calls++ != 0) return;
    EXPECT_TRUE(sim->Inject(later, later.size()));
    char fw[80], dll[80], api[80];
    EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  };
  // The newest channel (b) is delivered first; a's messages lead the frame.
  auto recs = Records(a, CAN, 250, 40);
  const auto more = Records(b, CAN, 150, 40);
  recs.insert(recs.end(), more.begin(), more.end());
  ASSERT_TRUE(sim->Inject(recs, recs.size()));  // one frame, two channels
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 420; }));
  std::map<uint32_t, uint32_t> next;
  for (auto& batch : Inbox().Batches())
    for (size_t i = 0; i < batch.msgs.size(); ++i) {
      const uint32_t n = next[batch.channel]++;
      ASSERT_EQ(batch.msgs[i].Timestamp, n);
      ASSERT_EQ(batch.data[i].size(), 40u);
      for (size_t k = 0; k < 40; ++k)
        ASSERT_EQ(batch.data[i][k], static_cast<uint8_t>(n + k)) << batch.channel << " " << n;
    }
  EXPECT_EQ(next[a], 270u);
  EXPECT_EQ(next[b], 150u);
}

TEST_F(J2534Test, SecondCallbackReplacesTheFirst) {
  StartSim();
  static std::atomic<int> first{0};
  first = 0;
  Lib().RegistCallBack([](uint32_t, PASSTHRU_MSG*, uint32_t n) { first += static_cast<int>(n); });
  OpenOk();
  const uint32_t ch = ConnectCan();
  ASSERT_TRUE(sim->Inject(Records(ch, CAN, 2)));
  ASSERT_TRUE(PollUntil([] { return first == 2; }));
  Lib().RegistCallBack(&RecordingCallback);
  ASSERT_TRUE(sim->Inject(Records(ch, CAN, 3)));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 3; }));
  EXPECT_EQ(first, 2);
}

// Without a callback a channel keeps at most 8192 messages, dropping the
// oldest; a callback registered later receives them in order with the next
// poll that brings bytes.
TEST_F(J2534Test, QueueWithoutCallbackKeepsTheNewest) {
  StartSim();
  OpenOk();
  const uint32_t a = ConnectCan(), marker = ConnectCan();
  ASSERT_TRUE(sim->Inject(Records(a, CAN, 8192 + 10, 4)));
  ASSERT_TRUE(sim->Inject(Records(marker, CAN, 1)));
  // Frames are taken in order: once the marker waits, so does everything
  // before it.
  uint32_t list[1] = {marker};
  SCHANNELSET set{1, 1, list};
  ASSERT_EQ(Lib().Select(&set, 1, 5000), STATUS_NOERROR);
  Lib().RegistCallBack(&RecordingCallback);
  // One more for the full queue pushes out the oldest kept one (10).
  ASSERT_TRUE(sim->Inject({RxRecord{a, CAN, 99999, 0, 0, {1}}}));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 8192 + 1; })) << Inbox().Total();
  std::vector<uint32_t> stamps;
  for (const auto& b : Inbox().Batches())
    if (b.channel == a)
      for (const auto& m : b.msgs) stamps.push_back(m.Timestamp);
  ASSERT_EQ(stamps.size(), 8192u);
  EXPECT_EQ(stamps.front(), 11u);
  EXPECT_EQ(stamps[8190], 8201u);
  EXPECT_EQ(stamps.back(), 99999u);
}

// The queue kept without a callback is bounded by bytes as well: large
// messages push out the oldest once a channel holds 16 MiB.
TEST_F(J2534Test, QueueWithoutCallbackIsBoundedInBytes) {
  StartSim();
  OpenOk();
  const uint32_t a = ConnectCan(), marker = ConnectCan();
  constexpr size_t kLen = 512 * 1024;  // 32 of these fill the 16 MiB
  auto big = Records(a, CAN, 40, kLen);
  ASSERT_TRUE(sim->Inject(big, 1));  // one message per frame, under the frame limit
  ASSERT_TRUE(sim->Inject(Records(marker, CAN, 1)));
  uint32_t list[1] = {marker};
  SCHANNELSET set{1, 1, list};
  ASSERT_EQ(Lib().Select(&set, 1, 10000), STATUS_NOERROR);
  Lib().RegistCallBack(&RecordingCallback);
  ASSERT_TRUE(sim->Inject(Records(marker, CAN, 1)));
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 32 + 2; })) << Inbox().Total();
  std::vector<uint32_t> stamps;
  for (const auto& b : Inbox().Batches())
    if (b.channel == a)
      for (const auto& m : b.msgs) stamps.push_back(m.Timestamp);
  ASSERT_EQ(stamps.size(), 32u);
  EXPECT_EQ(stamps.front(), big[8].timestamp);
  EXPECT_EQ(stamps.back(), big[39].timestamp);
}
