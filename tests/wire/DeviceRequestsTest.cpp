// The request layouts of the J2534 link through the one encoder and the one
// decoder: a table of requests, each with the frame length its layout gives,
// that come back field for field and refuse a body cut short or lengthened.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wire/DeviceFrame.h"
#include "wire/DeviceRequests.h"

using namespace korvain::wire;

namespace {

// Every field of a request in wire order, counts, presence and message data
// included: two requests with the same flattening have the same fields.
class Flatten {
 public:
  std::vector<uint64_t> values;

  void operator()(uint32_t v) { values.push_back(v); }
  void operator()(uint16_t v) { values.push_back(v); }
  void operator()(uint8_t v) { values.push_back(v); }
  void operator()(const MsgView& m) {
    const MsgFields& h = m.head;
    values.insert(values.end(), {h.ProtocolID, h.MsgHandle, h.RxStatus, h.TxFlags, h.Timestamp,
                                 h.DataLength, h.ExtraDataIndex});
    values.insert(values.end(), m.data, m.data + h.DataLength);
  }
  void operator()(const RestBytes& r) {
    values.push_back(r.Bytes.size());
    values.insert(values.end(), r.Bytes.begin(), r.Bytes.end());
  }
  template <class E>
  void operator()(const std::vector<E>& list) {
    values.push_back(list.size());
    for (const E& e : list) (*this)(e);
  }
  template <class E>
  void operator()(const std::optional<E>& o) {
    values.push_back(o.has_value());
    if (o) (*this)(*o);
  }
  template <class E, size_t N>
  void operator()(const std::array<E, N>& a) {
    for (const E& e : a) (*this)(e);
  }
  template <class T>
  void operator()(const T& s) {
    T::Fields(s, *this);
  }
};

template <class R>
std::vector<uint64_t> Flat(const R& request) {
  Flatten f;
  f(request);
  return f.values;
}

struct Row {
  std::string name;
  size_t frameLength = 0;  // head and body, as the layout gives it
  std::vector<uint8_t> body;
  // Decodes a body as this row's type: false when refused; `same` tells
  // whether the fields are those of the row's request.
  std::function<bool(const std::vector<uint8_t>&, bool* same)> decode;
  // Shorter bodies that are themselves whole bodies of this layout (an
  // optional message left out, a descriptor that runs to the end).
  size_t shorterThatDecode = 0;
  bool longerDecodes = false;
};

template <class R>
Row MakeRow(std::string name, size_t frameLength, R request, size_t shorterThatDecode = 0,
            bool longerDecodes = false) {
  Row row{std::move(name), frameLength,       EncodeRequest(request),
          nullptr,         shorterThatDecode, longerDecodes};
  row.decode = [request](const std::vector<uint8_t>& body, bool* same) {
    R out;
    if (!DecodeRequest(body.data(), body.size(), out)) return false;
    *same = Flat(out) == Flat(request);
    return true;
  };
  return row;
}

const uint8_t kData[] = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x80};

MsgView Msg(uint32_t protocol, uint32_t length, uint32_t txFlags = 0) {
  return MsgView{MsgFields{protocol, 1, 2, txFlags, 3, length, length}, kData};
}

std::vector<Row> Table() {
  const BatchItem item{8, 0x40, 0x40, 0x7E0, 0x7E8, 0, 0, 8, 0xCC, 1, 0};
  const Iso15765Descriptor iso{0x40, 0x40, {0, 0, 7, 0xE0, 0}, {0, 0, 7, 0xE8, 0}};
  return {
      MakeRow("CMD_CONNECT, 3 pins", 44, ConnectRequest{5, 0x800900, 500000, {6, 14, 3}}),
      MakeRow("CMD_CONNECT, no pins", 32, ConnectRequest{5, 0, 500000, {}}),
      MakeRow("CMD_DISCONNECT", 20, ChannelRequest{7}),
      MakeRow("CMD_LOGICAL_CONNECT, ISO 15765", 46,
              LogicalConnectRequest{7, 0x200, 0, RestBytes{EncodeRequest(iso)}}, 18, true),
      MakeRow("CMD_LOGICAL_CONNECT, no descriptor", 28, LogicalConnectRequest{7, 0x8001, 0, {}}, 0,
              true),
      MakeRow("CMD_BATCH_CREATE_15765, 2 items", 96, BatchCreateRequest{7, {item, item}}),
      MakeRow("CMD_BATCH_FREE_15765, 3 channels", 32, BatchFreeRequest{{8, 9, 10}}),
      MakeRow("CMD_START_PERIODIC", 55, PeriodicRequest{7, 100, Msg(5, 3)}),
      MakeRow("CMD_STOP_PERIODIC", 24, StopRequest{7, 11}),
      MakeRow("CMD_START_FILTER", 88, FilterRequest{7, 1, Msg(5, 4), Msg(5, 4, 0x100)}),
      MakeRow("CMD_QUEUE_MSGS, 2 messages", 83, QueueMsgsRequest{7, {Msg(5, 3), Msg(5, 0)}}),
      MakeRow("CMD_QUEUE_MSGS, none", 24, QueueMsgsRequest{7, {}}),
      MakeRow("CMD_SET_PROG_VOLTAGE", 24, ProgVoltageRequest{15, 18000}),
      MakeRow("GET_CONFIG, 2 pairs", 44,
              IoctlRequest<ConfigListRequest>{7, 0x01, {{{0x01, 500000}, {0x8000, 2}}}}),
      MakeRow("FIVE_BAUD_INIT, 3 bytes", 31,
              IoctlRequest<ByteArrayRequest>{7, 0x04, {{0x33, 1, 2}}}),
      MakeRow("FAST_INIT with a message", 59,
              IoctlRequest<FastInitRequest>{7, 0x05, {0, Msg(4, 3)}}, 1),
      MakeRow("FAST_INIT without a message", 28,
              IoctlRequest<FastInitRequest>{7, 0x05, {2, std::nullopt}}),
      MakeRow("CLEAR_TX_QUEUE", 24, IoctlRequest<NoParams>{7, 0x07, {}}),
      MakeRow("START_REPEAT_MESSAGE", 122,
              IoctlRequest<RepeatRequest>{7, 0x8004, {50, 1, {Msg(5, 1), Msg(5, 2), Msg(5, 3)}}}),
      MakeRow("QUERY_REPEAT_MESSAGE", 28, IoctlRequest<ValueRequest>{7, 0x8005, {12}}),
      MakeRow("CMD_READ_PIN_VOLTAGE", 20, ValueRequest{15}),
      MakeRow("CMD_SET_DOIP_PULL_UP", 24, ValuePairRequest{1, 0}),
      MakeRow("CMD_GET_DEVICE_CONFIG, 2 pairs", 36, ConfigListRequest{{{1, 0}, {2, 0}}}),
      MakeRow("CMD_GET_DEVICE_INFO, 2 entries", 44, ParamListRequest{{{1, 0, 0}, {2, 0, 0}}}),
  };
}

}  // namespace

