// The entry, exit and delivery blocks of the library's calls, written through
// the library's writer into a private root and read back.
#include <gtest/gtest.h>

#include <cstring>

#include "TempRoot.h"
#include "passthru/trace/PassThruTrace.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "tests/passthru/trace/TraceFiles.h"

namespace korvain::test {
namespace {

namespace trace = passthru::trace;

// Each test gets its own TempRoot, built with the fixture before SetUp runs. SetUp creates the
// trace folder under it and starts the writer; TearDown stops it.
class PassThruTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MakeDirs(platform::UserWindowsPath(trace::kTraceFolder)));
    ASSERT_TRUE(trace::Start());
  }
  void TearDown() override { trace::Stop(); }

  // Re-reads and parses the writer's current file on every call, so the result reflects everything
  // written so far.
  std::vector<TraceLine> Lines() const {
    return ParseTrace(ReadWhole(trace::Writer().CurrentPath()));
  }
  std::vector<std::string> Texts(const std::string& label) const { return TextsOf(Lines(), label); }

  // Zeroes all fields, points the buffer at the vector, and sets DataLength, DataBufferSize and
  // ExtraDataIndex to its size.
  static PASSTHRU_MSG Msg(uint32_t protocol, std::vector<uint8_t>& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.DataBuffer = data.data();
    m.DataLength = static_cast<uint32_t>(data.size());
    m.DataBufferSize = static_cast<uint32_t>(data.size());
    m.ExtraDataIndex = m.DataLength;
    return m;
  }

  TempRoot root;
};

TEST_F(PassThruTraceTest, OpenEntryAndExitOnFailureAndSuccess) {
  uint32_t id = 0x55;
  trace::OpenEntry(&id);
  trace::OpenExit(ERR_DEVICE_NOT_CONNECTED, &id);
  id = 1;
  trace::OpenEntry(&id);
  trace::OpenExit(STATUS_NOERROR, &id);
  const auto lines = Lines();
  EXPECT_EQ(lines[0].text, "Executable Path: " + platform::ExecutablePath());
  // Entries print the pointer's address, not the id it points to, so both read the same
  // Hex16(&id).
  EXPECT_EQ(TextsOf(lines, "->Open"), std::vector<std::string>(2, "pDeviceID=" + Hex16(&id)));
  // A failed exit prints only the return line. A successful one prints the DeviceID first.
  EXPECT_EQ(TextsOf(lines, "<-Open"),
            (std::vector<std::string>{"return(0x00000008)=ERR_DEVICE_NOT_CONNECTED",
                                      "DeviceID=0x00000001", "return(0x00000000)=STATUS_NOERROR"}));
  // Open lines carry no device or channel, so their prefix id is 0xFFFFFFFF.
  for (const auto& l : lines)
    if (l.prefixed) {
      EXPECT_EQ(l.id, 0xFFFFFFFFu);
    }
}

