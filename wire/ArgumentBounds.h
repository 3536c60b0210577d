// The J2534 library's bounds on what it reads from a caller: larger counts
// are refused with ERR_EXCEEDED_LIMIT before anything is read, and the trace
// uses the same bounds before it dumps the caller's memory.
#pragma once

#include <cstdint>

#include "wire/DeviceFrame.h"

namespace korvain::wire {

// Data bytes of one message or byte array: no more than a frame can carry.
constexpr uint32_t kMaxArgumentBytes = frame::kMaxFrameLength;
// Entries of a configuration or parameter list.
constexpr uint32_t kMaxListItems = 65536;
// Pins of a resource list.
constexpr uint32_t kMaxResources = 1024;
// Channels of one batch create or free.
constexpr uint32_t kMaxBatchChannels = 4096;

}  // namespace korvain::wire
