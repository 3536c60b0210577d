// The discovery service's two named shared areas, 1024 bytes each: the
// description area (the current VCI as text, see VciDescription.h; written
// only by the service, byte 1023 always 0) and the command mailbox.
//
// Mailbox layout:
//   0        command byte (MailboxCommand)
//   1..4     reserved, written 0 with a list answer
//   5..8     u32 LE: number of serial numbers in the list answer
//   9..24    selection pattern: up to 16 characters, NUL-padded
//   25..     list answer: 16-byte NUL-padded serial numbers, at most 62
// A requester writes 1 and waits for 2; the service writes the answer
// completely before it stores the 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvain::wire {

constexpr size_t kAreaSize = 1024;
constexpr const char* kDescriptionAreaName = "Global\\KorvainVciShareMemory";
constexpr const char* kMailboxAreaName = "Global\\KorvainVciShareMemoryFunc";
// The J2534 library's device marker, held while a device is open.  The
// service makes its file when it starts, so every user's library can hold
// it (platform/NamedMutex.h).
constexpr const char* kDeviceMarkerName = "Global\\korvainW9VciLock";

// Command byte of the mailbox.
enum MailboxCommand : uint8_t {
  VCI_FUNC_IDLE = 0,
  VCI_FUNC_LIST_REQUEST = 1,
  VCI_FUNC_LIST_READY = 2,
  VCI_FUNC_RELAY_ON = 16,
  VCI_FUNC_RELAY_OFF = 17,
  VCI_FUNC_RESET = 255,
};

constexpr size_t kMailboxCommandOffset = 0;
constexpr size_t kMailboxReservedOffset = 1;
constexpr size_t kMailboxCountOffset = 5;
constexpr size_t kSelectionOffset = 9;
constexpr size_t kSelectionSize = 16;
constexpr size_t kSlotOffset = 25;
constexpr size_t kSlotSize = 16;
constexpr size_t kMaxSlots = (kAreaSize - kSlotOffset) / kSlotSize;  // 62

// The selection pattern: at most 16 characters, up to the first NUL if any.
std::string ReadSelection(const uint8_t* mailbox);
// Writes `pattern` (cut to 16 characters, NUL-padded); empty clears it.
void WriteSelection(uint8_t* mailbox, const std::string& pattern);

// The list answer without its command byte: reserved and count fields, the
// selection and everything after it cleared, then at most 62 serial numbers
// (each cut to 16 bytes).  Returns the number written.  The caller stores
// VCI_FUNC_LIST_READY afterwards, behind a release fence.
size_t WriteListAnswer(uint8_t* mailbox, const std::vector<std::string>& serials);
// The serial numbers of a list answer (the count is bounded by 62).
std::vector<std::string> ReadListAnswer(const uint8_t* mailbox);

}  // namespace korvain::wire