TEST_F(PassThruTraceTest, MessageDumpAndQueueSelection) {
  std::vector<uint8_t> d0{0x01}, d1{0x02, 0x03}, d2{}, d3{0x7E, 0x00, 0xAB}, d4{0xFF};
  std::vector<PASSTHRU_MSG> msgs{Msg(CAN, d0), Msg(ISO15765_LOGICAL, d1), Msg(0x4242, d2),
                                 Msg(CAN, d3), Msg(CAN, d4)};
  msgs[3].MsgHandle = 0x10;
  msgs[3].RxStatus = 0x80;
  msgs[3].TxFlags = 0x40;
  msgs[3].Timestamp = 0xBEEF;

  // Per count: the result returned, the message numbers expected in the entry dump, and whether
  // the exit prints NumMsgs. ERR_TIMEOUT still prints it; ERR_INVALID_CHANNEL_ID does not.
  const struct {
    uint32_t count;
    uint32_t result;
    std::vector<std::string> dumped;
    bool numLine;
  } cases[] = {
      {5, STATUS_NOERROR, {"NO:2", "NO:3", "NO:4"}, true},
      {2, ERR_TIMEOUT, {"NO:1"}, true},
      {1, ERR_INVALID_CHANNEL_ID, {"NO:0"}, false},
      {0, STATUS_NOERROR, {}, true},
  };
  for (const auto& c : cases) {
    // Restarting between cases lets each case read back only its own lines.
    trace::Stop();
    ASSERT_TRUE(trace::Start());
    uint32_t n = c.count;
    trace::QueueMsgsEntry(7, msgs.data(), &n);
    trace::QueueMsgsExit(c.result, 7, &n);
    const auto in = Texts("->QueueMsgs");
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(in[0], "pMsg=" + Hex16(msgs.data()) + ",pNumMsgs=" + Hex16(&n) +
                         ",*pNumMsgs=" + std::to_string(c.count));
    std::vector<std::string> numbers;
    for (const auto& t : in)
      if (t.rfind("NO:", 0) == 0) numbers.push_back(t);
    EXPECT_EQ(numbers, c.dumped) << c.count;
    const auto out = Texts("<-QueueMsgs");
    EXPECT_EQ(out.size(), c.numLine ? 2u : 1u);
    if (c.numLine) {
      EXPECT_EQ(out[0], "NumMsgs=" + std::to_string(c.count));
    }
    // QueueMsgs lines carry the channel, 7, as their prefix id.
    for (const auto& l : Lines())
      if (l.prefixed) {
        EXPECT_EQ(l.id, 7u);
      }
  }

  // The dump of message 3 of the 5-message call, line by line; message 2
  // (no data) has no byte line.
  trace::Stop();
  ASSERT_TRUE(trace::Start());
  uint32_t n = 5;
  trace::QueueMsgsEntry(7, msgs.data(), &n);
  trace::QueueMsgsExit(STATUS_NOERROR, 7, &n);  // finishes the call: flushed
  const auto in = Texts("->QueueMsgs");
  // Each message gets an "NO:" line and two header lines, plus a byte line only when it has data.
  // Unknown protocol 0x4242 is named Unknown.
  const std::vector<std::string> expected{
      "pMsg=" + Hex16(msgs.data()) + ",pNumMsgs=" + Hex16(&n) + ",*pNumMsgs=5",
      "NO:2",
      "ProtocolID(0x4242)=Unknown, MsgHandle=0x0, RxStatus=0x0, TxFlags=0x0",
      "Timestamp=0x0, ExtraDataIndex=0x0, DataBufferSize=0, DataLength=0",
      "NO:3",
      "ProtocolID(0x5)=CAN, MsgHandle=0x10, RxStatus=0x80, TxFlags=0x40",
      "Timestamp=0xBEEF, ExtraDataIndex=0x3, DataBufferSize=3, DataLength=3",
      "0x7E 0x00 0xAB",
      "NO:4",
      "ProtocolID(0x5)=CAN, MsgHandle=0x0, RxStatus=0x0, TxFlags=0x0",
      "Timestamp=0x0, ExtraDataIndex=0x1, DataBufferSize=1, DataLength=1",
      "0xFF"};
  EXPECT_EQ(in, expected);
}

TEST_F(PassThruTraceTest, ConnectResourceListsAndChannelAfterFailure) {
  uint32_t pins[] = {6, 14};
  uint32_t channel = 0xAB;
  // A resource with no pins prints an empty list.
  trace::ConnectEntry(1, CAN, 0x800, 500000, RESOURCE_STRUCT{1, 0, nullptr});
  trace::ConnectEntry(1, 0x99, 0, 10400, RESOURCE_STRUCT{2, 2, pins});
  // Even on failure the exit prints the channel value before the return line.
  trace::ConnectExit(ERR_FAILED, 1, &channel);
  EXPECT_EQ(Texts("->Connect"),
            (std::vector<std::string>{
                "ProtocolID(0x5)=CAN,Flags=0x800,BaudRate=500000,ResourceStruct(1)=[]",
                "ProtocolID(0x99)=Unknown,Flags=0x0,BaudRate=10400,ResourceStruct(2)=[6,14]"}));
  EXPECT_EQ(Texts("<-Connect"),
            (std::vector<std::string>{"ChannelID=0x000000AB", "return(0x00000007)=ERR_FAILED"}));
}

