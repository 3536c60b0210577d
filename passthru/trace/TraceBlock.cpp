/*
 * Builds a block's text in memory: Head writes the time, thread, label and id prefix, and Add and
 * Line append printf-style text through AddV, which formats into a stack buffer first and only
 * formats a second time, straight into the string, when the text is longer.
 */
#include "passthru/trace/TraceBlock.h"

#include <algorithm>
#include <cstdio>

#include "platform/SysInfo.h"

namespace korvain::passthru::trace {

TraceBlock& TraceBlock::Head() {
  const platform::LocalTime t = platform::Now();
  char head[128];
  const int n = std::snprintf(head, sizeof head, "[%02d:%02d:%02d:%03d|%05d] %-24s 0x%08X | ",
                              t.hour, t.minute, t.second, t.millisecond,
                              static_cast<int>(platform::CurrentThreadId()), label_, id_);
  // snprintf returns the untruncated length, so n is clamped: a label of 200 characters gives n
  // above 128, and only the 127 bytes actually written are appended.
  if (n > 0) text_.append(head, std::min<size_t>(static_cast<size_t>(n), sizeof head - 1));
  return *this;
}

void TraceBlock::AddV(const char* fmt, va_list ap) {
  char small[512];
  va_list copy;
  // The first vsnprintf consumes its va_list, so it gets a copy and `ap` stays usable for the
  // second pass.
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    text_.append(small, static_cast<size_t>(n));
    return;
  }
  const size_t at = text_.size();
  // One extra byte leaves room for the terminator vsnprintf writes; the next resize trims it off.
  text_.resize(at + static_cast<size_t>(n) + 1);
  std::vsnprintf(&text_[at], static_cast<size_t>(n) + 1, fmt, ap);
  text_.resize(at + static_cast<size_t>(n));
}

TraceBlock& TraceBlock::Add(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  AddV(fmt, ap);
  va_end(ap);
  return *this;
}

TraceBlock& TraceBlock::Line(const char* fmt, ...) {
  Head();
  va_list ap;
  va_start(ap, fmt);
  AddV(fmt, ap);
  va_end(ap);
  return *this;
}

}  // namespace korvain::passthru::trace
