#include "wifi-module/Airtuner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/Settings.h"
#include "wifi-module/ModuleText.h"
#include "wire/BaseTable.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/Endpoints.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"
#include "wire/WifiModule.h"

// Deadlines follow a clock that does not jump when the wall clock is set.
using Clock = std::chrono::steady_clock;
using namespace korvain;
using namespace korvain::wifi;
using namespace korvain::wire;

namespace {

// Setting: the pass phrase connect_to_ap uses when it is given no key.
constexpr const char* kDefaultPassPhraseSetting = "AirtunerDefaultPassPhrase";
constexpr const char* kDefaultPassPhrase = "90817263";

// Bytes asked for by every read of the module's link.
constexpr size_t kReadChunk = 61440;

// Time limits.
constexpr auto kFixedRequestLimit = std::chrono::milliseconds(2000);
constexpr auto kReadSwitchLimit = std::chrono::milliseconds(5000);
constexpr auto kTextSendLimit = std::chrono::milliseconds(2000);
constexpr auto kTextReplyLimit = std::chrono::milliseconds(7500);

// The current operation's link as its completions leave it.
struct LinkState {
  bool sent = false;       // the request left its buffer (written, or the link failed first)
  bool delivered = false;  // the request was written without error
  bool failed = false;     // connect, read or write failed, or the reply was malformed
  bool finished = false;   // nothing more can arrive on this link
  int errorCode = 0;
  std::vector<uint8_t> reply;  // the decoded reply frame, head included
};

std::error_code SystemError(int code) { return std::error_code(code, std::system_category()); }

}  // namespace

// The event loop of an operation is a poll() loop on the calling thread,
// bounded by the operation's deadlines: no thread is started, and the
// completions and the waiting caller share nothing across threads.
struct AirtunerState {
  std::mutex operationLock;  // held for the whole of every operation
  // Set once by Cancel (from any thread); the event wakes a wait under way.
  std::atomic<bool> cancelled{false};
  int cancelEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::array<uint8_t, 256> baseTable{};
  frame::FrameCodec codec;
  frame::SeedCollector seed;
  std::vector<uint8_t> sendBuffer;  // the request frame of the current operation
  size_t sendOffset = 0;
  std::vector<uint8_t> reassembly;  // reply bytes received so far
  std::vector<uint8_t> readBuffer = std::vector<uint8_t>(kReadChunk);
  int socket = -1;  // a new one for every operation
  // What the loop waits for on the socket.
  bool connecting = false;
  bool reading = false;
  bool writing = false;
  // The completions (set by ConnTcp).
  std::function<void(const std::error_code&)> onConnect;
  std::function<void(const std::error_code&, size_t)> onSend;
  std::function<void(const std::error_code&, size_t)> onReceive;
  LinkState link;
  // The current wait: until `done` holds, nothing more can arrive, or the
  // deadline has passed.
  std::function<bool(const LinkState&)> done;
  Clock::time_point deadline;

  void Fail(int code) {
    connecting = reading = writing = false;
    link.sent = true;
    link.failed = true;
    link.finished = true;
    if (link.errorCode == 0) link.errorCode = code;
  }

