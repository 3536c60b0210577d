// Name tables of the J2534 call trace: status codes, protocol identifiers,
// filter types, ioctl identifiers and configuration parameters, each value
// mapped to the text the trace writes.  Shared by every library that writes
// a J2534 trace.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvain::passthru::trace {

struct NameEntry {
  uint32_t value;
  const char* name;
};

// A table sorted by value.
struct NameTable {
  const NameEntry* entries;
  size_t count;
  const char* unknown;  // the text of every other value

  const char* Find(uint32_t value) const;
};

const NameTable& StatusNames();    // other values: "ERR_UNKNOWN"
const NameTable& ProtocolNames();  // other values: "Unknown"
const NameTable& FilterNames();    // other values: "Unknown"
const NameTable& IoctlNames();     // other values: "Unknown"
const NameTable& ConfigNames();    // other values: "Unknown"

inline const char* StatusName(uint32_t v) { return StatusNames().Find(v); }
inline const char* ProtocolName(uint32_t v) { return ProtocolNames().Find(v); }
inline const char* FilterName(uint32_t v) { return FilterNames().Find(v); }
inline const char* IoctlName(uint32_t v) { return IoctlNames().Find(v); }
inline const char* ConfigName(uint32_t v) { return ConfigNames().Find(v); }

}  // namespace korvain::passthru::trace
