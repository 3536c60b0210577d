// What the simulated VCI says of itself wherever it is asked.
#pragma once

namespace korvain::vcisim {

// The VCI's remote verification code: the "key" of its discovery answer and
// the remote key its WiFi module keeps (six digits, no leading zero: a
// usable code).
inline constexpr const char kDefaultRemoteKey[] = "428615";

}  // namespace korvain::vcisim
