// A block of trace lines built in memory and written in one piece: each line
// starts with the line head "[hh:mm:ss:mmm|thread] label id | ".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace korvain::passthru::trace {

class TraceBlock {
 public:
  // The label is written left-aligned in 24 characters, the id as 0x%08X.
  TraceBlock(const char* label, uint32_t id) : label_(label), id_(id) {}

  // Starts a new line with the line head.
  TraceBlock& Head();
  // Appends formatted text to the current line.
  TraceBlock& Add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Head() followed by Add().
  TraceBlock& Line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  const char* Label() const { return label_; }
  uint32_t Id() const { return id_; }

 private:
  void AddV(const char* fmt, va_list ap);

  const char* label_;
  uint32_t id_;
  std::string text_;
};

}  // namespace korvain::passthru::trace
