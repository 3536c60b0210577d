// What the remote page, its session jobs and the monitor's session probes do
// to the world outside the window (the adapter tool, the service's mailbox,
// the session records), and the steps of ending a technician-side session
// that the user's exit and the monitor share.
//
// Thread-safe: called on the GUI thread, the runner and the monitor's
// thread.  Handles are taken out under the session lock and released
// outside it (their Destruct may wait for the library's threads).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/remote/RemoteState.h"
#include "wire/MappingRecord.h"

namespace korvain::app {

class BackgroundRunner;

class SessionControl {
 public:
  struct Actions {
    // Runs the adapter tool with "-e" or "-d" to its end; true when it did
    // so (the window tells the person of a failure).
    std::function<bool(const std::string&)> runEchoport;
    // Writes a command byte into the service's mailbox (16 relay on, 17 off).
    std::function<void(uint8_t)> writeMailbox;
    // Posts a session record, not awaited.
    std::function<void(wire::RecordEvent, const std::string& sn)> postRecord;
  };

  // The mailbox through writeMailboxCommand, records posted on `runner`.
  SessionControl(RemoteState& state, BackgroundRunner& runner,
                 std::function<bool(const std::string&)> runEchoport);

  // Tests and the test driver wrap these.
  Actions& actions() { return actions_; }

  // The adapter tool's outcome: false when it did not do what it was asked
  // (or there is none).
  bool runEchoport(const std::string& argument) const;
  void writeMailbox(uint8_t command) const;
  void postRecord(wire::RecordEvent event, const std::string& sn) const;
  // The end record with the remote page's serial number (its field's text,
  // whatever it holds, also when no session ran).
  void postEndRecord() const;

  // Closes a J2534-over-network session before its handles are dropped and
  // leaves that mode; only clears the mode when there is nothing to close.
  // Of concurrent calls, one closes.
  void stopShadowlane();
  // Ends the technician side's session: stopShadowlane, then, when a
  // session is held, both session handles dropped and (with `adapterOff`)
  // the adapter switched off, unless the session is a J2534-over-network
  // one, which never switched it on.  True when one was held: of concurrent calls,
  // only that one must go on to end the session (page, mailbox, record).
  bool dropTechnicianSession(bool adapterOff = true);
  // The one session of this PC (RemoteState::sessionKind): taken when a
  // set-up starts; given back by whoever ended the session or its set-up,
  // once every step of that end is done.  `told` hears of each change, from
  // the thread that made it: the page follows it on the GUI thread.
  bool takeSession(SessionKind kind);
  void giveBackSession(SessionKind kind);
  // The technician side's kind, whichever it is (relay or J2534 over the
  // network).
  void giveBackTechnicianSession();
  void onSessionKindChanged(std::function<void()> told) { kindChanged_ = std::move(told); }

  // The window closes: a J2534-over-network session is closed, and a relay
  // session or a LAN listener is undone as a failed one is (the handles
  // released, the adapter off, relay mode off).  Once the monitor and the
  // runner have stopped.
  void endAtTeardown();

 private:
  void kindChanged() const {
    if (kindChanged_) kindChanged_();
  }

  RemoteState& state_;
  Actions actions_;
  std::function<void()> kindChanged_;  // set before any session starts
};

}  // namespace korvain::app
