// The message and received-record layouts: what one side writes the other
// reads back, and where a walk over records stops.
#include <gtest/gtest.h>

#include <vector>

#include "wire/DeviceMessages.h"

using namespace korvain::wire;

TEST(DeviceMessages, MessageRoundTripAndShortInput) {
  const uint8_t data[] = {0xC1, 0xEF, 0x8F};
  std::vector<uint8_t> out = {0xEE};  // appended after what is there
  AppendMsg(out, MsgFields{4, 5, 6, 7, 8, sizeof data, 2}, data);
  ASSERT_EQ(out.size(), 1 + kMsgHeadSize + sizeof data);
  EXPECT_EQ(out[1 + 20], sizeof data);  // DataLength at 20, little-endian
  MsgFields m;
  ASSERT_TRUE(ReadMsg(out.data() + 1, out.size() - 1, m));
  EXPECT_EQ(m.ProtocolID, 4u);
  EXPECT_EQ(m.MsgHandle, 5u);
  EXPECT_EQ(m.RxStatus, 6u);
  EXPECT_EQ(m.TxFlags, 7u);
  EXPECT_EQ(m.Timestamp, 8u);
  EXPECT_EQ(m.ExtraDataIndex, 2u);
  EXPECT_EQ(out[1 + kMsgHeadSize + 2], 0x8F);
  // A head without all of its data, or a short head, does not read.
  EXPECT_FALSE(ReadMsg(out.data() + 1, out.size() - 2, m));
  EXPECT_FALSE(ReadMsg(out.data() + 1, kMsgHeadSize - 1, m));
}

TEST(DeviceMessages, RecordWalk) {
  std::vector<uint8_t> body;
  AppendRxRecord(body, RxRecord{7, 5, 100, 1, 2, {1, 2, 3}});
  // A record of length 23 is stepped over.
  std::vector<uint8_t> odd(23, 0);
  odd[0] = 23;
  body.insert(body.end(), odd.begin(), odd.end());
  AppendRxRecord(body, RxRecord{8, 6, 101, 0, 0, {}});
  const size_t whole = body.size();
  // A record that says it is longer than what is left ends the walk.
  AppendRxRecord(body, RxRecord{9, 6, 102, 0, 0, {4, 5}});
  body[whole] = 200;

  std::vector<RxRecord> seen;
  ForEachRxRecord(body.data(), body.size(), [&](const RxRecordView& v) {
    seen.push_back(RxRecord{v.channel, v.protocol, v.timestamp, v.msgHandle, v.rxStatus,
                            std::vector<uint8_t>(v.data, v.data + v.dataLength)});
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].channel, 7u);
  EXPECT_EQ(seen[0].protocol, 5u);
  EXPECT_EQ(seen[0].timestamp, 100u);
  EXPECT_EQ(seen[0].msgHandle, 1u);
  EXPECT_EQ(seen[0].rxStatus, 2u);
  EXPECT_EQ(seen[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(seen[1].channel, 8u);
  EXPECT_TRUE(seen[1].data.empty());

  // A zero length stops at once instead of looping.
  std::vector<uint8_t> zero(48, 0);
  int calls = 0;
  ForEachRxRecord(zero.data(), zero.size(), [&](const RxRecordView&) { ++calls; });
  EXPECT_EQ(calls, 0);
}
