/*
 * Sets up the technician's side of a relay session on a background thread. run() switches the
 * adapter on through SessionControl, asks calls_.lookup for the server address, polls
 * calls_.adapterUp across a fixed wait, then has calls_.construct log in. On success it sets the
 * DoIP mode, writes two mailbox functions and swaps the object into the shared pending handle
 * under the state's lock. Every exit after the adapter is on goes through giveUp, which switches
 * it off again. The Calls and Timing members let tests replace each outside call and shorten each
 * wait.
 */
#include "app/remote/RelaySessionSetup.h"

#include <QtGlobal>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/core/Logging.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "platform/Netlink.h"
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkhaven/RelayServerLookup.h"
#include "wire/ProgramNames.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

namespace {

using Clock = std::chrono::steady_clock;
// waitOut's step: a stop is noticed within about one step, and a 6000 ms wait takes about 60
// steps.
constexpr int kStepMs = 100;

// QT_TRANSLATE_NOOP only marks these texts for translation: run returns the untranslated source
// text and the caller translates it.
const char* const kNotOnline = QT_TRANSLATE_NOOP("QObject", "VCI is not online");
const char* const kNoAdapter = QT_TRANSLATE_NOOP("QObject", "enable netcard failure");
const char* const kWrongCode = QT_TRANSLATE_NOOP("QObject", "Password error");
const char* const kTimeout = QT_TRANSLATE_NOOP("QObject", "connect server timeout");
const char* const kEstablished =
    QT_TRANSLATE_NOOP("QObject", "connection established successfully");

// True when any link carrying the adapter's alias is up, however many are listed.
bool LoopbackAdapterUp() {
  platform::Netlink netlink;
  for (const auto& link : netlink.FindByAlias(wire::kAdapterDescription))
    if (link.up()) return true;
  return false;
}

// Truncated to whole milliseconds and narrowed to int.
int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

RelayServerLookup MappingRelayServerLookup() {
  return [](const char* sn, const char* code, char* address,
            const std::function<bool()>& stopping) {
    // Any exception becomes false, so the caller's zeroed buffer stays empty and run reports
    // kNotOnline.
    try {
      return relay::LookupRelayServer(sn, code, address, stopping);
    } catch (...) {
      return false;
    }
  };
}

RelaySessionSetup::RelaySessionSetup(RemoteState& state, SessionControl& sessions)
    : state_(state), sessions_(sessions) {
  calls_.lookup = MappingRelayServerLookup();
  // A null object from Linkhaven_Construct makes an empty pointer, which run treats as a refused
  // login.
  calls_.construct = [](const char* server, const char* sn, const char* user, uint32_t key,
                        int32_t* status) {
    return std::shared_ptr<Linkhaven>(Linkhaven_Construct(server, sn, user, key, status),
                                      &Linkhaven_Destruct);
  };
  calls_.adapterUp = &LoopbackAdapterUp;
}

std::string RelaySessionSetup::serverAddress(const RelayServerLookup& lookup, const std::string& sn,
                                             uint32_t code, const std::function<bool()>& stopping) {
  // Sixteen bytes hold any uint32_t in decimal (at most ten digits) plus the terminator, e.g. 42
  // becomes "42".
  char codeText[16];
  std::snprintf(codeText, sizeof codeText, "%u", code);
  char address[20] = {};
  // The lookup's result is not used: the buffer's contents alone decide, and an unwritten buffer
  // gives "".
  lookup(sn.c_str(), codeText, address, stopping);
  // Caps the address at 19 characters even if the lookup filled all 20 bytes.
  address[sizeof address - 1] = '\0';
  return address;
}

bool RelaySessionSetup::waitOut(int ms, const std::function<bool()>& stopping,
                                const std::function<void()>& each) {
  const Clock::time_point start = Clock::now();
  // A zero or negative `ms` returns true at once, without a step.
  while (ElapsedMs(start) < ms) {
    if (stopping && stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    if (each) each();
  }
  return true;
}

const char* RelaySessionSetup::run(const std::string& sn, uint32_t code, int doipMode,
                                   const std::function<bool()>& stopping) const {
  auto giveUp = [this](const char* toast) {
    sessions_.runEchoport(wire::kAdapterDisable);
    return toast;
  };
  // Nothing was changed yet, so there is nothing for giveUp to undo.
  if (!sessions_.runEchoport(wire::kAdapterEnable)) return nullptr;

  const std::string address = serverAddress(calls_.lookup, sn, code, stopping);
  // Checked before the address is judged, so a stop reports null rather than kNotOnline.
  if (stopping && stopping()) return giveUp(nullptr);
  if (address.empty()) return giveUp(kNotOnline);

  bool adapterSeen = false;
  // The full adapterWaitMs is always waited, even after the adapter is seen; adapterSeen stays
  // true once set.
  if (!waitOut(timing_.adapterWaitMs, stopping,
               [&] { adapterSeen = adapterSeen || calls_.adapterUp(); }))
    return giveUp(nullptr);
  if (!adapterSeen) return giveUp(kNoAdapter);

  // Taken before construct, so the outcome wait counts the login's own time.
  const Clock::time_point loginStart = Clock::now();
  int32_t status = relay::haven::SER_SOCKET_STATUS_NO_INIT;
  std::shared_ptr<Linkhaven> session =
      calls_.construct(address.c_str(), sn.c_str(), kUserName, code, &status);
  // Only a logged-in object is a session.
  if (!session || status != relay::haven::SER_SOCKET_STATUS_NO_ERR) {
    session.reset();
    qCInfo(lcRemote) << "relay login refused with status" << status;
    // A wrong code is reported at once; other refusals wait out the rest of outcomeWaitMs.
    if (status == relay::haven::SER_SOCKET_STATUS_ERR_KEY) return giveUp(kWrongCode);
    // E.g. a refusal after 3000 ms waits about 5000 ms more; one after 9000 ms passes -1000 and
    // returns at once.
    if (!waitOut(timing_.outcomeWaitMs - ElapsedMs(loginStart), stopping)) return giveUp(nullptr);
    return giveUp(kTimeout);
  }
  // A stop after a good login still gives up, and the local handle destroys the object.
  if (stopping && stopping()) return giveUp(nullptr);

  session->SetDoipMod(doipMode);
  // Off, then on, in this order.
  sessions_.writeMailbox(wire::VCI_FUNC_RELAY_OFF);
  sessions_.writeMailbox(wire::VCI_FUNC_RELAY_ON);
  {
    // Solt_EstabConnRes reads pendingSession under the same lock.
    std::lock_guard<std::mutex> guard(state_.lock);
    state_.pendingSession.swap(session);
  }  // a handle left from before goes outside the lock
  return kEstablished;
}

}  // namespace korvain::app
