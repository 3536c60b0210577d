/*
 * Implements the technician side's relay object. Start runs on the caller's thread: it opens the
 * base's vci_, connects a ServerLink to the relay server, starts the loop and blocks until the
 * login leaves its in-progress states or five seconds pass. The link's handlers then run on the
 * loop thread. OnSeeded sends the "ctrl" login text, OnFrame turns the server's answer into a
 * status and hands data frames to the base's jobs, and OnLost posts the relay-off. Callers'
 * getters read the link's status and counters, the ping atomics, and the peer strings under
 * peerLock_. The exported Construct and Destruct keep exceptions inside the library and return
 * only a logged-in object.
 */
#include "relay/linkhaven/Linkhaven_implement.h"

#include <cstdio>
#include <cstring>

#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "relay/common/Mailbox.h"
#include "relay/common/PeerText.h"
#include "relay/common/QuorvexLogger.h"
#include "wire/Endpoints.h"

namespace korvain::relay {

using asio::ip::tcp;
using namespace haven;

namespace {
// Counted in 100 ns ticks: 4 × 10,000,000 = 40,000,000 ticks is 4 s. GetConnectionStatus adds
// 9,999,999, so a silence is reported only from 50,000,000 ticks (5 s) on.
constexpr int64_t kSilence100ns = 4LL * 10000000;  // more than 4 whole seconds
// The longest Start blocks for the login answer; whatever status stands when it runs out is
// returned as the result.
constexpr auto kLoginWait = std::chrono::milliseconds(5000);

#define LOG(op, ...) QuorvexLogger::Write("Linkhaven_implement::" op, __VA_ARGS__)

// The construction waits while the login is under way.
bool LoginUnderWay(int32_t status) {
  // NO_INIT (not yet connected), CONN_OK (TCP up) and CONN_RET (login sent) keep the wait going;
  // any other status, success or failure, ends it.
  return status == SER_SOCKET_STATUS_NO_INIT || status == SER_SOCKET_STATUS_CONN_OK ||
         status == SER_SOCKET_STATUS_CONN_RET;
}
}  // namespace

Linkhaven_implement::Linkhaven_implement()
    : TechnicianJobs(TechnicianConfig{"Linkhaven_implement", true, false}) {}

// Order matters here: the handlers are made before Create, the status is set to NO_INIT before
// Connect and the loop starts only after Connect is queued. Every early return leaves the object
// to Linkhaven_Construct, which deletes it.
int32_t Linkhaven_implement::Start(const char* serverIp, const char* sn, const char* user,
                                   uint32_t key) {
  QuorvexLogger::OpenNew("Linkhaven");
  LOG("Linkhaven_implement", "%s", "");
  // The verification code is never logged.
  LOG("Linkhaven_implement", "ip=%s,pSN=%s,user=%s", serverIp, sn, user);
  sn_ = sn;
  user_ = user;
  key_ = key;

  // The loop does not run yet: the set-up below is on this thread alone.
  std::string error;
  // The base's vci_ is opened first, so its failure returns NO_INIT before any network work.
  if (!vci_->Open(&error)) {
    LOG("Linkhaven_implement", "init vci error = %s", error.c_str());
    return SER_SOCKET_STATUS_NO_INIT;
  }
  asio::error_code ec;
  // Only dotted IPv4 text is accepted; a host name fails here with CONN_ERR.
  const asio::ip::address_v4 address = asio::ip::make_address_v4(serverIp, ec);
  if (ec) {
    LOG("Linkhaven_implement", "server address error = %s", ec.message().c_str());
    return SER_SOCKET_STATUS_CONN_ERR;
  }

  ServerLink::Handlers handlers;
  // The handlers run on the loop thread, which starts only after link_ is set below, so they never
  // see it null.
  handlers.connected = [this] { link_->SetStatus(SER_SOCKET_STATUS_CONN_OK); };
  handlers.connectFailed = [this](const asio::error_code&) {
    PostRelayOff();
    link_->SetStatus(SER_SOCKET_STATUS_CONN_ERR);
  };
  // The server's seed triggers the login text; see OnSeeded.
  handlers.seeded = [this] { OnSeeded(); };
  handlers.frame = [this](const FrameView& frame) { OnFrame(frame); };
  handlers.lost = [this](ServerLink::Loss) { OnLost(); };
  link_ = ServerLink::Create(loop_.context(), std::move(handlers));
  // Setting NO_INIT before connecting makes the wait below start in an in-progress state.
  link_->SetStatus(SER_SOCKET_STATUS_NO_INIT);
  link_->Connect(tcp::endpoint(address, RelayServerPort()));
  if (!loop_.Start()) {
    LOG("Linkhaven_implement", "%s", "network thread did not start");
    return SER_SOCKET_STATUS_NO_INIT;
  }

  // Example: TCP comes up (CONN_OK), the seed arrives (CONN_RET), the answer has code 2 (ERR_KEY)
  // and the wait ends returning ERR_KEY. If no answer comes within 5 s, CONN_RET is returned,
  // which Construct treats as failure.
  const int32_t seen = link_->WaitWhile(LoginUnderWay, kLoginWait);
  if (seen != SER_SOCKET_STATUS_NO_ERR) {
    loop_.Run([this] { link_->Close(); });
  }
  LOG("Linkhaven_implement", "pRet(%u)=%s", static_cast<uint32_t>(seen), StatusName(seen));
  // The query answer is enabled after the wait, whatever its outcome.
  loop_.Run([this] { queryAnswer_->Enable(); });
  return seen;
}

Linkhaven_implement::~Linkhaven_implement() {
  LOG("~Linkhaven_implement", "%s", "");
  // link_ is released only after Shutdown has run CloseAll. The log is uninstalled last, so the
  // shutdown steps are still logged.
  Shutdown([this] { CloseAll(); });
  link_.reset();
  QuorvexLogger::Install(nullptr);
}

void Linkhaven_implement::CloseAll() {
  CloseJobs();
  if (link_) link_->Close();
}

// ---------------------------------------------------------------- the link

void Linkhaven_implement::OnSeeded() {
  // CONN_RET marks the login as sent and keeps Start's wait going.
  link_->SetStatus(SER_SOCKET_STATUS_CONN_RET);
  // snprintf cuts the text to 118 characters when the serial number or the user name is long.
  char text[119];
  std::snprintf(text, sizeof(text), "ctrl,SN=%s,UserName=%s,key=%u", sn_.c_str(), user_.c_str(),
                key_);
  link_->SendLogin(text, true);
}

void Linkhaven_implement::OnLost() {
  // DISCONN ends any wait that is still running and is what GetConnectionStatus then reports.
  PostRelayOff();
  link_->SetStatus(SER_SOCKET_STATUS_DISCONN);
}

void Linkhaven_implement::OnFrame(const FrameView& frame) {
  if (!frame.hasMinimumLength()) return;
  switch (frame.type()) {
    case RELAY_MSG_LOGIN: {
      ControllerLoginAnswer answer;
      // An answer that does not parse is dropped, and the status stays as it was. The answer code
      // maps to a status: 0 to NO_ERR (after storing the peer's user and address), 1 to NO_FIND, 2
      // to ERR_KEY, and anything else to DISCONN.
      if (!ReadControllerLoginAnswer(frame, answer)) return;
      if (answer.code == 0) {
        {
          std::lock_guard<std::mutex> guard(peerLock_);
          peerUser_ = answer.user;
          peerIp_ = answer.address;
        }
        link_->SetStatus(SER_SOCKET_STATUS_NO_ERR);
      } else if (answer.code == 1) {
        link_->SetStatus(SER_SOCKET_STATUS_NO_FIND);
      } else if (answer.code == 2) {
        link_->SetStatus(SER_SOCKET_STATUS_ERR_KEY);
      } else {
        link_->SetStatus(SER_SOCKET_STATUS_DISCONN);
      }
      return;
    }
    case RELAY_MSG_PING:
      // The server echoes our 32-bit millisecond stamp at offset 5. The unsigned subtraction
      // survives wraparound: sent at 4,294,967,290 and received at 4 gives 10 ms.
      ownPing_ =
          static_cast<int32_t>(static_cast<uint32_t>(platform::MonotonicMs()) - frame.u32At(5));
      return;
    case RELAY_MSG_PEER_GONE:
      link_->SetStatus(SER_SOCKET_STATUS_NO_FIND);
      return;
    case RELAY_MSG_UDP:
    case RELAY_MSG_TCP_DATA:
    case RELAY_MSG_PEER_CLOSED:
      // Relayed traffic belongs to the base's technician jobs.
      OnJobFrame(frame);
      return;
    case RELAY_MSG_PEER_PING:
      // The peer's own measured ping is stored as sent.
      peerPing_ = static_cast<int32_t>(frame.u32At(5));
      // Answered with a ping of our own; a peer that pings without reading
      // gets no second answer queued behind the first.
      link_->SendPing(platform::MonotonicMs());
      return;
    default:
      return;  // 2, 4, 17, 18, 22 and unknown types are skipped
  }
}

// This is true only from a code-0 login answer until the status changes again.
bool Linkhaven_implement::LoggedIn() const {
  return link_ && link_->status() == SER_SOCKET_STATUS_NO_ERR;
}

// These forwarders, like the getters below, check link_ because they can be reached before Start
// has made it.
void Linkhaven_implement::SendFrame(uint8_t type, const uint8_t* payload, size_t length) {
  if (link_) link_->SendFrame(type, payload, length);
}

void Linkhaven_implement::SendAddressFrame(uint8_t type, uint32_t address, uint16_t port,
                                           const uint8_t* data, size_t length) {
  if (link_) link_->SendAddressFrame(type, address, port, data, length);
}

bool Linkhaven_implement::Congested() const { return link_ && link_->Congested(); }

void Linkhaven_implement::WhenDrained(std::function<void()> resume) {
  if (link_) link_->WhenDrained(std::move(resume));
}

void Linkhaven_implement::HoldReading() {
  if (link_) link_->HoldReading();
}

void Linkhaven_implement::ReleaseReading() {
  if (link_) link_->ReleaseReading();
}

// ------------------------------------------------------------ operations

void Linkhaven_implement::GetConnectionStatus(int32_t* status, char* address, char* user) {
  const int64_t now = platform::MonotonicTicks100ns();
  const int64_t last = link_ ? link_->lastReceive() : 0;
  // last == 0 means nothing has been received yet. Example: a last receive 6 s ago is 60,000,000
  // ticks, more than 49,999,999, so CONN_ERR and empty strings are returned whatever the link's
  // status.
  if (last == 0 || now - last > kSilence100ns + 9999999) {
    if (status) *status = SER_SOCKET_STATUS_CONN_ERR;
    CopyOut(address, 32, std::string());
    CopyOut(user, 64, std::string());
    return;
  }
  // The status is read outside peerLock_; only the two strings need the lock.
  if (status) *status = link_->status();
  std::lock_guard<std::mutex> guard(peerLock_);
  // The sizes 32 and 64 are the buffer sizes the interface promises.
  CopyOut(address, 32, peerIp_);
  CopyOut(user, 64, peerUser_);
}

void Linkhaven_implement::GetClientSendLength(uint64_t* length) {
  if (length) *length = link_ ? link_->bytesSent() : 0;
}

void Linkhaven_implement::GetClientReadLength(uint64_t* length) {
  if (length) *length = link_ ? link_->bytesRead() : 0;
}

void Linkhaven_implement::GetPing(int32_t* own, int32_t* peer) {
  if (own) *own = ownPing_.load();
  if (peer) *peer = peerPing_.load();
}

// The DoIP mode is kept by the base.
void Linkhaven_implement::GetDoipMod(int32_t* mode) { GetDoipMode(mode); }

void Linkhaven_implement::SetDoipMod(int32_t mode) { SetDoipMode(mode); }

}  // namespace korvain::relay

