// The relay frame: u32 total length, u8 type, payload, u32 check value.
//
// The check value is the seeded CRC-32C of the device frame over everything
// before it; the seed is the 4 bytes the serving side sends first on a link.
// Address frames (types 16 to 20) carry u32 address, u16 port, then data.
// All fields little-endian.  Its names stay in the relay's namespace, beside
// the device frame's BuildFrame, which takes other arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/Endpoints.h"

namespace korvain::relay {

using Bytes = std::vector<uint8_t>;

enum RelayMsgType : uint8_t {
  RELAY_MSG_LOGIN = 0,
  RELAY_MSG_PING = 1,
  RELAY_MSG_LOGIN_ANSWER = 2,
  RELAY_MSG_PEER_GONE = 3,
  RELAY_MSG_SERVER_PING = 4,
  RELAY_MSG_UDP = 16,
  RELAY_MSG_TCP_OPEN = 17,
  RELAY_MSG_TCP_CLOSE = 18,
  RELAY_MSG_TCP_DATA = 19,
  RELAY_MSG_PEER_CLOSED = 20,
  RELAY_MSG_PEER_PING = 21,
  RELAY_MSG_DOIP_MODE = 22,
};

constexpr uint32_t kFrameOverhead = 9;         // length, type, check value
constexpr uint32_t kAddressHead = 15;          // address frame without data
constexpr uint32_t kMaxRelayFrame = 1u << 20;  // longer means a broken link
constexpr size_t kMaxDatagram = 1472;          // longest UDP data relayed
// The VCI as a technician's PC sees it (169.254.100.1:38881).
using wire::kVciAddress;
using wire::kVciPort;

// Smallest total length a frame of `type` needs for its fixed fields.
uint32_t MinimumLength(uint8_t type);

Bytes BuildFrame(uint32_t seed, uint8_t type, const uint8_t* payload, size_t length);
Bytes BuildAddressFrame(uint32_t seed, uint8_t type, uint32_t address, uint16_t port,
                        const uint8_t* data = nullptr, size_t length = 0);
// Writes one frame into `out`, which has room for `length` + 9 bytes.
void EncodeFrame(uint8_t* out, uint32_t seed, uint8_t type, const uint8_t* payload, size_t length);
// Writes one address frame into `out`, which has room for `length` + 15 bytes.
void EncodeAddressFrame(uint8_t* out, uint32_t seed, uint8_t type, uint32_t address, uint16_t port,
                        const uint8_t* data, size_t length);
// Appends a frame to `out` (several frames in one write).
void AppendFrame(Bytes& out, uint32_t seed, uint8_t type, const uint8_t* payload, size_t length);
// Rewrites the check value of a complete frame for another seed.
void Reseal(uint32_t seed, uint8_t* frame, size_t length);

// One complete, checked frame inside a reader's buffer.
struct FrameView {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;

  uint8_t type() const { return bytes[4]; }
  const uint8_t* payload() const { return bytes + 5; }
  size_t payloadLength() const { return length - kFrameOverhead; }
  bool hasMinimumLength() const { return length >= MinimumLength(type()); }
  // Reads at an offset of the frame; the caller checked the length.
  uint32_t u32At(size_t offset) const;
  uint64_t u64At(size_t offset) const;
  // Address frames (types 16 to 20).
  uint32_t address() const { return u32At(5); }
  uint16_t port() const;
  const uint8_t* data() const { return bytes + 11; }
  size_t dataLength() const { return length > kAddressHead ? length - kAddressHead : 0; }
};

// Takes complete frames from the bytes of a link.  Usage per received chunk:
// Append, then Next until it stops returning Frame, then Compact.  A view is
// valid until the next Append or Compact.
class FrameReader {
 public:
  enum class Result { Frame, NeedMore, Broken };

  explicit FrameReader(uint32_t seed = 0) : seed_(seed) {}
  void SetSeed(uint32_t seed) { seed_ = seed; }
  uint32_t seed() const { return seed_; }

  void Append(const uint8_t* data, size_t count);
  // Reading straight into the reader: room for up to `count` bytes at the
  // tail (valid until the next call), then Commit of what was received.
  uint8_t* Space(size_t count);
  void Commit(size_t count) { end_ += count; }
  // Broken: a length below 9 or above the maximum, or a wrong check value.
  Result Next(FrameView& out);
  void Compact();
  void Clear();
  size_t Buffered() const { return end_ - offset_; }
  const uint8_t* Unread() const { return buffer_.data() + offset_; }

 private:
  uint32_t seed_;
  Bytes buffer_;  // its size is the room; bytes [offset_, end_) are unread
  size_t offset_ = 0;
  size_t end_ = 0;
};

}  // namespace korvain::relay
