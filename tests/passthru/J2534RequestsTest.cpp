// Channel, message and ioctl requests: the frame each call sends, what it
// copies back, and what is refused without a frame.
#include "J2534Fixture.h"

using namespace korvain;
using namespace korvain::test;

namespace {
// Builds a message that points into the caller's vector instead of copying it. The length fields
// and the trailing buffer size all equal data.size(), so the message is valid only while the
// vector lives unresized.
PASSTHRU_MSG Msg(uint32_t protocol, std::vector<uint8_t>& data) {
  return PASSTHRU_MSG{protocol,
                      0,
                      0,
                      0,
                      0,
                      static_cast<uint32_t>(data.size()),
                      static_cast<uint32_t>(data.size()),
                      data.data(),
                      static_cast<uint32_t>(data.size())};
}
}  // namespace

TEST_F(J2534Test, RequestFrameLayouts) {
  StartSim();
  OpenOk();
  uint32_t pins[3] = {6, 14, 16};
  uint32_t ch = 0;
  // The resource holds three pins. The connect frame carries the pin count at offset 28 and then
  // one 4-byte entry per pin from offset 32.
  ASSERT_EQ(Lib().Connect(1, CAN, 0x800, 500000, RESOURCE_STRUCT{1, 3, pins}, &ch), STATUS_NOERROR);
  auto f = Logged(frame::CMD_CONNECT).at(0).frame;
  // 44 bytes = 32 + 3 pins × 4. Pin 16, the third entry, therefore sits at 32 + 2×4 = 40.
  ASSERT_EQ(f.size(), 44u);
  EXPECT_EQ(At(f, 16), CAN);
  EXPECT_EQ(At(f, 20), 0x800u);
  EXPECT_EQ(At(f, 24), 500000u);
  EXPECT_EQ(At(f, 28), 3u);
  EXPECT_EQ(At(f, 32), 6u);
  EXPECT_EQ(At(f, 40), 16u);

  // Logical connect: the frame's length follows the protocol.
  ISO15765_CHANNEL_DESCRIPTOR iso{0x80, 0, {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  // The same 12 bytes serve as the descriptor for IP4, TCP client and UDP logical channels.
  uint8_t ip[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Each row gives the protocol, the descriptor passed in, and the logical-connect frame length
  // expected for that protocol. J1939 takes no descriptor and gets a bare 28-byte frame.
  struct L {
    uint32_t protocol;
    void* desc;
    size_t length;
  } logical[] = {{ISO15765_LOGICAL, &iso, 46},
                 {IP4_LOGICAL, ip, 48},
                 {TCP_CLIENT_LOGICAL, ip, 48},
                 {UDP_LOGICAL, ip, 40},
                 {J1939_LOGICAL, nullptr, 28}};
  for (const auto& l : logical) {
    uint32_t lch = 0;
    ASSERT_EQ(Lib().LogicalConnect(ch, l.protocol, 0, l.desc, &lch), STATUS_NOERROR);
    // back() is used because each pass appends one more logical-connect frame to the log.
    auto lf = Logged(frame::CMD_LOGICAL_CONNECT).back().frame;
    EXPECT_EQ(lf.size(), l.length) << std::hex << l.protocol;
    EXPECT_EQ(At(lf, 16), ch);
    EXPECT_EQ(At(lf, 20), l.protocol);
  }
  // Index 0 is the ISO 15765 row. Its first flag word (0x80) is at 28, the 5 local address bytes
  // start at 36, and the 5 remote bytes end at 45, so 46 bytes in all.
  auto isoFrame = Logged(frame::CMD_LOGICAL_CONNECT).at(0).frame;
  EXPECT_EQ(At(isoFrame, 28), 0x80u);
  EXPECT_EQ(isoFrame[36], 1);
  EXPECT_EQ(isoFrame[45], 10);
  // Index 3 is the UDP row. Its 40-byte frame holds the 12 descriptor bytes at 28..39, so byte 39
  // is the last one, 12.
  auto udp = Logged(frame::CMD_LOGICAL_CONNECT).at(3).frame;
  EXPECT_EQ(udp[39], 12);

  std::vector<uint8_t> d5 = {1, 2, 3, 4, 5}, d3 = {7, 8, 9};
  PASSTHRU_MSG m5 = Msg(CAN, d5), m3 = Msg(CAN, d3);
  uint32_t id = 0;
  ASSERT_EQ(Lib().StartPeriodicMsg(ch, &m5, &id, 250), STATUS_NOERROR);
  f = Logged(frame::CMD_START_PERIODIC).at(0).frame;
  // The periodic frame has a 52-byte fixed part. The interval sits at 20 and the message header
  // starts at 24, with its DataLength 20 bytes in. The 5 data bytes follow from 52, so f[52] is
  // d5's first byte.
  EXPECT_EQ(f.size(), 52u + 5);
  EXPECT_EQ(At(f, 20), 250u);
  EXPECT_EQ(At(f, 24 + 20), 5u);  // DataLength of the wire message
  EXPECT_EQ(f[52], 1);
  ASSERT_EQ(Lib().StartMsgFilter(ch, PASS_FILTER, &m5, &m3, &id), STATUS_NOERROR);
  f = Logged(frame::CMD_START_FILTER).at(0).frame;
  // 24-byte head + 28-byte mask header + 5 mask bytes + 28-byte pattern header + 3 pattern bytes =
  // 88.
  EXPECT_EQ(f.size(), 80u + 5 + 3);
  EXPECT_EQ(At(f, 20), PASS_FILTER);
  // The pattern header starts after the mask header and mask data, at 24 + 28 + 5. Its DataLength
  // is another 20 bytes in.
  EXPECT_EQ(At(f, 24 + 28 + 5 + 20), 3u);  // pattern's DataLength
  EXPECT_EQ(Lib().StopMsgFilter(ch, id), STATUS_NOERROR);
  EXPECT_EQ(Logged(frame::CMD_STOP_FILTER).at(0).frame.size(), 24u);
  // Id 9 was never returned by StartPeriodicMsg. The stop frame is still sent and the simulator
  // answers STATUS_NOERROR.
  EXPECT_EQ(Lib().StopPeriodicMsg(ch, 9), STATUS_NOERROR);
  EXPECT_EQ(Logged(frame::CMD_STOP_PERIODIC).at(0).frame.size(), 24u);

  PASSTHRU_MSG two[2] = {m5, m3};
  uint32_t n = 2;
  ASSERT_EQ(Lib().QueueMsgs(ch, two, &n), STATUS_NOERROR);
  f = Logged(frame::CMD_QUEUE_MSGS).at(0).frame;
  // Each queued message adds a 28-byte header plus its data: 24 + (28 + 5) + (28 + 3) = 88.
  EXPECT_EQ(f.size(), 24u + 28 + 5 + 28 + 3);
  // A zero count with a null array is not refused. It sends the bare 24-byte head.
  n = 0;
  ASSERT_EQ(Lib().QueueMsgs(ch, nullptr, &n), STATUS_NOERROR);
  EXPECT_EQ(Logged(frame::CMD_QUEUE_MSGS).at(1).frame.size(), 24u);

  uint32_t vpin = 15;
  ASSERT_EQ(Lib().SetProgrammingVoltage(1, RESOURCE_STRUCT{1, 1, &vpin}, 18000), STATUS_NOERROR);
  f = Logged(frame::CMD_SET_PROG_VOLTAGE).at(0).frame;
  // The programming-voltage frame carries the single pin at 16 and the millivolts at 20.
  ASSERT_EQ(f.size(), 24u);
  EXPECT_EQ(At(f, 16), 15u);
  EXPECT_EQ(At(f, 20), 18000u);

  BatchCreate15765Item items[2] = {{1, 2, 3, 0x7E0, 0x7E8, 8, 20, 0, 0xAA55, 1, 2},
                                   {4, 5, 6, 0x7E1, 0x7E9, 0, 0, 64, 0, 0, 0}};
  uint32_t out[2] = {0, 0};
  ASSERT_EQ(Lib().BatchCreate15765(ch, 2, items, out), STATUS_NOERROR);
  f = Logged(frame::CMD_BATCH_CREATE_15765).at(0).frame;
  // Two items take 72 bytes, so each is 36 bytes. They follow the 24-byte head, with the item
  // count at 20.
  ASSERT_EQ(f.size(), 24u + 72);
  EXPECT_EQ(At(f, 20), 2u);
  EXPECT_EQ(0, std::memcmp(f.data() + 24, items, 72));  // forwarded unchanged
  EXPECT_NE(out[0], 0u);
  // The simulator hands out consecutive handles for one batch.
  EXPECT_EQ(out[1], out[0] + 1);
  ASSERT_EQ(Lib().BatchFree15765(2, out), STATUS_NOERROR);
  f = Logged(frame::CMD_BATCH_FREE_15765).at(0).frame;
  // The free frame is 20 bytes of head plus the two handles, with the count at 16 and the handles
  // from 20.
  ASSERT_EQ(f.size(), 28u);
  EXPECT_EQ(At(f, 16), 2u);
  EXPECT_EQ(At(f, 20), out[0]);
}

TEST_F(J2534Test, LocalRefusalsSendNoFrame) {
  StartSim();
  uint32_t ch = 0;
  RESOURCE_STRUCT none{1, 0, nullptr};
  // Before a device is opened, Connect fails on the open check even with an unknown protocol.
  EXPECT_EQ(Lib().Connect(1, 9, 0, 500000, none, &ch), ERR_DEVICE_NOT_CONNECTED);
  OpenOk();
  // With a device open, protocol ids 0, 9 and 11 are refused by the library itself.
  for (uint32_t p : {0u, 9u, 11u})
    EXPECT_EQ(Lib().Connect(1, p, 0, 500000, none, &ch), ERR_PROTOCOL_ID_NOT_SUPPORTED);
  // The open check and the protocol checks both reject before anything reaches the simulator.
  EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(J2534Test, QueueCountsFollowTheVcisAnswer) {
  StartSim();
  OpenOk();
  const uint32_t ch = ConnectCan();
  std::vector<uint8_t> d = {1, 2, 3};
  std::vector<PASSTHRU_MSG> msgs(10, Msg(CAN, d));
  // Encodes a reply payload holding one little-endian 32-bit count.
  auto count = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    wire::WriteLE32(b.data(), v);
    return b;
  };
  // Each case scripts the VCI's result and reported count for 10 queued messages. A success count
  // above 10 is clamped to 10 (12 → 10). ERR_TIMEOUT still reports the VCI's count (4).
  // ERR_INVALID_MSG leaves the caller's count at 10 whatever the reply says.
  struct Case {
    uint32_t result, replyCount, expectResult, expectCount;
  } cases[] = {{ERR_TIMEOUT, 4, ERR_TIMEOUT, 4},
               {STATUS_NOERROR, 12, STATUS_NOERROR, 10},
               {STATUS_NOERROR, 7, STATUS_NOERROR, 7},
               {ERR_INVALID_MSG, 3, ERR_INVALID_MSG, 10}};
  for (const auto& c : cases) {
    sim->Services().ScriptReply(frame::CMD_QUEUE_MSGS, c.result, count(c.replyCount));
    uint32_t n = 10;
    EXPECT_EQ(Lib().QueueMsgs(ch, msgs.data(), &n), c.expectResult);
    EXPECT_EQ(n, c.expectCount);
  }
}

// Which command and frame length each ioctl sends; unsupported ones are
// refused locally.
TEST_F(J2534Test, IoctlTable) {
  StartSim();
  // Both the device-wide and the channel ioctl fail the open check first.
  EXPECT_EQ(Lib().Ioctl(5, SET_DEVICE_CONFIG, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Lib().Ioctl(5, GET_CONFIG, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
  OpenOk();
  const uint32_t ch = ConnectCan();
  // Clears the log so the Connect frame does not count as an ioctl request.
  sim->Log().Clear();

  SCONFIG pairs[2] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
  SCONFIG_LIST cfg{2, pairs};
  uint8_t bytes[3] = {0x33, 0x44, 0x55};
  SBYTE_ARRAY arr{3, bytes};
  uint8_t outBytes[8];
  SBYTE_ARRAY outArr{8, outBytes};
  std::vector<uint8_t> d4 = {0xC1, 0x33, 0xF1, 0x81};
  PASSTHRU_MSG in = Msg(ISO14230, d4);
  uint8_t outData[64];
  PASSTHRU_MSG outMsg{0, 0, 0, 0, 0, 0, 0, outData, sizeof outData};
  REPEAT_MSG_SETUP rep{100, 0, {in, in, in}};
  uint32_t u = 7, out = 0, two[2] = {1, 2};
  uint32_t pin = 15;
  RESOURCE_STRUCT pinRes{1, 1, &pin};
  SPARAM params[3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  SPARAM_LIST plist{3, params};

  // For each id: the two arguments, the command sent, and the frame length. CMD_IOCTL frames use a
  // 24-byte head with the channel at 16 and the id at 20. Byte arrays add 4 + 3 bytes (31).
  // FAST_INIT with input adds a flag word, a 28-byte header and 4 data bytes (60); with output
  // only it adds just the flag word (28). Device commands use shorter heads and are checked only
  // for command and length.
  struct Case {
    uint32_t id;
    void *in, *out;
    uint32_t command;
    size_t length;
  } cases[] = {
      {GET_CONFIG, &cfg, nullptr, frame::CMD_IOCTL, 44},
      {SET_CONFIG, &cfg, nullptr, frame::CMD_IOCTL, 44},
      {FIVE_BAUD_INIT, &arr, &outArr, frame::CMD_IOCTL, 31},
      {FAST_INIT, &in, nullptr, frame::CMD_IOCTL, 60},
      {FAST_INIT, nullptr, &outMsg, frame::CMD_IOCTL, 28},
      {CLEAR_TX_QUEUE, nullptr, nullptr, frame::CMD_IOCTL, 24},
      {CLEAR_RX_QUEUE, nullptr, nullptr, frame::CMD_IOCTL, 24},
      {CLEAR_PERIODIC_MSGS, nullptr, nullptr, frame::CMD_IOCTL, 24},
      {CLEAR_MSG_FILTERS, nullptr, nullptr, frame::CMD_IOCTL, 24},
      {CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr, frame::CMD_IOCTL, 24},
      {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &arr, nullptr, frame::CMD_IOCTL, 31},
      {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &arr, nullptr, frame::CMD_IOCTL, 31},
      {BUS_ON, nullptr, nullptr, frame::CMD_IOCTL, 24},
      {START_REPEAT_MESSAGE, &rep, &out, frame::CMD_IOCTL, 116 + 12},
      {QUERY_REPEAT_MESSAGE, &u, &out, frame::CMD_IOCTL, 28},
      {STOP_REPEAT_MESSAGE, &u, nullptr, frame::CMD_IOCTL, 28},
      {REQUEST_CONNECTION, &arr, nullptr, frame::CMD_IOCTL, 31},
      {TEARDOWN_CONNECTION, &arr, nullptr, frame::CMD_IOCTL, 31},
      {ETH_ACTIVATION_PULLUP, &u, nullptr, frame::CMD_IOCTL, 28},
      {GET_DATALENGTH_IN_FIRST_PTMSG, nullptr, &out, frame::CMD_IOCTL, 24},
      {ASYNC_FIVE_BAUD_INIT, &arr, nullptr, frame::CMD_IOCTL, 31},
      {ASYNC_FAST_INIT, &in, nullptr, frame::CMD_IOCTL, 60},
      {ASYNC_DETECT_BAUDRATE_INIT, &arr, nullptr, frame::CMD_IOCTL, 31},
      {READ_PIN_VOLTAGE, &pinRes, &out, frame::CMD_READ_PIN_VOLTAGE, 20},
      {READ_PROG_VOLTAGE, nullptr, &out, frame::CMD_READ_PROG_VOLTAGE, 20},
      {GET_DEVICE_CONFIG, &cfg, nullptr, frame::CMD_GET_DEVICE_CONFIG, 36},
      {GET_DEVICE_INFO, nullptr, &plist, frame::CMD_GET_DEVICE_INFO, 56},
      {SET_DOIP_PULL_UP_ACTIVE, two, &out, frame::CMD_SET_DOIP_PULL_UP, 24},
      {SET_DOIP_ETH_PIN_ASSIGNMENT_OPTION, two, nullptr, frame::CMD_SET_DOIP_PIN_OPTION, 24},
      {SET_DOIP_RJ45_ROUTE_LAN9514_OPTION, &u, nullptr, frame::CMD_SET_DOIP_ROUTE_OPTION, 20},
      {VQ_DEVICE_IOCTL_23, &u, nullptr, frame::CMD_DEVICE_23, 20},
  };
  for (const auto& c : cases) {
    // Puts the failing ioctl id into every assertion message inside this loop.
    SCOPED_TRACE(::testing::Message() << "ioctl 0x" << std::hex << c.id);
    sim->Log().Clear();
    EXPECT_EQ(Lib().Ioctl(ch, c.id, c.in, c.out), STATUS_NOERROR);
    auto reqs = sim->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].command, c.command);
    EXPECT_EQ(reqs[0].frame.size(), c.length);
    if (c.command == frame::CMD_IOCTL) {
      EXPECT_EQ(At(reqs[0].frame, 16), ch);
      EXPECT_EQ(At(reqs[0].frame, 20), c.id);
    }
  }
  sim->Log().Clear();
  // These ids are refused locally even with a device open. The list includes SET_DEVICE_CONFIG,
  // undefined values and the 32-bit maximum.
  for (uint32_t id : {SET_DEVICE_CONFIG, PROTECT_J1939_ADDR, GET_PROTOCOL_INFO,
                      READ_IGNITION_VOLTAGE, 6u, 0x10000007u, 0xFFFFFFFFu})
    EXPECT_EQ(Lib().Ioctl(ch, id, &u, &out), ERR_IOCTL_ID_NOT_SUPPORTED) << std::hex << id;
  EXPECT_TRUE(sim->Requests().empty());
}

TEST_F(J2534Test, IoctlRepliesAreCopiedBack) {
  StartSim();
  OpenOk();
  const uint32_t ch = ConnectCan();
  SCONFIG set[1] = {{DATA_RATE, 250000}};
  SCONFIG_LIST setList{1, set};
  ASSERT_EQ(Lib().Ioctl(ch, SET_CONFIG, &setList, nullptr), STATUS_NOERROR);
  SCONFIG get[2] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
  SCONFIG_LIST getList{2, get};
  ASSERT_EQ(Lib().Ioctl(ch, GET_CONFIG, &getList, nullptr), STATUS_NOERROR);
  EXPECT_EQ(get[0].Value, 250000u);
  // The first value is the one SET_CONFIG stored. The second is whatever the simulator holds for
  // that parameter.
  EXPECT_EQ(get[1].Value, 500000u);

  uint32_t pin = 15, mv = 0;
  RESOURCE_STRUCT res{1, 1, &pin};
  // READ_PIN_VOLTAGE goes to device 1, not to the channel. The pin number is sent at 16 and the
  // millivolts come back into mv.
  ASSERT_EQ(Lib().Ioctl(1, READ_PIN_VOLTAGE, &res, &mv), STATUS_NOERROR);
  EXPECT_EQ(At(Logged(frame::CMD_READ_PIN_VOLTAGE).at(0).frame, 16), 15u);
  EXPECT_EQ(mv, 12015u);

  // FAST_INIT flags: 1 without output, 2 without input.
  std::vector<uint8_t> d = {0xC1, 0x33};
  PASSTHRU_MSG in = Msg(ISO14230, d);
  ASSERT_EQ(Lib().Ioctl(ch, FAST_INIT, &in, nullptr), STATUS_NOERROR);
  uint8_t buf[16];
  PASSTHRU_MSG out{0, 0, 0, 0, 0, 0, 0, buf, sizeof buf};
  ASSERT_EQ(Lib().Ioctl(ch, FAST_INIT, nullptr, &out), STATUS_NOERROR);
  auto fi = Logged(frame::CMD_IOCTL);
  // The second-to-last ioctl frame is the input-only call and the last is the output-only call.
  // The flag word at 24 tells them apart.
  EXPECT_EQ(At(fi[fi.size() - 2].frame, 24), 1u);
  EXPECT_EQ(At(fi.back().frame, 24), 2u);
  EXPECT_EQ(out.ProtocolID, ISO14230);
  // The answer is 3 bytes long, although the earlier input had only 2.
  ASSERT_EQ(out.DataLength, 3u);
  EXPECT_EQ(buf[0], 0xC1);
  // The answer does not fit a 2-byte buffer: refused, nothing written past it.
  uint8_t small[2 + 4] = {0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  PASSTHRU_MSG tiny{0, 0, 0, 0, 0, 0, 0, small, 2};
  EXPECT_EQ(Lib().Ioctl(ch, FAST_INIT, nullptr, &tiny), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[2], 0xEE);
  // FIVE_BAUD_INIT: bounded by the caller's array.
  uint8_t kb[1] = {0};
  SBYTE_ARRAY inArr{1, kb}, outArr{1, kb};
  // The 2-byte answer does not fit a 1-byte output array. With a 4-byte array, NumOfBytes is set
  // to the 2 bytes written.
  EXPECT_EQ(Lib().Ioctl(ch, FIVE_BAUD_INIT, &inArr, &outArr), ERR_BUFFER_TOO_SMALL);
  uint8_t kb2[4] = {0};
  SBYTE_ARRAY outArr2{4, kb2};
  ASSERT_EQ(Lib().Ioctl(ch, FIVE_BAUD_INIT, &inArr, &outArr2), STATUS_NOERROR);
  EXPECT_EQ(outArr2.NumOfBytes, 2u);
  EXPECT_EQ(kb2[0], 0x08);

  SPARAM params[2] = {{7, 0, 0}, {9, 0, 0}};
  SPARAM_LIST pl{2, params};
  ASSERT_EQ(Lib().Ioctl(1, GET_DEVICE_INFO, nullptr, &pl), STATUS_NOERROR);
  // Values and Supported flags are filled per requested parameter id, here id 9.
  EXPECT_EQ(params[1].Value, 10u);
  EXPECT_EQ(params[1].Supported, 1u);
  // A reply shorter than the list it must fill is a failure; pairs untouched.
  sim->Services().ScriptReply(frame::CMD_IOCTL, 0, {2, 0, 0, 0});
  get[0].Value = 1;
  EXPECT_EQ(Lib().Ioctl(ch, GET_CONFIG, &getList, nullptr), ERR_FAILED);
  EXPECT_EQ(get[0].Value, 1u);
}

// Every call first checks that a device is open (the read-version call still
// gives the library's version); with one open, a caller's message whose
// DataLength runs past its non-zero DataBufferSize is refused before any
// frame is built.
TEST_F(J2534Test, NotOpenAndBadCallerMessagesSendNoFrame) {
  StartSim();
  std::vector<uint8_t> d(4, 0x11);
  // DataLength 9 against a 4-byte buffer makes this message invalid, while good stays valid.
  PASSTHRU_MSG bad = Msg(CAN, d);
  bad.DataLength = 9;  // the buffer holds 4
  PASSTHRU_MSG good = Msg(CAN, d);
  // The bad message sits in the middle slot, so START_REPEAT_MESSAGE must check every entry.
  REPEAT_MSG_SETUP rep{100, 0, {good, bad, good}};
  uint32_t id = 0, n = 1, out = 0;
  struct Case {
    const char* call;
    std::function<uint32_t()> run;
  } cases[] = {
      {"QueueMsgs", [&] { return Lib().QueueMsgs(5, &bad, &n); }},
      {"StartPeriodicMsg", [&] { return Lib().StartPeriodicMsg(5, &bad, &id, 100); }},
      {"StartMsgFilter", [&] { return Lib().StartMsgFilter(5, PASS_FILTER, &good, &bad, &id); }},
      {"FAST_INIT", [&] { return Lib().Ioctl(5, FAST_INIT, &bad, nullptr); }},
      {"START_REPEAT_MESSAGE", [&] { return Lib().Ioctl(5, START_REPEAT_MESSAGE, &rep, &out); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), ERR_DEVICE_NOT_CONNECTED) << c.call;
  // A null channel pointer still gets the open-check error, so that check comes first.
  EXPECT_EQ(Lib().Connect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, nullptr),
            ERR_DEVICE_NOT_CONNECTED);
  char fw[80] = "fw", dll[80] = "", api[80] = "api";
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_STREQ(fw, "fw");
  EXPECT_STREQ(api, "api");
  // The DLL version is filled in even though the call fails; fw and api are left untouched.
  EXPECT_STRNE(dll, "");
  OpenOk();
  // Once open, each call rejects the bad message instead of building a frame. Requests stays empty
  // across both passes.
  for (const auto& c : cases) EXPECT_EQ(c.run(), ERR_INVALID_MSG) << c.call;
  EXPECT_TRUE(sim->Requests().empty());
}