  // Writes what is left of the request; the send completion once all of it
  // is out or the write failed.
  void TrySend() {
    while (writing && sendOffset < sendBuffer.size()) {
      const ssize_t n = ::send(socket, sendBuffer.data() + sendOffset,
                               sendBuffer.size() - sendOffset, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // wait for POLLOUT
      if (n <= 0) {
        writing = false;
        onSend(SystemError(n < 0 ? errno : EPIPE), sendOffset);
        return;
      }
      sendOffset += static_cast<size_t>(n);
    }
    if (writing) {
      writing = false;
      onSend(std::error_code(), sendOffset);
    }
  }

  // One read: the receive completion with its bytes, end of stream or error.
  void TryReceive() {
    for (;;) {
      const ssize_t n = ::recv(socket, readBuffer.data(), readBuffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      reading = false;  // the completion starts the next read
      if (n < 0)
        onReceive(SystemError(errno), 0);
      else if (n == 0)
        onReceive(SystemError(ECONNRESET), 0);
      else
        onReceive(std::error_code(), static_cast<size_t>(n));
      return;
    }
  }

  // Runs completions until the current wait is over.
  void Wait() {
    while (!link.finished && !(done && done(link))) {
      if (cancelled.load(std::memory_order_acquire)) {
        Fail(ECANCELED);
        break;
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      // A connection counts as made once bytes or an error arrive: nothing
      // is sent before the seed, so there is nothing to do before that.
      short events = 0;
      if (connecting || reading) events |= POLLIN;
      if (writing) events |= POLLOUT;
      if (events == 0) break;  // nothing can happen any more
      pollfd polled[2] = {{socket, events, 0}, {cancelEvent, POLLIN, 0}};
      const pollfd& p = polled[0];
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      const int rc = ::poll(polled, cancelEvent >= 0 ? 2 : 1,
                            static_cast<int>(std::min<long long>(ms, 60000)));
      if (rc < 0 && errno != EINTR) {
        Fail(errno);
        break;
      }
      if (rc <= 0 || p.revents == 0) continue;
      if (connecting) {
        connecting = false;
        int error = 0;
        if (p.revents & (POLLERR | POLLHUP)) {
          socklen_t len = sizeof error;
          ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len);
        }
        onConnect(error ? SystemError(error) : std::error_code());
        if (link.finished) break;
      }
      if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) TrySend();
      if (reading && (p.revents & (POLLIN | POLLERR | POLLHUP))) TryReceive();
    }
  }

  void CloseSocket() {
    if (socket >= 0) ::close(socket);
    socket = -1;
    connecting = reading = writing = false;
  }
};

namespace {

// One operation's link: set up for `request`, and whatever happens left
// ready for the next operation (socket closed).
class OperationLink {
 public:
  OperationLink(AirtunerState& s, std::vector<uint8_t> request) : s_(s) {
    s_.CloseSocket();
    s_.sendBuffer = std::move(request);
    s_.sendOffset = 0;
    s_.reassembly.clear();
    s_.seed = frame::SeedCollector();
    s_.link = LinkState();
    s_.done = nullptr;
  }
  ~OperationLink() {
    s_.CloseSocket();
    s_.done = nullptr;
  }
  OperationLink(const OperationLink&) = delete;
  OperationLink& operator=(const OperationLink&) = delete;

  // Sets the next wait.
  void WaitFor(Clock::duration limit, std::function<bool(const LinkState&)> done) {
    s_.deadline = Clock::now() + limit;
    s_.done = std::move(done);
  }

