/*
 * Serves one Linkrover client over a LAN. Start draws a seed, binds the listener, creates the
 * ServerLink, posts a single accept and starts the loop. The first accepted connection closes the
 * listener, gets the seed-checked link and opens the VCI listener. The first frame must be a
 * login; after that, pings are answered here and job frames go to TechnicianJobs. Status, ping and
 * peer strings are atomics or lock-guarded, because the getters run on the caller's thread.
 */
#include "relay/linkharbor/Linkharbor_implement.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "platform/Settings.h"
#include "platform/SysInfo.h"
#include "relay/common/Mailbox.h"
#include "relay/common/PeerText.h"
#include "relay/common/QuorvexLogger.h"
#include "wire/Bytes.h"

namespace korvain::relay {

using asio::ip::tcp;
using namespace haven;

namespace {
// The listener's address; all IPv4 addresses unless a test names its own.
constexpr const char* kBindSetting = "LinkharborBindAddress";

// The operation name is pasted onto the class prefix by literal concatenation, so op must be a
// string literal.
#define LOG(op, ...) QuorvexLogger::Write("Linkharbor_implement::" op, __VA_ARGS__)
}  // namespace

Linkharbor_implement::Linkharbor_implement()
    : TechnicianJobs(TechnicianConfig{"Linkharbor_implement", false, true}) {}

int32_t Linkharbor_implement::Start(const char* user, uint16_t port) {
  QuorvexLogger::OpenNew("Linkharbor");
  LOG("Linkharbor_implement", "%s", "");
  LOG("Linkharbor_implement", "user=%s,port=%u", user, port);
  std::random_device random;
  seed_ = static_cast<uint32_t>(random());
  // The caller always passes a non-null user; an empty one is answered as "--".
  user_ = *user ? user : "--";

  asio::error_code ec;
  const asio::ip::address address =
      asio::ip::make_address(platform::Settings::Get(kBindSetting, "0.0.0.0"), ec);
  if (ec) return SER_SOCKET_STATUS_NO_INIT;
  listener_ = std::make_unique<tcp::acceptor>(loop_.context());
  listener_->open(tcp::v4(), ec);
  // Each step runs only if the previous one succeeded; the first error gives NO_INIT and leaves
  // the listener for the destructor.
  if (!ec) listener_->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener_->bind(tcp::endpoint(address, port), ec);
  if (!ec) listener_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return SER_SOCKET_STATUS_NO_INIT;

  ServerLink::Handlers handlers;
  handlers.frame = [this](const FrameView& frame) { OnFrame(frame); };
  handlers.lost = [this](ServerLink::Loss) { OnLost(); };
  link_ = ServerLink::Create(loop_.context(), std::move(handlers));
  accepted_ = std::make_shared<tcp::socket>(loop_.context());
  // Posted before the loop thread runs; the accept completes on that thread.
  listener_->async_accept(*accepted_, [this](const asio::error_code& aec) { OnAccept(aec); });
  if (!loop_.Start()) {
    LOG("Linkharbor_implement", "%s", "network thread did not start");
    return SER_SOCKET_STATUS_NO_INIT;
  }
  // CONN_OK means listening; no client has connected yet.
  status_ = SER_SOCKET_STATUS_CONN_OK;
  loop_.Run([this] { queryAnswer_->Enable(); });
  LOG("Linkharbor_implement", "pRet(%u)=%s", static_cast<uint32_t>(status_.load()),
      StatusName(status_));
  return status_;
}

Linkharbor_implement::~Linkharbor_implement() {
  LOG("~Linkharbor_implement", "%s", "");
  // CloseAll runs on the loop thread; the link, socket and listener are released afterwards, and
  // the loop goes last as the first-declared member.
  Shutdown([this] { CloseAll(); });
  link_.reset();
  accepted_.reset();
  listener_.reset();
  QuorvexLogger::Install(nullptr);
}

void Linkharbor_implement::CloseAll() {
  CloseJobs();
  // Set after the jobs close: it makes later OnAccept and OnLost return at once and LoggedIn
  // false, so nothing more is sent.
  ended_ = true;
  if (link_) link_->Close();
  asio::error_code ignored;
  if (accepted_) accepted_->close(ignored);
  if (listener_) listener_->close(ignored);
}

// -------------------------------------------------------- the client link

void Linkharbor_implement::OnAccept(const asio::error_code& ec) {
  // The listener closes on every outcome, so at most one client is ever served.
  asio::error_code ignored;
  // One client per object: nobody else can connect from now on.
  listener_->close(ignored);
  // An accept aborted by CloseAll ends here without reporting.
  if (ended_) return;
  if (ec) {
    accepted_->close(ignored);
    NoClient();
    return;
  }
  // The seed goes first; the client's frames are checked with it.
  link_->Serve(accepted_, seed_);
  std::string error;
  // A failure to open the VCI listener is ignored.
  vci_->Open(&error);  // without the impersonated VCI the link goes on
}

void Linkharbor_implement::NoClient() {
  PostRelayOff();
  status_ = SER_SOCKET_STATUS_CONN_ERR;
  CloseAll();
}

void Linkharbor_implement::OnLost() {
  if (ended_) return;
  if (!loggedIn_) {
    // The one client went, or sent what is no login: the listener is gone
    // too, so the object will serve nobody.
    NoClient();
    return;
  }
  LOG("Ser_read", "line=%u", 578u);
  PostRelayOff();
  // A client lost after login gives DISCONN; before login, NoClient gives CONN_ERR.
  status_ = SER_SOCKET_STATUS_DISCONN;
  CloseAll();
}

// The first frame is the client's login; anything else ends the client.
void Linkharbor_implement::TakeLogin(const FrameView& frame) {
  if (frame.type() != RELAY_MSG_LOGIN) {
    NoClient();
    return;
  }
  const std::string text = BoundedText(frame.payload(), frame.payloadLength());
  char sn[32] = {};
  char user[64] = {};
  unsigned key = 0;
  // Widths 31 and 63 leave room for the terminator; absent fields stay empty, so
  // "client,SN=A1,UserName=u1,key=5" gives sn "A1" and user "u1".
  std::sscanf(text.c_str(), "client,SN=%31[^,],UserName=%63[^,],key=%u", sn, user, &key);
  {
    // The getters copy these strings from another thread.
    std::lock_guard<std::mutex> guard(peerLock_);
    sn_ = sn;
    peerUser_ = user;
  }
  loggedIn_ = true;
  status_ = SER_SOCKET_STATUS_NO_ERR;
  asio::error_code ec;
  const tcp::endpoint remote = accepted_->remote_endpoint(ec);
  char answer[1024];
  std::snprintf(answer, sizeof(answer), "UserName=%s,IP=%s,", user_.c_str(),
                ec ? "" : remote.address().to_string().c_str());
  // The length includes the terminating zero.
  SendFrame(RELAY_MSG_LOGIN_ANSWER, reinterpret_cast<const uint8_t*>(answer),
            std::strlen(answer) + 1);
  // A DoIP mode set while the client was awaited reaches it now.
  doip_->AnnounceMode();
}

bool Linkharbor_implement::LoggedIn() const { return loggedIn_ && !ended_; }

void Linkharbor_implement::OnFrame(const FrameView& frame) {
  if (!loggedIn_) {
    TakeLogin(frame);
    return;
  }
  if (!frame.hasMinimumLength()) return;
  switch (frame.type()) {
    case RELAY_MSG_PING: {
      // The echo and a ping of our own, in one write.
      uint8_t out[34];
      // out is sized for the echoed 17 bytes plus one SERVER_PING frame with its 8-byte stamp.
      std::memcpy(out, frame.bytes, 17);
      uint8_t stamp[8];
      const uint64_t now = platform::MonotonicMs();
      // The 64-bit millisecond count goes as two little-endian halves, low half first.
      wire::WriteLE32(stamp, static_cast<uint32_t>(now));
      wire::WriteLE32(stamp + 4, static_cast<uint32_t>(now >> 32));
      EncodeFrame(out + 17, seed_, RELAY_MSG_SERVER_PING, stamp, sizeof(stamp));
      link_->SendBytes(out, sizeof(out));
      return;
    }
    case RELAY_MSG_SERVER_PING:
      ownPing_ =
          static_cast<int32_t>(static_cast<uint32_t>(platform::MonotonicMs()) - frame.u32At(5));
      return;
    case RELAY_MSG_UDP:
    case RELAY_MSG_TCP_DATA:
    case RELAY_MSG_TCP_CLOSE:  // the client closes its side of a link
    case RELAY_MSG_PEER_CLOSED:
      OnJobFrame(frame);
      return;
    default:
      return;  // 0, 2, 3, 17, 21, 22 and unknown types are skipped
  }
}

void Linkharbor_implement::SendFrame(uint8_t type, const uint8_t* payload, size_t length) {
  // Frames are dropped before login and after the object has ended.
  if (LoggedIn()) link_->SendFrame(type, payload, length);
}

void Linkharbor_implement::SendAddressFrame(uint8_t type, uint32_t address, uint16_t port,
                                            const uint8_t* data, size_t length) {
  if (LoggedIn()) link_->SendAddressFrame(type, address, port, data, length);
}

bool Linkharbor_implement::Congested() const { return link_->Congested(); }

void Linkharbor_implement::WhenDrained(std::function<void()> resume) {
  link_->WhenDrained(std::move(resume));
}

void Linkharbor_implement::HoldReading() { link_->HoldReading(); }

void Linkharbor_implement::ReleaseReading() { link_->ReleaseReading(); }

// ------------------------------------------------------------ operations

void Linkharbor_implement::GetConnectionStatus(int32_t* status, char* sn, char* address,
                                               char* user) {
  LOG("GetConnectionStatus", "%s", "");
  // The status is read before the lock, while the serial number and user are copied under it, so
  // the two are consistent with each other.
  const int32_t current = status_.load();
  std::lock_guard<std::mutex> guard(peerLock_);
  if (status) *status = current;
  CopyOut(sn, 32, sn_);
  // The address is always returned empty.
  CopyOut(address, 32, std::string());
  CopyOut(user, 64, peerUser_);
  LOG("GetConnectionStatus", "status(%u)=%s,ip=%s,user=%s", static_cast<uint32_t>(current),
      StatusName(current), "NULL", peerUser_.empty() ? "NULL" : peerUser_.c_str());
}

void Linkharbor_implement::GetClientSendLength(uint64_t* length) {
  LOG("GetClientSendLength", "%s", "");
  const uint64_t value = link_ ? link_->bytesSent() : 0;
  // Only the log line cuts the count to 32 bits; the caller gets all 64.
  LOG("GetClientSendLength", "length=%u", static_cast<uint32_t>(value));
  if (length) *length = value;
}

void Linkharbor_implement::GetClientReadLength(uint64_t* length) {
  LOG("GetClientReadLength", "%s", "");
  const uint64_t value = link_ ? link_->bytesRead() : 0;
  LOG("GetClientReadLength", "length=%u", static_cast<uint32_t>(value));
  if (length) *length = value;
}

void Linkharbor_implement::GetPing(int32_t* ping) {
  LOG("GetPing", "%s", "");
  const int32_t value = ownPing_.load();
  LOG("GetPing", "ping=%u", static_cast<uint32_t>(value));
  if (ping) *ping = value;
}

void Linkharbor_implement::GetDoipMod(int32_t* mode) { GetDoipMode(mode); }

void Linkharbor_implement::SetDoipMod(int32_t mode) { SetDoipMode(mode); }

}  // namespace korvain::relay

