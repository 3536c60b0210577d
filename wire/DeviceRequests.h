// Request bodies of the J2534 link: the fields of a request frame from
// offset 16 (a body offset is the frame offset less the 16-byte head), all
// little-endian.  Each body is a small value type that lists its fields once,
// in wire order (`Fields`); the one encoder and the one decoder below walk
// that list, so the library, Shadowlane and the simulator cannot lay out or
// read a request differently.
//
//   command                                          body
//   CMD_CONNECT                                      ConnectRequest
//   CMD_DISCONNECT, CMD_LOGICAL_DISCONNECT           ChannelRequest
//   CMD_LOGICAL_CONNECT                              LogicalConnectRequest
//   CMD_BATCH_CREATE_15765                           BatchCreateRequest
//   CMD_BATCH_FREE_15765                             BatchFreeRequest
//   CMD_START_PERIODIC                               PeriodicRequest
//   CMD_STOP_PERIODIC, CMD_STOP_FILTER               StopRequest
//   CMD_START_FILTER                                 FilterRequest
//   CMD_QUEUE_MSGS                                   QueueMsgsRequest
//   CMD_SET_PROG_VOLTAGE                             ProgVoltageRequest
//   CMD_READ_VERSION, CMD_CLOSE                      no body
//   CMD_IOCTL                                        IoctlRequest<parameters>
//   CMD_READ_PIN_VOLTAGE, CMD_READ_PROG_VOLTAGE,
//   CMD_SET_DOIP_ROUTE_OPTION, CMD_DEVICE_23         ValueRequest
//   CMD_SET_DOIP_PULL_UP, CMD_SET_DOIP_PIN_OPTION    ValuePairRequest
//   CMD_GET_DEVICE_CONFIG                            ConfigListRequest
//   CMD_GET_DEVICE_INFO                              ParamListRequest
//
// The parameters of a CMD_IOCTL body follow its ControlTarget and IoctlID:
// none (NoParams), a configuration list (ConfigListRequest), a byte array
// (ByteArrayRequest), a fast init (FastInitRequest), a repeated message
// (RepeatRequest) or one value (ValueRequest); which one is the ioctl's.  A
// reader that must see the IoctlID first decodes IoctlRequest<RestBytes>.
//
// A list on the wire is a u32 count and that many entries.  A decoder takes
// the body with its length and succeeds only when the body holds exactly the
// fields, counts and message data it announces; a decoded message's data
// points into the body it was decoded from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "wire/Bytes.h"
#include "wire/DeviceMessages.h"

namespace korvain::wire {

// Visits the fields of a request in wire order.
template <class V, class... F>
void Each(V& v, F&... fields) {
  (v(fields), ...);
}

// ----------------------------------------------------------------- pieces

// A message in its wire form (the 28-byte head, then head.DataLength bytes at
// `data`), seen in place.
struct MsgView {
  MsgFields head;
  const uint8_t* data = nullptr;
};

// Bytes to the end of the body, without a count.
struct RestBytes {
  std::vector<uint8_t> Bytes;
};

struct ConfigPair {
  uint32_t Parameter = 0;
  uint32_t Value = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Parameter, s.Value);
  }
};

struct ParamEntry {
  uint32_t Parameter = 0;
  uint32_t Value = 0;
  uint32_t Supported = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Parameter, s.Value, s.Supported);
  }
};

// One ISO 15765 channel of a batch create, 36 bytes.
struct BatchItem {
  uint32_t flag = 0;
  uint32_t txFlag = 0;
  uint32_t RxFlag = 0;
  uint32_t txCANID = 0;
  uint32_t RxCANID = 0;
  uint32_t bs = 0;
  uint32_t stmin = 0;
  uint32_t canfdSize = 0;
  uint16_t pad = 0;
  uint8_t txCanExt = 0;
  uint8_t rxCanExt = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.flag, s.txFlag, s.RxFlag, s.txCANID, s.RxCANID, s.bs, s.stmin, s.canfdSize, s.pad,
         s.txCanExt, s.rxCanExt);
  }
};

// The ISO 15765 logical channel descriptor, 18 bytes.
struct Iso15765Descriptor {
  uint32_t LocalTxFlags = 0;
  uint32_t RemoteTxFlags = 0;
  std::array<uint8_t, 5> LocalAddress{};
  std::array<uint8_t, 5> RemoteAddress{};
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.LocalTxFlags, s.RemoteTxFlags, s.LocalAddress, s.RemoteAddress);
  }
};