 private:
  AirtunerState& s_;
};

// A request frame of `size` bytes (at least the head): head, `payload` from
// offset 16, zeros after it.
std::vector<uint8_t> RequestFrame(uint32_t command, size_t size, const void* payload,
                                  size_t payloadLength) {
  std::vector<uint8_t> f(std::max<size_t>(size, frame::kHeadSize + payloadLength), 0);
  frame::MsgHead head;
  head.TotalLength = static_cast<uint32_t>(f.size());
  head.Command = command;
  head.Write(f.data());
  if (payloadLength) std::memcpy(f.data() + frame::kHeadSize, payload, payloadLength);
  return f;
}

std::vector<uint8_t> TextFrame(const char* text, size_t size) {
  return RequestFrame(WIFI_CMD_TEXT, size, text, std::strlen(text) + 1);
}

std::vector<uint8_t> SwitchFrame(uint32_t command, size_t onByte, bool on) {
  uint8_t payload[4] = {0, 0, 0, 0};
  payload[onByte] = on ? 1 : 0;
  return RequestFrame(command, 20, payload, sizeof payload);
}

std::vector<uint8_t> ZeroFrame(uint32_t command) {
  const uint8_t zero[4] = {0, 0, 0, 0};
  return RequestFrame(command, 20, zero, sizeof zero);
}

bool Empty(const char* address) { return address == nullptr || *address == '\0'; }

// Runs `body`, turning any exception into `failure`: nothing leaves the library.
template <class T, class F>
T Guarded(T failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

std::string DefaultPassPhrase() {
  return platform::Settings::Get(kDefaultPassPhraseSetting, kDefaultPassPhrase);
}

// How a fixed request is judged.
enum class Rule {
  Delivered,  // true once the request was written without error
  Answered,   // true once a reply frame is there
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Airtuner::Airtuner() : state_(new AirtunerState) { state_->baseTable = frame::BaseTable(); }

Airtuner::~Airtuner() {
  state_->CloseSocket();
  if (state_->cancelEvent >= 0) ::close(state_->cancelEvent);
  delete state_;
}

void Airtuner::Cancel() {
  state_->cancelled.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (state_->cancelEvent >= 0) (void)!::write(state_->cancelEvent, &one, sizeof one);
}

// ---------------------------------------------------------------------------
// The link of one operation (completions, run by the operation's wait)

void Airtuner::ConnTcp(const char* address) {
  AirtunerState& s = *state_;
  s.onConnect = [this](const std::error_code& e) { AsioConnect(e); };
  s.onSend = [this](const std::error_code& e, std::size_t n) { AsioSend(e, n); };
  s.onReceive = [this](const std::error_code& e, std::size_t n) { AsioReceive(e, n); };
  // An IPv6 literal, else an IPv4 literal; port 38882.
  sockaddr_storage to{};
  socklen_t toLength = 0;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  if (address && ::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kWifiModulePort);
    toLength = sizeof *v6;
  } else if (address && ::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kWifiModulePort);
    toLength = sizeof *v4;
  } else {
    s.Fail(EINVAL);
    return;
  }
  s.socket = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.socket < 0) {
    s.Fail(errno);
    return;
  }
  int one = 1;
  ::setsockopt(s.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(s.socket, reinterpret_cast<const sockaddr*>(&to), toLength) == 0) {
    AsioConnect(std::error_code());
  } else if (errno == EINPROGRESS || errno == EINTR) {
    s.connecting = true;
  } else {
    AsioConnect(SystemError(errno));
  }
  s.Wait();
}

void Airtuner::AsioConnect(const std::error_code& error) {
  AirtunerState& s = *state_;
  if (error) {
    s.Fail(error.value());
    return;
  }
  s.reading = true;
}

void Airtuner::AsioSend(const std::error_code& error, std::size_t) {
  AirtunerState& s = *state_;
  s.sendBuffer.clear();
  if (error) {
    s.Fail(error.value());
    return;
  }
  s.link.sent = true;
  s.link.delivered = !s.link.failed;
}

void Airtuner::AsioReceive(const std::error_code& error, std::size_t length) {
  AirtunerState& s = *state_;
  if (error) {
    s.Fail(error.value());
    return;
  }
  const uint8_t* data = s.readBuffer.data();
  if (!s.seed.Complete()) {
    // The seed: four bytes, possibly over several reads, never 0.  Bytes
    // behind it in the same read belong to no reply (the module has not seen
    // the request yet) and are dropped.
    s.reading = true;
    if (!s.seed.Feed(data, length)) return;
    s.seed.TakeRest();
    RandomArray();
    Encode(s.sendBuffer.data(), s.sendBuffer.size());
    s.writing = true;
    s.TrySend();
    return;
  }
  s.reassembly.insert(s.reassembly.end(), data, data + length);
  if (s.reassembly.size() >= 4) {
    const uint32_t total = wire::ReadLE32(s.reassembly.data());
    if (total < frame::kHeadSize || total > kMaxReplyFrame) {
      s.Fail(EBADMSG);
      return;
    }
    if (s.reassembly.size() >= total) {
      // One reply per operation: bytes behind it are not part of it.
      std::vector<uint8_t> reply(s.reassembly.begin(), s.reassembly.begin() + total);
      s.reassembly.clear();
      if (Decode(reply.data(), reply.size())) s.link.reply = std::move(reply);
      s.link.finished = true;
      return;
    }
  }
  s.reading = true;
}

// ---------------------------------------------------------------------------
// Codec on this object's state

void Airtuner::RandomArray() { state_->codec.RandomArray(state_->seed.Seed(), state_->baseTable); }

uint32_t Airtuner::Crc32c(const uint8_t* bytes, std::size_t count) {
  return state_->codec.Crc32c(bytes, count);
}

void Airtuner::Encode(uint8_t* frame, std::size_t length) { state_->codec.Encode(frame, length); }

bool Airtuner::Decode(uint8_t* frame, std::size_t length) {
  return state_->codec.Decode(frame, length);
}

// ---------------------------------------------------------------------------
// Text commands and the VCI's own WiFi (one exchange each)

std::vector<uint8_t> Airtuner::ConnectionWithMT7628(const char* address, const uint8_t* payload,
                                                    uint32_t length, int32_t command) {
  std::lock_guard<std::mutex> op(state_->operationLock);
  if (Empty(address)) return {};
  in6_addr v6;
  in_addr v4;
  if (::inet_pton(AF_INET6, address, &v6) != 1 && ::inet_pton(AF_INET, address, &v4) != 1)
    return {};
  if (length > frame::kMaxFrameLength - frame::kHeadSize) return {};
  AirtunerState& s = *state_;
  OperationLink link(
      s, RequestFrame(static_cast<uint32_t>(command), 0, payload, payload ? length : 0));
  link.WaitFor(kTextSendLimit, [](const LinkState& l) { return l.delivered; });
  ConnTcp(address);
  if (!s.link.delivered) return {};
  link.WaitFor(kTextReplyLimit, [](const LinkState& l) { return !l.reply.empty(); });
  s.Wait();
  if (s.link.reply.size() <= frame::kHeadSize) return {};
  return std::vector<uint8_t>(s.link.reply.begin() + frame::kHeadSize, s.link.reply.end());
}

namespace {

std::vector<uint8_t> TextPayload(const std::string& text) {
  std::vector<uint8_t> p(text.begin(), text.end());
  p.push_back(0);
  return p;
}

}  // namespace

std::vector<survey_table> Airtuner::get_ap_list(const std::string& address) {
  return Guarded(std::vector<survey_table>(), [&] {
    const auto p = TextPayload(kTextGetApList);
    return ParseApList(
        ReplyText(ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_TEXT)));
  });
}