TEST_F(PassThruTraceTest, DeliveryOfAHundredDumpsFirstAndLast) {
  std::vector<std::vector<uint8_t>> data(100);
  std::vector<PASSTHRU_MSG> msgs;
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = {static_cast<uint8_t>(i)};
    msgs.push_back(Msg(CAN, data[i]));
  }
  // Delivery writes under the "<-ReadMsgs" label with the channel as the prefix id. Of 100
  // messages, only NO:0 and NO:99 are dumped.
  trace::Delivery(3, msgs.data(), 100);
  trace::Delivery(4, msgs.data(), 1);
  const auto lines = Lines();
  std::vector<std::string> three, four;
  for (const auto& l : lines) {
    if (!l.prefixed) continue;
    EXPECT_EQ(l.label, "<-ReadMsgs");
    (l.id == 3 ? three : four).push_back(l.text);
  }
  // 10 lines: NumMsgs, two 4-line dumps (number, two header lines, one byte), then return.
  // three[8] is message 99's byte, 0x63.
  ASSERT_EQ(three.size(), 10u);
  EXPECT_EQ(three[0], "NumMsgs=100");
  EXPECT_EQ(three[1], "NO:0");
  EXPECT_EQ(three[4], "0x00");
  EXPECT_EQ(three[5], "NO:99");
  EXPECT_EQ(three[8], "0x63");
  EXPECT_EQ(three[9], "return(0x00000000)=STATUS_NOERROR");
  // One message gives NumMsgs + one 4-line dump + return = 6 lines.
  ASSERT_EQ(four.size(), 6u);
  EXPECT_EQ(four[1], "NO:0");
}

TEST_F(PassThruTraceTest, IoctlDumpsByIdentifier) {
  SCONFIG pairs[] = {{DATA_RATE, 500000}, {0x7777, 1}};
  SCONFIG_LIST config{2, pairs};
  uint8_t bytes[] = {0x33, 0x44};
  SBYTE_ARRAY in{2, bytes}, empty{0, nullptr};
  uint32_t word = 7, voltage = 5000;
  // SET_CONFIG dumps its pairs on entry only. GET_CONFIG dumps them on exit only, and only on
  // success.
  trace::IoctlEntry(2, SET_CONFIG, &config, nullptr);
  trace::IoctlExit(STATUS_NOERROR, 2, SET_CONFIG, &config, nullptr);
  trace::IoctlEntry(2, GET_CONFIG, &config, nullptr);
  trace::IoctlExit(ERR_INVALID_CHANNEL_ID, 2, GET_CONFIG, &config, nullptr);
  trace::IoctlExit(STATUS_NOERROR, 2, GET_CONFIG, &config, nullptr);
  // A zero-length output array prints "pOutput[0]=" with no bytes.
  trace::IoctlEntry(2, FIVE_BAUD_INIT, &in, &empty);
  trace::IoctlExit(STATUS_NOERROR, 2, FIVE_BAUD_INIT, &in, &empty);
  trace::IoctlEntry(0, READ_PROG_VOLTAGE, nullptr, &voltage);
  trace::IoctlExit(STATUS_NOERROR, 0, READ_PROG_VOLTAGE, nullptr, &voltage);
  trace::IoctlEntry(0, VQ_DEVICE_IOCTL_23, &word, nullptr);
  // An id without a name prints as Unknown with its hex value. A return code without a name
  // becomes ERR_UNKNOWN.
  trace::IoctlExit(0x1234, 0, VQ_DEVICE_IOCTL_23, &word, nullptr);

  const std::string cfg = ",pInput=" + Hex16(&config) + ",pOutput=" + Hex16(nullptr);
  EXPECT_EQ(
      Texts("->Ioctl"),
      (std::vector<std::string>{
          "IoctlID(0x00000002)=SET_CONFIG" + cfg, "[00]:DATA_RATE(0x00000001)=500000(0x0007A120)",
          "[01]:Unknown(0x00007777)=1(0x00000001)", "IoctlID(0x00000001)=GET_CONFIG" + cfg,
          "IoctlID(0x00000004)=FIVE_BAUD_INIT,pInput=" + Hex16(&in) + ",pOutput=" + Hex16(&empty),
          "pInput[2]=0x33,0x44",
          "IoctlID(0x0000000E)=READ_PROG_VOLTAGE,pInput=" + Hex16(nullptr) +
              ",pOutput=" + Hex16(&voltage),
          "IoctlID(0x10000008)=Unknown,pInput=" + Hex16(&word) + ",pOutput=" + Hex16(nullptr),
          "pInput=0x00000007"}));
  EXPECT_EQ(Texts("<-Ioctl"),
            (std::vector<std::string>{
                "return(0x00000000)=STATUS_NOERROR",          // SET_CONFIG: no output dump
                "return(0x00000002)=ERR_INVALID_CHANNEL_ID",  // GET_CONFIG failed
                "[00]:DATA_RATE(0x00000001)=500000(0x0007A120)",
                "[01]:Unknown(0x00007777)=1(0x00000001)", "return(0x00000000)=STATUS_NOERROR",
                "pOutput[0]=", "return(0x00000000)=STATUS_NOERROR", "voltage=5000mV",
                "return(0x00000000)=STATUS_NOERROR", "return(0x00001234)=ERR_UNKNOWN"}));
  for (const auto& l : Lines())
    if (l.prefixed && l.text.find("SET_CONFIG") != std::string::npos) {
      EXPECT_EQ(l.id, 2u);
    }
}

