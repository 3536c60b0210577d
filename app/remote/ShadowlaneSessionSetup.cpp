/*
 * Sets up the technician side of a J2534-over-network session in one blocking run(). The relay
 * server's address is looked up, and a ControlShadowlane is made with the bound library, opened
 * and given its CAN channels. On success it is stored as the pending session under the state's
 * lock. Each failure returns its toast text, and a stop request returns null. The lookup and the
 * binder come from calls_, so tests can replace both before run() is called.
 */
#include "app/remote/ShadowlaneSessionSetup.h"

#include <QtGlobal>
#include <memory>

#include "app/core/Logging.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "relay/common/RelayStatus.h"

namespace korvain::app {

namespace {

using namespace relay::shadow;

// These only mark source texts for translation; the caller translates the returned pointer in the
// "QObject" context.
const char* const kNotOnline = QT_TRANSLATE_NOOP("QObject", "VCI is not online");
const char* const kNoLibrary = QT_TRANSLATE_NOOP("QObject", "Failed to load Shadowlane.dll");
const char* const kEstablished =
    QT_TRANSLATE_NOOP("QObject", "connection established successfully");

// What the user is told when the library's open gives `status`.
const char* OpenFailure(int32_t status) {
  // Any status not listed below is reported as a server timeout.
  switch (status) {
    case REMOTE_STATUS_LOAD_PASSTHRU_ERR:
      return QT_TRANSLATE_NOOP("QObject", "Failed to load passthru");
    case REMOTE_SOCKET_STATUS_CONN_ERR:
      return QT_TRANSLATE_NOOP("QObject", "Failed to connect to the server");
    case REMOTE_SOCKET_STATUS_NO_FIND:
      return kNotOnline;
    case REMOTE_SOCKET_STATUS_ERR_KEY:
      return QT_TRANSLATE_NOOP("QObject", "Password error");
    case REMOTE_SOCKET_STATUS_DISCONN:
      return QT_TRANSLATE_NOOP("QObject", "The server is disconnected");
    default:
      return QT_TRANSLATE_NOOP("QObject", "The server response timed out");
  }
}

}  // namespace

ShadowlaneSessionSetup::ShadowlaneSessionSetup(RemoteState& state, SessionControl& sessions)
    : state_(state), sessions_(sessions) {
  calls_.lookup = MappingRelayServerLookup();
  calls_.bind = &ControlShadowlane::bindLibrary;
}

const char* ShadowlaneSessionSetup::run(const std::string& sn, uint32_t code,
                                        const ShadowlaneSettings& settings,
                                        const std::function<bool()>& stopping) const {
  const std::string address = RelaySessionSetup::serverAddress(calls_.lookup, sn, code, stopping);
  // The stop check comes before the address is judged, so a lookup ended by `stopping` yields null
  // rather than the not-online toast.
  if (stopping && stopping()) return nullptr;
  // The adapter was not switched on for this mode: nothing to switch off.
  if (address.empty()) return kNotOnline;
  auto session = std::make_shared<ControlShadowlane>(calls_.bind);
  if (!session->load()) return kNoLibrary;

  const int32_t status =
      session->open(address.c_str(), sn.c_str(), RelaySessionSetup::kUserName, code);
  // From here on this PC's standing relay client goes, whatever the outcome.
  state_.dropRelayClient();
  if (status != REMOTE_STATUS_NOERROR) {
    qCInfo(lcRemote) << "J2534-over-network open failed with status" << status;
    return OpenFailure(status);
  }
  // A stop that arrives after a successful open closes the library session here, because it is
  // never stored as the pending one.
  if (stopping && stopping()) {
    session->close();
    return nullptr;
  }
  session->connectChannels(settings.can1Rate, settings.can2Rate, settings.canFd1Rate,
                           settings.canFd2Rate);
  session->enableForward(static_cast<int32_t>(settings.ignitionPin));
  std::shared_ptr<Linkhaven> pending = std::move(session);
  {
    std::lock_guard<std::mutex> guard(state_.lock);
    state_.pendingSession.swap(pending);
  }  // a handle left from before goes outside the lock
  return kEstablished;
}

}  // namespace korvain::app
