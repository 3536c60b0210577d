// The window's exchanges with the VCI about its remote code (the code a
// technician needs to reach it): the code switch gives the VCI a new code
// and reads it back; the monitor gives a VCI that has lost its code the kept
// persistent one and reads the code; the device page reads it too.
//
// The exchanges take turns, so no other exchange lands between a switch's
// giving and its reading.  And the code has generations, bumped when a
// switch starts and when it ends (odd while one runs): a read asked in one
// generation is not made in another, and its answer stands for the code only
// while its generation lasts.  So an answer asked before a switch never
// stands for the code after it, whatever the switch's outcome.
//
// Jobs that may outlive the window hold it by shared_ptr.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace korvain::app {

class RemoteKeyTurns {
 public:
  // GUI thread: a code switch starts, or ends (whatever its outcome).
  void beginSwitch() { ++generation_; }
  void endSwitch() { ++generation_; }

  // Any thread.
  uint32_t generation() const { return generation_.load(); }
  bool switching() const { return (generation_.load() & 1u) != 0; }
  // An answer asked in generation `askedIn` still stands for the code.
  bool current(uint32_t askedIn) const { return generation_.load() == askedIn; }

  // A read asked in generation `askedIn`: runs `exchange` in its turn while
  // that generation lasts; nothing (and no exchange) once it has passed.
  template <class Exchange>
  auto readInTurn(uint32_t askedIn, Exchange exchange) -> std::optional<decltype(exchange())> {
    std::optional<decltype(exchange())> answer;
    {
      std::lock_guard<std::mutex> turn(turn_);
      if (!current(askedIn)) return answer;
      answer = exchange();
    }
    afterRead();
    return answer;
  }
  // The switch's exchange, in its turn.
  template <class Exchange>
  auto inTurn(Exchange exchange) -> decltype(exchange()) {
    std::lock_guard<std::mutex> turn(turn_);
    return exchange();
  }

  // For tests that force a read's timing: runs on the reading thread after
  // each read's exchange, outside the turn, before its answer is handed on.
  void setReadHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookLock_);
    readHook_ = std::move(hook);
  }

 private:
  void afterRead() {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(hookLock_);
      hook = readHook_;
    }
    if (hook) hook();
  }

  std::mutex turn_;
  std::atomic<uint32_t> generation_{0};
  std::mutex hookLock_;
  std::function<void()> readHook_;  // under hookLock_
};

}  // namespace korvain::app