// ------------------------------------------------------------ the bodies

struct ConnectRequest {
  uint32_t ProtocolID = 0;
  uint32_t Flags = 0;
  uint32_t BaudRate = 0;
  std::vector<uint32_t> Pins;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ProtocolID, s.Flags, s.BaudRate, s.Pins);
  }
};

struct ChannelRequest {
  uint32_t ChannelID = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelID);
  }
};

// The descriptor's bytes depend on the protocol; they are what the library
// sends, to the end of the body.
struct LogicalConnectRequest {
  uint32_t PhysicalChannelID = 0;
  uint32_t ProtocolID = 0;
  uint32_t Flags = 0;
  RestBytes Descriptor;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.PhysicalChannelID, s.ProtocolID, s.Flags, s.Descriptor);
  }
};

struct BatchCreateRequest {
  uint32_t ChannelID = 0;
  std::vector<BatchItem> Items;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelID, s.Items);
  }
};

struct BatchFreeRequest {
  std::vector<uint32_t> ChannelIDs;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelIDs);
  }
};

struct PeriodicRequest {
  uint32_t ChannelID = 0;
  uint32_t TimeInterval = 0;
  MsgView Msg;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelID, s.TimeInterval, s.Msg);
  }
};

// The periodic message's MsgID or the filter's FilterID.
struct StopRequest {
  uint32_t ChannelID = 0;
  uint32_t ID = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelID, s.ID);
  }
};

struct FilterRequest {
  uint32_t ChannelID = 0;
  uint32_t FilterType = 0;
  MsgView Mask;
  MsgView Pattern;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelID, s.FilterType, s.Mask, s.Pattern);
  }
};

struct QueueMsgsRequest {
  uint32_t ChannelID = 0;
  std::vector<MsgView> Msgs;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.ChannelID, s.Msgs);
  }
};

// Only the first pin of the caller's resource list is sent.
struct ProgVoltageRequest {
  uint32_t Pin = 0;
  uint32_t Voltage = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Pin, s.Voltage);
  }
};

struct ValueRequest {
  uint32_t Value = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Value);
  }
};

struct ValuePairRequest {
  uint32_t First = 0;
  uint32_t Second = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.First, s.Second);
  }
};

struct ConfigListRequest {
  std::vector<ConfigPair> Pairs;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Pairs);
  }
};

struct ParamListRequest {
  std::vector<ParamEntry> Params;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Params);
  }
};

// ------------------------------------------------------------- ioctls

template <class P>
struct IoctlRequest {
  uint32_t ControlTarget = 0;
  uint32_t IoctlID = 0;
  P Params;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    if constexpr (std::is_empty_v<P>)
      Each(v, s.ControlTarget, s.IoctlID);  // parameters without fields
    else
      Each(v, s.ControlTarget, s.IoctlID, s.Params);
  }
};

struct NoParams {
  template <class S, class V>
  static void Fields(S&, V&) {}
};

struct ByteArrayRequest {
  std::vector<uint8_t> Bytes;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Bytes);
  }
};

// The message is there when the caller gave one.
struct FastInitRequest {
  uint32_t Flags = 0;
  std::optional<MsgView> Msg;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.Flags, s.Msg);
  }
};

struct RepeatRequest {
  uint32_t TimeInterval = 0;
  uint32_t Condition = 0;
  std::array<MsgView, 3> Msgs;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    Each(v, s.TimeInterval, s.Condition, s.Msgs);
  }
};

// --------------------------------------------------- encoder and decoder

namespace detail {

// Appends fields to `out`, or only counts their bytes when `out` is null.
class BodyWriter {
 public:
  explicit BodyWriter(std::vector<uint8_t>* out) : out_(out) {}
  size_t size() const { return size_; }

