#include "relay/common/ProcessExit.h"

#include <atomic>

namespace korvain::relay {

namespace {
std::atomic<bool> gExiting{false};

// A static object rather than an atexit() handler: the compiler registers its
// destructor against this library, so it runs when the library goes, also
// under ThreadSanitizer, whose atexit() registers for the whole process (the
// handler would run after an unloaded library's code is gone).
struct ExitMark {
  ~ExitMark() { gExiting.store(true); }
} gExitMark;
}  // namespace

bool ProcessExiting() { return gExiting.load(); }

}  // namespace korvain::relay
