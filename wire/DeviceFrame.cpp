/*
 * Builds a plain device frame: a zero-filled head and body, with the head's fields written (Check
 * left 0) and the body copied behind it.
 */
#include "wire/DeviceFrame.h"

#include <cstring>

namespace korvain::frame {

std::vector<uint8_t> BuildFrame(uint32_t command, uint32_t msgId, const uint8_t* body,
                                size_t bodyLength) {
  std::vector<uint8_t> f(kHeadSize + bodyLength, 0);
  MsgHead head;
  head.TotalLength = static_cast<uint32_t>(f.size());
  head.MsgId = msgId;
  head.Command = command;
  head.Write(f.data());
  // Skipped for an empty body, whose pointer may be null.
  if (bodyLength) std::memcpy(f.data() + kHeadSize, body, bodyLength);
  return f;
}

}  // namespace korvain::frame
