/*
 * Reads and writes the mailbox's text fields at the fixed offsets of SharedAreas.h. Each string is
 * read only up to its field's size or first NUL, so a field filled to its end still yields a
 * bounded string.
 */
#include "wire/SharedAreas.h"

#include <cstring>

#include "wire/Bytes.h"

namespace korvain::wire {

namespace {

std::string BoundedText(const uint8_t* p, size_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, ::strnlen(c, size));
}

}  // namespace

std::string ReadSelection(const uint8_t* mailbox) {
  return BoundedText(mailbox + kSelectionOffset, kSelectionSize);
}

void WriteSelection(uint8_t* mailbox, const std::string& pattern) {
  // Clearing the field first leaves NUL padding behind a short pattern; one of 16 or more
  // characters fills it with no terminator.
  std::memset(mailbox + kSelectionOffset, 0, kSelectionSize);
  std::memcpy(mailbox + kSelectionOffset, pattern.data(),
              pattern.size() < kSelectionSize ? pattern.size() : kSelectionSize);
}

size_t WriteListAnswer(uint8_t* mailbox, const std::vector<std::string>& serials) {
  const size_t count = serials.size() < kMaxSlots ? serials.size() : kMaxSlots;
  WriteLE32(mailbox + kMailboxReservedOffset, 0);
  WriteLE32(mailbox + kMailboxCountOffset, static_cast<uint32_t>(count));
  // Clearing to the area's end removes serials left by an earlier, longer answer.
  std::memset(mailbox + kSelectionOffset, 0, kAreaSize - kSelectionOffset);
  for (size_t slot = 0; slot < count; ++slot) {
    const std::string& sn = serials[slot];
    // Only the serial's bytes before its first NUL are copied, at most 16; the zeroed slot
    // supplies the padding.
    std::memcpy(mailbox + kSlotOffset + kSlotSize * slot, sn.data(),
                ::strnlen(sn.c_str(), kSlotSize));
  }
  return count;
}

std::vector<std::string> ReadListAnswer(const uint8_t* mailbox) {
  const uint32_t count = ReadLE32(mailbox + kMailboxCountOffset);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count && i < kMaxSlots; ++i)
    out.push_back(BoundedText(mailbox + kSlotOffset + kSlotSize * i, kSlotSize));
  return out;
}

}  // namespace korvain::wire
