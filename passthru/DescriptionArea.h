// Where the VCI is: the "IP=" form of the open name, or the "vciIP" line of
// the description area "Global\KorvainVciShareMemory".
#pragma once

#include <cstdint>

namespace korvain::passthru {

// IPv4 address in network byte order; 0 when there is none.
uint32_t DescriptionAreaAddress();

// Address named in an open call: the text after "IP=" must be exactly a dotted
// IPv4 address.  `named` is false when the name holds no "IP=" (the caller
// then uses the description area).  Returns 0 when it does not parse.
uint32_t AddressFromOpenName(const char* name, bool& named);

}  // namespace korvain::passthru
