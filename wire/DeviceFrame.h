// The device frame spoken with a VCI (device link and WiFi module): a 16-byte
// head (`MSG_HEAD_STRUCT`: u32 TotalLength, u32 Check, u32 MsgId, u32
// Command, all little-endian) and the command's fields.  On the wire every
// byte after the first four is substituted (FrameCodec.h); TotalLength stays
// plain so a reader can split the stream (FrameStream.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/Bytes.h"

namespace korvain::frame {

// The byte helpers, as the device frame's users know them.
using wire::AppendLE32;
using wire::ReadLE16;
using wire::ReadLE32;
using wire::WriteLE16;
using wire::WriteLE32;

// Head size and the longest frame any component accepts.  A TotalLength
// outside [kHeadSize, kMaxFrameLength] is a broken link.
constexpr uint32_t kHeadSize = 16;
constexpr uint32_t kMaxFrameLength = 1024 * 1024;

// Offsets inside every frame.
constexpr size_t kOffTotalLength = 0;
constexpr size_t kOffCheck = 4;
constexpr size_t kOffMsgId = 8;
constexpr size_t kOffCommand = 12;
// Replies on the J2534 link: result at 16, data from 24 (list count at 24,
// elements from 28).
constexpr size_t kOffResult = 16;
constexpr size_t kOffReplyData = 24;

// Command codes of the J2534 link.
enum DeviceCommand : uint32_t {
  CMD_SET_PROG_VOLTAGE = 2,
  CMD_READ_VERSION = 3,
  CMD_READ_PIN_VOLTAGE = 5,
  CMD_GET_DEVICE_CONFIG = 6,
  CMD_SET_DOIP_PULL_UP = 7,
  CMD_SET_DOIP_PIN_OPTION = 8,
  CMD_SET_DOIP_ROUTE_OPTION = 9,
  CMD_READ_PROG_VOLTAGE = 11,
  CMD_GET_DEVICE_INFO = 12,
  CMD_DEVICE_23 = 23,
  CMD_CLOSE = 33,
  CMD_CONNECT = 0x20000001,
  CMD_DISCONNECT = 0x20000002,
  CMD_RX_MSGS = 0x20000003,
  CMD_START_PERIODIC = 0x20000004,
  CMD_STOP_PERIODIC = 0x20000005,
  CMD_START_FILTER = 0x20000006,
  CMD_STOP_FILTER = 0x20000007,
  CMD_IOCTL = 0x20000008,
  CMD_QUEUE_MSGS = 0x20000009,
  CMD_LOGICAL_CONNECT = 0x2000000A,
  CMD_LOGICAL_DISCONNECT = 0x2000000B,
  CMD_BATCH_CREATE_15765 = 0x2000000C,
  CMD_BATCH_FREE_15765 = 0x2000000D,
};

// The frame head as a value.
struct MsgHead {
  uint32_t TotalLength = 0;
  uint32_t Check = 0;
  uint32_t MsgId = 0;
  uint32_t Command = 0;

  static MsgHead Read(const uint8_t* frame) {
    return MsgHead{ReadLE32(frame + kOffTotalLength), ReadLE32(frame + kOffCheck),
                   ReadLE32(frame + kOffMsgId), ReadLE32(frame + kOffCommand)};
  }
  void Write(uint8_t* frame) const {
    WriteLE32(frame + kOffTotalLength, TotalLength);
    WriteLE32(frame + kOffCheck, Check);
    WriteLE32(frame + kOffMsgId, MsgId);
    WriteLE32(frame + kOffCommand, Command);
  }
};

// Builds a plain frame: head (TotalLength filled, Check 0) and `body`.
std::vector<uint8_t> BuildFrame(uint32_t command, uint32_t msgId, const uint8_t* body,
                                size_t bodyLength);
inline std::vector<uint8_t> BuildFrame(uint32_t command, uint32_t msgId,
                                       const std::vector<uint8_t>& body = {}) {
  return BuildFrame(command, msgId, body.data(), body.size());
}

}  // namespace korvain::frame
