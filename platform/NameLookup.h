// NameLookup: a host name's addresses, looked up where the asker's deadline
// and cancel end the wait.
//
// getaddrinfo cannot be cut short: it waits for the name servers as long as
// the resolver's own time-outs say (30 s and more with a server that never
// answers).  Find() runs it on a worker thread of its own that holds nothing
// of the asker's but a copy of the name; the asker stops waiting at its
// deadline or as soon as its cancel says true (asked every kCheckEvery), and
// an answer that comes later is dropped.  A worker so left behind finishes on
// its own.  A host may unload the library that started it at once: every
// library that links this layer is linked with -z nodelete, so its code stays
// mapped until the process ends.
//
// Workers are bounded in the whole process, however many libraries link this
// layer: a worker takes one of kMaxWorkers slots before it starts and gives
// it back when getaddrinfo has returned; an asker that finds no slot free
// waits for one within its own deadline and cancel, and asks nothing of the
// name servers meanwhile.  So however many lookups are cut off, at most
// kMaxWorkers are left running.  The slots are one counter for the whole
// process, `lookupWorkers` below: an object of vague linkage with default
// visibility, which the compiler gives STB_GNU_UNIQUE binding.  Every
// program and library that links this layer exports it (a library's version
// script names it, as kLookupWorkersSymbol) and binds its references to it
// through the dynamic linker, never to its own copy at link time (a link
// option of the layer, which holds against -Bsymbolic too).  So the dynamic
// linker gives every object the same copy: the program's, which comes first
// in every lookup, when it has one; else the first library's, which the
// unique binding gives to the libraries loaded after it, also those loaded
// with RTLD_LOCAL.
//
// A numeric host (IPv4, or IPv6 without brackets) is its own address: no
// worker, no slot.  Addresses come as numeric texts without repeats, in the
// resolver's order (the order to try them in).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvain::platform {

// The process-wide count of lookup workers (see above); use NameLookup.
inline std::atomic<int> lookupWorkers __attribute__((visibility("default"))){0};
// Its symbol, for the version scripts and the dynamic linker.
inline constexpr const char* kLookupWorkersSymbol = "_ZN7korvain8platform13lookupWorkersE";

class NameLookup {
 public:
  using Clock = std::chrono::steady_clock;
  // True ends the wait; empty: no cancel.
  using Cancel = std::function<bool()>;

  static constexpr int kMaxWorkers = 8;
  static constexpr std::chrono::milliseconds kCheckEvery{10};

  enum class Outcome {
    kFound,      // at least one address
    kNotFound,   // the name has no address (or no worker could be started)
    kDeadline,   // the deadline came first (waiting for a slot or for the answer)
    kCancelled,  // the cancel came first
  };
  struct Result {
    Outcome outcome = Outcome::kNotFound;
    std::vector<std::string> addresses;  // kFound only
  };

  // The addresses of `host` for a stream connection.
  static Result Find(const std::string& host, Clock::time_point deadline,
                     const Cancel& cancel = nullptr);

  // True for an IPv4 address or an IPv6 address without brackets.
  static bool IsNumeric(const std::string& host);

  // Workers running now in this process (slots taken).
  static int Workers();
};

}  // namespace korvain::platform