  void operator()(uint32_t v) {
    uint8_t b[4];
    WriteLE32(b, v);
    Put(b, 4);
  }
  void operator()(uint16_t v) {
    uint8_t b[2];
    WriteLE16(b, v);
    Put(b, 2);
  }
  void operator()(uint8_t v) { Put(&v, 1); }
  void operator()(const MsgView& m) {
    size_ += kMsgHeadSize + m.head.DataLength;
    if (out_) AppendMsg(*out_, m.head, m.data);
  }
  void operator()(const RestBytes& r) { Put(r.Bytes.data(), r.Bytes.size()); }
  template <class E>
  void operator()(const std::vector<E>& list) {
    (*this)(static_cast<uint32_t>(list.size()));
    if constexpr (std::is_same_v<E, uint8_t>) {
      Put(list.data(), list.size());
    } else {
      for (const E& e : list) (*this)(e);
    }
  }
  template <class E>
  void operator()(const std::optional<E>& o) {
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

 private:
  void Put(const uint8_t* p, size_t n) {
    size_ += n;
    if (out_ && n) out_->insert(out_->end(), p, p + n);
  }

  std::vector<uint8_t>* out_;
  size_t size_ = 0;
};

// The fewest bytes one list entry of type E takes on the wire.
template <class E>
size_t LeastWireSize() {
  if constexpr (std::is_arithmetic_v<E>) {
    return sizeof(E);
  } else {
    BodyWriter counter(nullptr);
    counter(E{});
    return counter.size();
  }
}

// Reads fields from a body; after the first field that does not fit, every
// read does nothing and Finished() is false.
class BodyReader {
 public:
  BodyReader(const uint8_t* body, size_t length) : p_(body), n_(length) {}
  bool Finished() const { return ok_ && at_ == n_; }

  void operator()(uint32_t& v) {
    if (const uint8_t* q = Take(4)) v = ReadLE32(q);
  }
  void operator()(uint16_t& v) {
    if (const uint8_t* q = Take(2)) v = ReadLE16(q);
  }
  void operator()(uint8_t& v) {
    if (const uint8_t* q = Take(1)) v = *q;
  }
  void operator()(MsgView& m) {
    if (!ok_ || !ReadMsg(p_ + at_, n_ - at_, m.head)) {
      ok_ = false;
      return;
    }
    m.data = p_ + at_ + kMsgHeadSize;
    at_ += kMsgHeadSize + m.head.DataLength;
  }
  void operator()(RestBytes& r) {
    if (!ok_) return;
    r.Bytes.assign(p_ + at_, p_ + n_);
    at_ = n_;
  }
  template <class E>
  void operator()(std::vector<E>& list) {
    uint32_t count = 0;
    (*this)(count);
    list.clear();
    // A count the remaining bytes cannot hold is refused before anything
    // is allocated for it.
    if (!ok_ || count > (n_ - at_) / LeastWireSize<E>()) {
      ok_ = false;
      return;
    }
    if constexpr (std::is_same_v<E, uint8_t>) {
      list.assign(p_ + at_, p_ + at_ + count);
      at_ += count;
    } else {
      list.resize(count);
      for (E& e : list) {
        (*this)(e);
        if (!ok_) return;
      }
    }
  }
  template <class E>
  void operator()(std::optional<E>& o) {
    o.reset();
    if (!ok_ || at_ == n_) return;
    o.emplace();
    (*this)(*o);
  }
  template <class E, size_t N>
  void operator()(std::array<E, N>& a) {
    for (E& e : a) (*this)(e);
  }
  template <class T>
  void operator()(T& s) {
    T::Fields(s, *this);
  }

 private:
  const uint8_t* Take(size_t n) {
    if (!ok_ || n > n_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* q = p_ + at_;
    at_ += n;
    return q;
  }

  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace detail

// Bytes of the encoded body.
template <class R>
size_t EncodedSize(const R& request) {
  detail::BodyWriter counter(nullptr);
  counter(request);
  return counter.size();
}

// The body of `request`, to go behind the frame head.
template <class R>
std::vector<uint8_t> EncodeRequest(const R& request) {
  std::vector<uint8_t> body;
  body.reserve(EncodedSize(request));
  detail::BodyWriter writer(&body);
  writer(request);
  return body;
}

// Reads the `length` bytes at `body` into `request`; false when they are not
// exactly such a body (short, a count or a message past the end, bytes left
// over).  `request` is then partly filled and is not to be used.
template <class R>
bool DecodeRequest(const uint8_t* body, size_t length, R& request) {
  detail::BodyReader reader(body, length);
  reader(request);
  return reader.Finished();
}

}  // namespace korvain::wire