// ---------------------------------------------------------------- exports

using korvain::relay::Linkharbor_implement;

LINKHARBOR_API Linkharbor* Linkharbor_Construct(const char* user, int32_t port, int32_t* status) {
  using namespace korvain::relay::haven;
  // Stored first so the caller sees NO_INIT even if construction throws.
  if (status) *status = SER_SOCKET_STATUS_NO_INIT;
  Linkharbor_implement* object = nullptr;
  int32_t result = SER_SOCKET_STATUS_NO_INIT;
  try {
    object = new Linkharbor_implement();
    // Only the low 16 bits are used: 0x10050 listens on port 0x0050, that is 80.
    result = object->Start(user ? user : "", static_cast<uint16_t>(port & 0xFFFF));
  } catch (...) {
    // Nothing crosses the library boundary; the status tells the caller.
  }
  if (status) *status = result;
  if (result != SER_SOCKET_STATUS_CONN_OK) {
    try {
      // The object may still be null here if new threw.
      delete object;
    } catch (...) {
    }
    return nullptr;
  }
  return object;
}

LINKHARBOR_API void Linkharbor_Destruct(Linkharbor* object) {
  if (!object) return;
  try {
    // Linkharbor's destructor is protected and not virtual, so deletion must go through the
    // implementing type.
    delete static_cast<Linkharbor_implement*>(object);
  } catch (...) {
  }
}