apclient_info Airtuner::get_ap_info(const std::string& address) {
  return Guarded(apclient_info{}, [&] {
    const auto p = TextPayload(kTextGetApInfo);
    return ParseApInfo(
        ReplyText(ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_TEXT)));
  });
}

std::string Airtuner::connect_to_ap(const std::string& address, const std::string& name,
                                    const std::string& key) {
  return Guarded(std::string(), [&] {
    const std::string text = ConnectText(name, key.empty() ? DefaultPassPhrase() : key);
    if (text.empty()) return std::string();
    const auto p = TextPayload(text);
    return ReplyText(ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_TEXT));
  });
}

bool Airtuner::get_client_status(const std::string& address) {
  return Guarded(false, [&] {
    const auto p = TextPayload(kTextGetClientStatus);
    return ClientConnected(
        ReplyText(ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_TEXT)));
  });
}

bool Airtuner::Set_Wifi_Info(const std::string& address, const std::string& name,
                             const std::string& password) {
  return Guarded(false, [&] {
    if (!WifiNameFault(name).empty() || !WifiPasswordFault(password).empty()) return false;
    std::vector<uint8_t> p(name.begin(), name.end());
    p.push_back(0);
    p.insert(p.end(), password.begin(), password.end());
    p.push_back(0);
    return ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_SET_WIFI_INFO)
               .size() == 4;
  });
}

std::string Airtuner::Get_Wifi_Info(const std::string& address) {
  return Guarded(std::string(), [&] {
    const uint8_t zero = 0;
    return WifiInfoText(ConnectionWithMT7628(address.c_str(), &zero, 1, WIFI_CMD_GET_WIFI_INFO));
  });
}

bool Airtuner::Config_reset(const std::string& address) {
  return Guarded(false, [&] {
    const auto p = TextPayload(kTextConfigReset);
    return !ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_TEXT).empty();
  });
}

std::string Airtuner::KillExe(const std::string& address) {
  return Guarded(std::string(), [&] {
    const auto p = TextPayload(kTextRestartPassThru);
    return ReplyText(ConnectionWithMT7628(address.c_str(), p.data(), p.size(), WIFI_CMD_TEXT));
  });
}

// ---------------------------------------------------------------------------
// Fixed requests (one exchange each, judged by a rule within a time limit)