TEST(DeviceRequests, EveryLayoutRoundTripsAndRefusesOtherLengths) {
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(korvain::frame::kHeadSize + row.body.size(), row.frameLength);
    bool same = false;
    ASSERT_TRUE(row.decode(row.body, &same));
    EXPECT_TRUE(same);

    size_t shorterDecoded = 0;
    for (size_t cut = 0; cut < row.body.size(); ++cut) {
      const std::vector<uint8_t> shorter(row.body.begin(), row.body.begin() + cut);
      if (row.decode(shorter, &same)) {
        ++shorterDecoded;
        EXPECT_FALSE(same) << "cut at " << cut;
      }
    }
    EXPECT_EQ(shorterDecoded, row.shorterThatDecode);
    std::vector<uint8_t> longer = row.body;
    longer.push_back(0);
    EXPECT_EQ(row.decode(longer, &same), row.longerDecodes);
  }
}

// A reader that must see the IoctlID first takes the parameters as bytes,
// then reads them by the ioctl's layout.
TEST(DeviceRequests, IoctlParametersReadAfterTheirIoctlID) {
  const std::vector<uint8_t> body =
      EncodeRequest(IoctlRequest<ConfigListRequest>{9, 0x02, {{{0x8000, 2000000}}}});
  IoctlRequest<RestBytes> head;
  ASSERT_TRUE(DecodeRequest(body.data(), body.size(), head));
  EXPECT_EQ(head.ControlTarget, 9u);
  EXPECT_EQ(head.IoctlID, 0x02u);
  ConfigListRequest list;
  ASSERT_TRUE(DecodeRequest(head.Params.Bytes.data(), head.Params.Bytes.size(), list));
  ASSERT_EQ(list.Pairs.size(), 1u);
  EXPECT_EQ(list.Pairs[0].Value, 2000000u);
}

// A count that the body cannot hold is refused from the count alone, and a
// decoded message's data are read in place, inside the body.
TEST(DeviceRequests, CountsAndLengthsPastTheBodyAreRefused) {
  std::vector<uint8_t> body = EncodeRequest(QueueMsgsRequest{7, {Msg(5, 6)}});
  QueueMsgsRequest queued;
  ASSERT_TRUE(DecodeRequest(body.data(), body.size(), queued));
  ASSERT_EQ(queued.Msgs.size(), 1u);
  EXPECT_EQ(queued.Msgs[0].data, body.data() + 8 + kMsgHeadSize);

  WriteLE32(body.data() + 4, 0xFFFFFFFFu);  // message count
  EXPECT_FALSE(DecodeRequest(body.data(), body.size(), queued));
  WriteLE32(body.data() + 4, 1);
  WriteLE32(body.data() + 8 + 20, 0xFFFFFFF0u);  // DataLength
  EXPECT_FALSE(DecodeRequest(body.data(), body.size(), queued));

  std::vector<uint8_t> connect = EncodeRequest(ConnectRequest{5, 0, 500000, {6}});
  WriteLE32(connect.data() + 12, 0x40000001u);  // pin count
  ConnectRequest c;
  EXPECT_FALSE(DecodeRequest(connect.data(), connect.size(), c));
  EXPECT_FALSE(DecodeRequest(nullptr, 0, c));
}