TEST_F(PassThruTraceTest, LogicalConnectSelectBatchAndSocketLines) {
  ISO15765_CHANNEL_DESCRIPTOR d{};
  d.LocalTxFlags = 0;
  d.RemoteTxFlags = 0x80;
  // The local address prints four of its five bytes and the remote prints all five. The flags
  // differ: local 0, remote 0x80.
  const uint8_t local[5] = {0x00, 0x00, 0x07, 0xE0, 0x99};
  const uint8_t remote[5] = {0x00, 0x00, 0x07, 0xE8, 0xAA};
  std::memcpy(d.LocalAddress, local, 5);
  std::memcpy(d.RemoteAddress, remote, 5);
  uint32_t channel = 9;
  trace::LogicalConnectEntry(4, ISO15765_LOGICAL, 0, &d, &channel);
  trace::LogicalConnectExit(STATUS_NOERROR, 4, &channel);
  EXPECT_EQ(Texts("->LogicalConnect"),
            (std::vector<std::string>{
                "ProtocolID(0x00000200)=ISO15765_LOGICAL,Flags=0x00000000,pChannelDescriptor=" +
                    Hex16(&d) + ",pChannelID=" + Hex16(&channel),
                "LocalAddress=[00,00,07,E0],RemoteAddress=[00,00,07,E8,AA],"
                "LocalTxFlags=0x00000000,RemoteTxFlags=0x00000080"}));

  uint32_t ids[] = {4, 9};
  SCHANNELSET set{2, 1, ids};
  trace::SelectEntry(&set, 1, 100);
  // Shrinking ChannelCount before exit makes the exit list show only the first channel.
  set.ChannelCount = 1;
  trace::SelectExit(ERR_TIMEOUT, &set);
  EXPECT_EQ(Texts("->Select"),
            (std::vector<std::string>{
                "ChannelSetPtr=" + Hex16(&set) + ",SelectType=1,Timeout=100",
                "ChannelCount=2,ChannelThreshold=1,ChannelList=[0x00000004,0x00000009]"}));
  EXPECT_EQ(Texts("<-Select"),
            (std::vector<std::string>{"ChannelCount=1,ChannelThreshold=1,ChannelList=[0x00000004]",
                                      "return(0x00000009)=ERR_TIMEOUT"}));

  BatchCreate15765Item item{1, 2, 3, 0x7E0, 0x7E8, 8, 20, 64, 0xCC, 0x11, 0x22};
  uint32_t out[1] = {0x31};
  trace::BatchCreate15765Entry(4, 1, &item, out);
  trace::BatchCreate15765Exit(STATUS_NOERROR, 1, out);
  // A zero count with a null list prints an empty bracket.
  trace::BatchFree15765Entry(0, nullptr);
  trace::BatchFree15765Exit(STATUS_NOERROR);
  EXPECT_EQ(Texts("->BatchCreate15765")[1],
            "[0]:flag=0x00000001,txFlag=0x00000002,RxFlag=0x00000003,txCANID=0x000007E0,"
            "RxCANID=0x000007E8,bs=0x00000008,stmin=0x00000014,canfdSize=64,pad=0x00CC,"
            "txCanExt=0x11,rxCanExt=0x22,");
  EXPECT_EQ(Texts("<-BatchCreate15765")[0], "pOut(1)=[0x00000031]");
  EXPECT_EQ(Texts("->BatchFree15765")[0], "pChannel(0)=[]");

  trace::ScoketIsOpenEntry();
  trace::ScoketIsOpenExit(true);
  // The entry writes one line with empty text.
  EXPECT_EQ(Texts("->ScoketIsOpen"), std::vector<std::string>{""});
  EXPECT_EQ(Texts("<-ScoketIsOpen"), std::vector<std::string>{"return=true"});

  // Only calls that take a channel or device argument (4 here) carry it. BatchCreate15765's exit
  // has none, so it falls under 0xFFFFFFFF with the rest.
  for (const auto& l : Lines()) {
    if (l.label == "->LogicalConnect" || l.label == "<-LogicalConnect" ||
        l.label == "->BatchCreate15765") {
      EXPECT_EQ(l.id, 4u) << l.label;
    } else if (l.prefixed) {
      EXPECT_EQ(l.id, 0xFFFFFFFFu) << l.label;
    }
  }
}

