// The main program's side of the service's command mailbox for the VCIs the
// service reaches through a router: the list request and the selection.
// Both open the mailbox for the one exchange; without it (the service has
// not made it) they do nothing.
#pragma once

#include <string>
#include <vector>

namespace korvain::app {

// The list request as the service serves it: 1 into the command byte, a
// look at it every millisecond until the service's 2, for at most `limitMs`;
// the answer is copied and the mailbox handed back (everything after the
// command byte cleared, then 0).  Without an answer the request stays for
// the service, and an answer that came too late for an earlier request (a 2
// found before asking) is taken.  The serial numbers of the answer, at most
// 62; empty without one.  Blocks: run it off the GUI thread.
std::vector<std::string> queryRouterVciList(int limitMs = 1000);

// Writes the first 16 characters of `sn`, NUL-padded, into the selection
// bytes (9 to 24); an empty `sn` clears them.  False without a mailbox.
bool writeVciSelection(const std::string& sn);

}  // namespace korvain::app
