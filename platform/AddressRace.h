// AddressRace: which of a name's addresses an exchange connects to, and when
// it gives one up for the next.
//
// The exchange's own connection goes to current().  While it is still being
// made, Tick() tries the addresses after it beside it, one more every
// kRaceEvery, each with a connection of its own that is closed as soon as it
// is made (a probe): when a probe connects first, the address under way is
// given up for the probe's (Tick() says kSwitch, and the exchange starts its
// connection again at the new current()).  An address with further addresses
// after it is also given up when it has not connected within its share of
// the time left (the time to the deadline over the addresses left, at most
// kAddressTry, at most `idle` when that is not zero); the last address may
// connect for `idle` (when not zero; else up to the deadline), and then the
// race is lost (kGiveUp).  Failed() is for a connection that failed by
// itself (refused, unreachable): the next address is taken, a probe that
// connected first.  Probes are closed when current() connects (Connected()),
// on a switch and by the destructor.
//
// Nothing here blocks: Tick() looks at the probes without waiting.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvain::platform {

class AddressRace {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an address connects alone before the next is tried beside it.
  static constexpr std::chrono::milliseconds kRaceEvery{250};
  // The longest an address with further addresses after it may take.
  static constexpr std::chrono::milliseconds kAddressTry{2000};

  enum class Step {
    kWait,    // go on waiting for current()
    kSwitch,  // current() changed: connect to it instead
    kGiveUp,  // no address is left to wait for
  };

  // `addresses`: numeric texts in the order to try (at least one); `port`:
  // the port every connection goes to.
  AddressRace(std::vector<std::string> addresses, int port, Clock::time_point deadline,
              std::chrono::milliseconds idle);
  ~AddressRace();
  AddressRace(const AddressRace&) = delete;
  AddressRace& operator=(const AddressRace&) = delete;

  const std::string& current() const { return addresses_[current_]; }
  int port() const { return port_; }
  // Whether an address after current() is left.
  bool MoreLeft() const { return current_ + 1 < addresses_.size(); }

  // The connection to current() has been under way for `connecting`.
  Step Tick(Clock::duration connecting);
  // The connection to current() failed: true when current() now names the
  // next address to try.
  bool Failed();
  // The connection to current() is made: the probes go.
  void Connected();

 private:
  // Makes `index` current and works out its connect bound.
  void MoveTo(size_t index);
  void CloseProbes();

  const std::vector<std::string> addresses_;
  const int port_;
  const Clock::time_point deadline_;
  const std::chrono::milliseconds idle_;
  size_t current_ = 0;
  Clock::duration bound_{};  // zero: none (the deadline ends it)
  // Probes of the addresses after current(), in order; -1 once closed.
  std::vector<int> probes_;
  int winner_ = -1;  // index into addresses_ of a probe that connected
};

}  // namespace korvain::platform