// Arguments the library refuses must not make the trace read past them.
TEST_F(PassThruTraceTest, UnusableArgumentsAreTracedWithoutReadingThrough) {
  PASSTHRU_MSG noData{};
  noData.ProtocolID = CAN;
  noData.DataLength = 100;  // no buffer
  PASSTHRU_MSG tooLong{};
  uint8_t one = 1;
  tooLong.DataBuffer = &one;
  tooLong.DataLength = 4096;
  // DataLength 4096 runs past the 1-byte buffer.
  tooLong.DataBufferSize = 1;  // DataLength past the buffer
  SCONFIG_LIST noPairs{5, nullptr};
  // The count claims 0xFFFFFFFF bytes behind a single byte.
  SBYTE_ARRAY hugeBytes{0xFFFFFFFF, &one};
  uint32_t n = 3;
  PASSTHRU_MSG three[3] = {noData, tooLong, noData};
  trace::StartMsgFilterEntry(1, PASS_FILTER, &noData, &tooLong, nullptr);
  trace::QueueMsgsEntry(1, three, &n);
  trace::QueueMsgsEntry(1, nullptr, nullptr);
  trace::IoctlEntry(1, SET_CONFIG, &noPairs, nullptr);
  trace::IoctlEntry(1, FIVE_BAUD_INIT, &hugeBytes, nullptr);
  trace::IoctlEntry(1, QUERY_REPEAT_MESSAGE, nullptr, nullptr);
  trace::IoctlExit(ERR_FAILED, 1, FAST_INIT, nullptr, &tooLong);
  trace::SelectEntry(nullptr, 1, 0);
  trace::ConnectEntry(1, CAN, 0, 0, RESOURCE_STRUCT{0, 3, nullptr});
  trace::GetLastErrorExit(ERR_NULL_PARAMETER, nullptr);
  trace::ReadVersionExit(STATUS_NOERROR, 1, nullptr, nullptr, nullptr);

  const auto filter = Texts("->StartMsgFilter");
  // Header, then "MaskMsg:" and two header lines, then "PatternMsg:" and two header lines. Neither
  // message gets a byte line.
  ASSERT_EQ(filter.size(), 7u);
  EXPECT_EQ(filter[1], "MaskMsg:");
  EXPECT_EQ(filter[3], "Timestamp=0x0, ExtraDataIndex=0x0, DataBufferSize=0, DataLength=100");
  EXPECT_EQ(filter[4], "PatternMsg:");
  // The claimed count is printed, but no bytes are read.
  EXPECT_EQ(Texts("->Ioctl")[2], "pInput[4294967295]=");
  // A null pin list prints empty whatever count it claims.
  EXPECT_EQ(Texts("->Connect")[0], "ProtocolID(0x5)=CAN,Flags=0x0,BaudRate=0,ResourceStruct(0)=[]");
  EXPECT_EQ(Texts("<-GetLastError")[0], "ErrorDescription=");
  // The single byte behind tooLong and hugeBytes must never appear in the output.
  for (const auto& l : Lines()) EXPECT_EQ(l.text.find("0x01"), std::string::npos) << l.text;
}

// Without the trace folder, Start fails and tracing stays off. Each trace call still returns, and
// none of them creates the folder.
TEST(PassThruTraceOff, NoFolderNoFileAndCallsStillSafe) {
  TempRoot root;
  EXPECT_FALSE(trace::Start());
  EXPECT_FALSE(trace::On());
  uint32_t id = 1;
  trace::OpenEntry(&id);
  trace::OpenExit(STATUS_NOERROR, &id);
  trace::Delivery(1, nullptr, 0);
  trace::DecodeFailed();
  EXPECT_FALSE(platform::PathExists(platform::UserWindowsPath(trace::kTraceFolder)));
}

}  // namespace
}  // namespace korvain::test
