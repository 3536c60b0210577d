#include "wire/DeviceFrame.h"

namespace korvain::frame {

std::vector<uint8_t> BuildFrame(uint32_t command, uint32_t msgId, const uint8_t* body,
                                size_t bodyLength) {
  std::vector<uint8_t> f(kHeadSize + bodyLength, 0);
  MsgHead head;
  head.TotalLength = static_cast<uint32_t>(f.size());
  head.MsgId = msgId;
  head.Command = command;
  head.Write(f.data());
  for (size_t i = 0; i < bodyLength; ++i) f[kHeadSize + i] = body[i];
  return f;
}

}  // namespace korvain::frame