namespace {

// The outcome of a fixed request: the rule's verdict and the reply frame.
struct Outcome {
  bool ok = false;
  std::vector<uint8_t> reply;
};

Outcome Judge(const LinkState& l, Rule rule) {
  if (rule == Rule::Delivered) return Outcome{l.delivered, {}};
  if (l.reply.empty()) return Outcome{};
  return Outcome{true, l.reply};
}

// Sends `request` over a link that `connect` sets up and waits on, and judges
// the link by `rule` once it decides or `limit` has passed.  Called with the
// operation lock held.
Outcome FixedRequest(AirtunerState& s, const std::function<void()>& connect,
                     std::vector<uint8_t> request, Rule rule, Clock::duration limit) {
  OperationLink link(s, std::move(request));
  link.WaitFor(limit, [rule](const LinkState& l) {
    return rule == Rule::Delivered ? l.sent : !l.reply.empty();
  });
  connect();
  return Judge(s.link, rule);
}

}  // namespace

bool Airtuner::Contact_occupancy(const char* address) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               TextFrame(kTextEndPassThru, 45), Rule::Delivered, kFixedRequestLimit)
        .ok;
  });
}

bool Airtuner::ReSetVci(const char* address) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               TextFrame(kTextConfigReset, 34), Rule::Delivered, kFixedRequestLimit)
        .ok;
  });
}

bool Airtuner::RebootVci(const char* address) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               TextFrame(kTextReboot, 34), Rule::Delivered, kFixedRequestLimit)
        .ok;
  });
}

bool Airtuner::RequestBuzz(const char* address) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               ZeroFrame(WIFI_CMD_BUZZ), Rule::Delivered, kFixedRequestLimit)
        .ok;
  });
}

bool Airtuner::GetRemoteKey(const char* sn, std::string address, std::string& key) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (address.empty()) return false;
    if (HasNoRemoteKey(sn)) {
      key = "NotSupported";
      return true;
    }
    key.clear();
    const Outcome o = FixedRequest(
        *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
        ZeroFrame(WIFI_CMD_GET_REMOTE_KEY), Rule::Answered, kFixedRequestLimit);
    if (!o.ok) return false;
    key = ReplyText(std::vector<uint8_t>(o.reply.begin() + frame::kHeadSize, o.reply.end()));
    return true;
  });
}

bool Airtuner::SetRemoteKey(const char* sn, std::string address, std::string key) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (address.empty() || key.empty()) return false;
    if (HasNoRemoteKey(sn)) return true;
    if (!RemoteKeyFault(key).empty()) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               RequestFrame(WIFI_CMD_SET_REMOTE_KEY, 0, key.c_str(), key.size() + 1),
               Rule::Answered, kFixedRequestLimit)
        .ok;
  });
}

bool Airtuner::SetENET(const char* address, bool on) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               SwitchFrame(WIFI_CMD_SET_ENET, 3, on), Rule::Answered, kFixedRequestLimit)
        .ok;
  });
}

namespace {

bool SwitchIsOn(const Outcome& o) {
  return o.ok && o.reply.size() >= frame::kHeadSize + 4 &&
         wire::ReadLE32(o.reply.data() + frame::kHeadSize) != 0;
}

}  // namespace

bool Airtuner::GetENET(const char* address) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return SwitchIsOn(FixedRequest(
        *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
        ZeroFrame(WIFI_CMD_GET_ENET), Rule::Answered, kReadSwitchLimit));
  });
}

bool Airtuner::EnableMireldaUSBWIFI(const char* address, bool on) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return FixedRequest(
               *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
               SwitchFrame(WIFI_CMD_SET_USB_WIFI, 0, on), Rule::Answered, kFixedRequestLimit)
        .ok;
  });
}

bool Airtuner::GetMireldaUSBWIFI(const char* address) {
  return Guarded(false, [&] {
    std::lock_guard<std::mutex> op(state_->operationLock);
    if (Empty(address)) return false;
    return SwitchIsOn(FixedRequest(
        *state_, [this, a = std::string(address)] { ConnTcp(a.c_str()); },
        ZeroFrame(WIFI_CMD_GET_USB_WIFI), Rule::Answered, kReadSwitchLimit));
  });
}

// ---------------------------------------------------------------------------
// Placeholders

bool Airtuner::ConnWifiRoute(const char*, const char*, const char*) { return false; }
bool Airtuner::SetWifiNameKey(const char*, const char*, const char*) { return false; }
bool Airtuner::GetWifiNameKey(const char*, char**, char**) { return false; }
bool Airtuner::GetWifiList(const char*, char (**)[34]) { return false; }

void Airtuner::DestroyMem(void* block) { std::free(block); }