// ---------------------------------------------------------------- exports

using korvain::relay::Linkhaven_implement;

// Any exception from new or Start leaves result at NO_INIT. The object is deleted for every result
// except NO_ERR, even when it is partly started.
LINKHAVEN_API Linkhaven* Linkhaven_Construct(const char* serverIp, const char* sn, const char* user,
                                             uint32_t key, int32_t* status) {
  if (status) *status = korvain::relay::haven::SER_SOCKET_STATUS_NO_INIT;
  Linkhaven_implement* object = nullptr;
  int32_t result = korvain::relay::haven::SER_SOCKET_STATUS_NO_INIT;
  try {
    object = new Linkhaven_implement();
    // Null strings become empty ones, so Start never reads through a null.
    result = object->Start(serverIp ? serverIp : "", sn ? sn : "", user ? user : "", key);
  } catch (...) {
    // Nothing crosses the library boundary; the status tells the caller.
  }
  if (status) *status = result;
  if (result != korvain::relay::haven::SER_SOCKET_STATUS_NO_ERR) {
    try {
      delete object;
    } catch (...) {
    }
    return nullptr;
  }
  return object;
}

LINKHAVEN_API void Linkhaven_Destruct(Linkhaven* object) {
  if (!object) return;
  try {
    // The cast back to the implementing type is required: Linkhaven's destructor is protected and
    // not virtual.
    delete static_cast<Linkhaven_implement*>(object);
  } catch (...) {
  }
}
