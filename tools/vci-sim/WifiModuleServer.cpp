/*
 * Serves the simulated WiFi module over TCP: Start binds an acceptor and runs an asio loop on its
 * own thread, and each accepted connection becomes a Session that sends its seed, decodes request
 * frames through a FrameCodec and FrameStream, and writes replies from a queue one write at a
 * time. Each decoded request goes first to Log and then to Answer, which under m_ reads and
 * changes the shared WifiModuleStatus and builds the reply payload. The current WifiFault is read
 * when a connection starts and again for each request, so a newly set fault takes effect on the
 * next seed or reply. Sessions, the acceptor and the seed generator are used only on the network
 * thread; the status, the request log and the log file are guarded by m_.
 */
#include "tools/vci-sim/WifiModuleServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>

#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"
#include "wire/WifiModule.h"

namespace korvain::vcisim {

using asio::ip::tcp;
using Bytes = std::vector<uint8_t>;
using namespace korvain::frame;
using namespace korvain::wire;

namespace {

// Requests() keeps at most this many decoded requests. Once the count is reached, Log drops the
// oldest, so WaitForRequests with a larger count can only time out.
constexpr size_t kMaxLoggedRequests = 10000;

struct FaultEntry {
  const char* name;
  WifiFault fault;
};
// ParseWifiFault, WifiFaultName and WifiFaultNames all walk this one table, so a fault added here
// is parsed, named and listed alike.
const FaultEntry kFaults[] = {
    {"none", WifiFault::None},
    {"no-seed", WifiFault::NoSeed},
    {"zero-seed", WifiFault::ZeroSeed},
    {"split-seed", WifiFault::SplitSeed},
    {"silence", WifiFault::Silence},
    {"corrupt", WifiFault::Corrupt},
    {"head-only", WifiFault::HeadOnly},
    {"split-reply", WifiFault::SplitReply},
    {"trailing", WifiFault::Trailing},
    {"short-length", WifiFault::ShortLength},
    {"huge-length", WifiFault::HugeLength},
    {"close", WifiFault::Close},
};

// Used when the options name no access points. The first two keep AccessPoint's default security,
// and the third's name holds a blank, which exercises the longest-name split in SplitConnect.
std::vector<AccessPoint> DefaultAccessPoints() {
  std::vector<AccessPoint> v(3);
  v[0].ssid = "Workshop";
  v[0].key = "workshop2024";
  v[0].channel = "1";
  v[0].bssid = "00:0c:43:28:60:01";
  v[0].signal = "91";
  v[1].ssid = "Office";
  v[1].key = "office-pass";
  v[1].channel = "6";
  v[1].bssid = "00:0c:43:28:60:02";
  v[1].signal = "60";
  v[2].ssid = "Guest Net";  // a blank inside: the connect text carries it as typed
  v[2].key = "guestguest";
  v[2].channel = "11";
  v[2].bssid = "00:0c:43:28:60:03";
  v[2].security = "NONE";
  v[2].signal = "35";
  return v;
}

// Used only for the log line; a command other than the ten that Answer handles prints as
// "unknown".
const char* WifiCommandName(uint32_t c) {
  switch (c) {
    case WIFI_CMD_TEXT:
      return "WIFI_CMD_TEXT";
    case WIFI_CMD_SET_REMOTE_KEY:
      return "WIFI_CMD_SET_REMOTE_KEY";
    case WIFI_CMD_GET_REMOTE_KEY:
      return "WIFI_CMD_GET_REMOTE_KEY";
    case WIFI_CMD_SET_WIFI_INFO:
      return "WIFI_CMD_SET_WIFI_INFO";
    case WIFI_CMD_GET_WIFI_INFO:
      return "WIFI_CMD_GET_WIFI_INFO";
    case WIFI_CMD_BUZZ:
      return "WIFI_CMD_BUZZ";
    case WIFI_CMD_SET_ENET:
      return "WIFI_CMD_SET_ENET";
    case WIFI_CMD_GET_ENET:
      return "WIFI_CMD_GET_ENET";
    case WIFI_CMD_SET_USB_WIFI:
      return "WIFI_CMD_SET_USB_WIFI";
    case WIFI_CMD_GET_USB_WIFI:
      return "WIFI_CMD_GET_USB_WIFI";
    default:
      return "unknown";
  }
}

// The NUL-terminated texts of a payload, in order (the last may lack its NUL).
std::vector<std::string> PayloadTexts(const uint8_t* p, size_t n) {
  std::vector<std::string> texts;
  size_t start = 0;
  // Each pass cuts at the next NUL, or at the end when none is left, and resumes one byte past it.
  // For the bytes a, NUL, NUL, b this gives "a", "", "b". A final NUL adds no empty text, because
  // start then equals n, and an empty payload gives no texts at all.
  while (start < n) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(p + start, 0, n - start));
    const size_t stop = end ? static_cast<size_t>(end - p) : n;
    texts.emplace_back(reinterpret_cast<const char*>(p + start), stop - start);
    start = stop + 1;
  }
  return texts;
}

// "NAME KEY" of a connect text split after the longest name of `points`
// that it starts with (names and keys may hold blanks); false when it starts
// with none.
bool SplitConnect(const std::string& rest, const std::vector<AccessPoint>& points,
                  std::string& name, std::string& key) {
  const AccessPoint* best = nullptr;
  // A candidate name must be followed by a blank inside the text, so "Guest Net abc" matches
  // "Guest Net" but not a name "Guest Ne". When "Guest" and "Guest Net" both match, the longer one
  // wins and the key is "abc". A text that ends right after the blank still matches and gives an
  // empty key.
  for (const auto& ap : points)
    if (rest.size() > ap.ssid.size() && rest.compare(0, ap.ssid.size(), ap.ssid) == 0 &&
        rest[ap.ssid.size()] == ' ' && (!best || ap.ssid.size() > best->ssid.size()))
      best = &ap;
  if (!best) return false;
  name = best->ssid;
  // Everything after the single blank is the key, blanks included.
  key = rest.substr(name.size() + 1);
  return true;
}

// The request as a log line's detail, with keys and pass phrases left out.
std::string SafeDetail(uint32_t command, const uint8_t* p, size_t n,
                       const std::vector<AccessPoint>& points) {
  // Only the first text is ever shown; for SET_WIFI_INFO the second text, the pass phrase, is
  // never read here.
  const auto texts = PayloadTexts(p, n);
  const std::string first = texts.empty() ? std::string() : texts[0];
  switch (command) {
    case WIFI_CMD_TEXT: {
      if (first.rfind(kTextConnectToAp, 0) == 0) {
        std::string name, key;
        // A connect text for a network not in `points` logs neither part, because there is no
        // known name to cut the key away from.
        if (!SplitConnect(first.substr(std::strlen(kTextConnectToAp)), points, name, key))
          return std::string(kTextConnectToAp) + "(unknown network; name and key not logged)";
        return std::string(kTextConnectToAp) + name + " (key not logged)";
      }
      std::string shown;
      // Bytes outside printable ASCII, newlines included, show as '?', so the detail stays on one
      // log line.
      for (char c : first) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
      return "\"" + shown + "\"";
    }
    case WIFI_CMD_SET_WIFI_INFO:
      return "name \"" + first + "\" (pass phrase not logged)";
    case WIFI_CMD_SET_REMOTE_KEY:
      return "(key not logged)";
    case WIFI_CMD_SET_ENET:
    case WIFI_CMD_SET_USB_WIFI: {
      char b[32];
      // The first four payload bytes in hex, with 00 for any byte the payload lacks. Answer reads
      // the Ethernet switch from byte 3 and the USB-WiFi switch from byte 0 of these.
      std::snprintf(b, sizeof b, "%02x %02x %02x %02x", n > 0 ? p[0] : 0, n > 1 ? p[1] : 0,
                    n > 2 ? p[2] : 0, n > 3 ? p[3] : 0);
      return b;
    }
    default:
      return "";
  }
}

// A four-byte little-endian value, the reply form used for the set commands and for unknown
// commands.
Bytes U32(uint32_t v) {
  Bytes b(4);
  WriteLE32(b.data(), v);
  return b;
}

// The string followed by one NUL, the form PayloadTexts splits back apart.
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

}  // namespace

// Exact, case-sensitive match against kFaults; `out` is left untouched when no name matches.
bool ParseWifiFault(const std::string& name, WifiFault& out) {
  for (const auto& f : kFaults)
    if (name == f.name) {
      out = f.fault;
      return true;
    }
  return false;
}

// Returns "?" for a value that is not in kFaults.
const char* WifiFaultName(WifiFault f) {
  for (const auto& e : kFaults)
    if (e.fault == f) return e.name;
  return "?";
}

// Names in table order, with '|' between them and none before the first.
std::string WifiFaultNames() {
  std::string s;
  for (const auto& e : kFaults) s += (s.empty() ? "" : "|") + std::string(e.name);
  return s;
}

// Nine lines per point, each ending in a newline: the point's index counted from 1, then channel,
// ssid, bssid, security, signal, mode, extch and type. The default first point thus starts
// "1\n1\nWorkshop\n", and an empty list gives an empty text.
std::string WifiModuleServer::ApListText(const std::vector<AccessPoint>& points) {
  std::string text;
  size_t i = 0;
  for (const auto& ap : points) {
    text += std::to_string(++i) + "\n" + ap.channel + "\n" + ap.ssid + "\n" + ap.bssid + "\n" +
            ap.security + "\n" + ap.signal + "\n" + ap.mode + "\n" + ap.extch + "\n" + ap.type +
            "\n";
  }
  return text;
}

// One connection of the module: seed, then one request at a time.
class WifiModuleServer::Session : public std::enable_shared_from_this<Session> {
 public:
  // The codec is prepared from this connection's seed before any frame passes through it. The
  // timer uses the server's loop, so all of a session's handlers run on the network thread.
  Session(WifiModuleServer& server, tcp::socket socket, uint32_t seed)
      : server_(server), socket_(std::move(socket)), timer_(server.loop_), seed_(seed) {
    codec_.RandomArray(seed_);
  }

  void Start() {
    asio::error_code ignored;
    // Turns off send coalescing so that each queued piece, split seeds and split replies included,
    // goes out without waiting for more data.
    socket_.set_option(tcp::no_delay(true), ignored);
    uint8_t s[4];
    WriteLE32(s, seed_);
    // The fault is read once here. NoSeed queues nothing. ZeroSeed sends four zero bytes and then
    // the real seed 50 ms later. SplitSeed sends the first seed byte, then after 30 ms the other
    // three followed by three stray bytes.
    switch (server_.fault_.load()) {
      case WifiFault::NoSeed:
        break;
      case WifiFault::ZeroSeed:
        Queue(Bytes(4, 0), 50);
        Queue(Bytes(s, s + 4), 0);
        break;
      case WifiFault::SplitSeed:
        Queue(Bytes(s, s + 1), 30);
        Queue(Bytes{s[1], s[2], s[3], 0xEE, 0xEE, 0xEE}, 0);
        break;
      default:
        Queue(Bytes(s, s + 4), 0);
        break;
    }
    // Reading starts whatever the seed fault, so requests are still logged under NoSeed.
    Read();
  }

  // Runs after a read error, a write error, a fault, a reboot or Stop; closed_ makes every later
  // call do nothing. Cancelling the timer ends a pending pause without calling WriteNext. After
  // the session is removed from sessions_, it lives only as long as a pending handler still holds
  // it.
  void Close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    server_.sessions_.erase(shared_from_this());
  }

 private:
  // One chunk to write and the pause to wait after it before the next chunk starts.
  struct Pending {
    Bytes bytes;
    int pauseMs;
  };

  void Read() {
    auto self = shared_from_this();
    // The handler holds `self`, which keeps the session alive until the handler runs; an error or
    // an end of stream from the PC closes the session.
    socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& ec, size_t n) {
      if (ec || n == 0) {
        self->Close();
        return;
      }
      self->OnRead(n);
    });
  }

  void OnRead(size_t n) {
    stream_.Append(buffer_.data(), n);
    Bytes request;
    // Every complete frame already buffered is handled before reading again, because one read can
    // hold several requests or only part of one.
    for (;;) {
      const auto r = stream_.Next(codec_, request);
      if (r == FrameStream::Result::NeedMore) break;
      if (r != FrameStream::Result::Frame) {
        Close();  // a broken frame from the PC ends the connection
        return;
      }
      Handle(request);
      // Handle may have closed the session (the Close fault or a reboot); then no further frame is
      // handled and no new read is started.
      if (closed_) return;
    }
    Read();
  }

  void Handle(const Bytes& request) {
    // Logged before any fault check, so Requests() shows every decoded request even when it gets
    // no reply.
    server_.Log(request);
    const WifiFault fault = server_.fault_.load();
    if (fault == WifiFault::Close) {
      Close();
      return;
    }
    if (fault == WifiFault::Silence || fault == WifiFault::NoSeed) return;
    Bytes payload;
    bool close = false;
    const bool reply = server_.Answer(request, payload, close);
    // The reply carries the request's own command.
    if (reply) SendReply(ReadLE32(request.data() + kOffCommand), payload, fault);
    // While a reply is still queued or being written, the close waits until WriteNext has sent
    // everything.
    if (close) {
      if (queue_.empty() && !writing_)
        Close();
      else
        closeWhenDrained_ = true;
    }
  }

  void SendReply(uint32_t command, const Bytes& payload, WifiFault fault) {
    Bytes f = BuildFrame(command, 0, fault == WifiFault::HeadOnly ? Bytes() : payload);
    codec_.Encode(f.data(), f.size());
    // These faults change the bytes after encoding. Corrupt flips bits in one byte, ShortLength
    // and HugeLength overwrite the first four bytes, and Trailing appends six bytes after the
    // frame.
    switch (fault) {
      case WifiFault::Corrupt:
        f[5] ^= 0x5A;
        break;
      case WifiFault::ShortLength:
        WriteLE32(f.data(), 8);
        break;
      case WifiFault::HugeLength:
        WriteLE32(f.data(), 0x80000000u);
        break;
      case WifiFault::Trailing:
        f.insert(f.end(), {0x10, 0x00, 0x00, 0x00, 0xEE, 0xEE});
        break;
      default:
        break;
    }
    // The frame goes as three chunks with 20 ms pauses between them, and the last chunk takes the
    // remainder, so a 31-byte frame is sent as 10, 10 and 11 bytes.
    if (fault == WifiFault::SplitReply && f.size() >= 3) {
      const size_t third = f.size() / 3;
      Queue(Bytes(f.begin(), f.begin() + third), 20);
      Queue(Bytes(f.begin() + third, f.begin() + 2 * third), 20);
      Queue(Bytes(f.begin() + 2 * third, f.end()), 0);
    } else {
      Queue(std::move(f), 0);
    }
  }

  // Nothing is queued once the session is closed. If no write is in progress, writing starts here;
  // otherwise WriteNext picks the chunk up when the current write ends.
  void Queue(Bytes bytes, int pauseAfterMs) {
    if (closed_) return;
    queue_.push_back({std::move(bytes), pauseAfterMs});
    if (!writing_) WriteNext();
  }

  // Keeps exactly one async_write in flight: the next chunk starts only from the completion
  // handler or after its pause. The chunk moves into a shared Pending held by the handler, so its
  // buffer outlives the write. When the queue is empty, writing_ is cleared and a close that
  // Handle deferred is carried out.
  void WriteNext() {
    if (closed_) return;
    if (queue_.empty()) {
      writing_ = false;
      if (closeWhenDrained_) Close();
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    auto entry = std::make_shared<Pending>(std::move(queue_.front()));
    queue_.pop_front();
    asio::async_write(socket_, asio::buffer(entry->bytes),
                      [self, entry](const asio::error_code& ec, size_t) {
                        if (ec) {
                          self->Close();
                          return;
                        }
                        if (entry->pauseMs <= 0) {
                          self->WriteNext();
                          return;
                        }
                        self->timer_.expires_after(std::chrono::milliseconds(entry->pauseMs));
                        self->timer_.async_wait([self](const asio::error_code& tec) {
                          // A wait cancelled by Close writes nothing further.
                          if (!tec) self->WriteNext();
                        });
                      });
  }

  WifiModuleServer& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  uint32_t seed_;
  FrameCodec codec_;
  FrameStream stream_;
  std::array<uint8_t, 4096> buffer_;
  std::deque<Pending> queue_;
  // True from the first chunk until WriteNext finds the queue empty, pauses included.
  bool writing_ = false;
  bool closed_ = false;
  bool closeWhenDrained_ = false;
};

WifiModuleServer::WifiModuleServer(WifiModuleOptions options)
    : options_(std::move(options)), fault_(options_.fault), random_(std::random_device()()) {
  // A list given in the options replaces the default list entirely.
  if (options_.accessPoints.empty()) options_.accessPoints = DefaultAccessPoints();
  status_.wifiName = options_.wifiName;
  status_.wifiPassword = options_.wifiPassword;
  status_.remoteKey = options_.remoteKey;
  // The log file is opened for appending. If it cannot be opened, logFile_ stays null and only the
  // in-memory log is kept.
  if (!options_.logPath.empty()) logFile_ = std::fopen(options_.logPath.c_str(), "a");
}

WifiModuleServer::~WifiModuleServer() {
  // Stop joins the network thread first, so no Log call can write to the file after it is closed.
  Stop();
  if (logFile_) std::fclose(logFile_);
}

bool WifiModuleServer::Start(std::string* error) {
  // The throwing asio overloads are used here. On any failure the message is reported, the
  // half-set-up acceptor is dropped and the thread is not started.
  try {
    const tcp::endpoint at(asio::ip::make_address(options_.bindAddress), options_.port);
    acceptor_ = std::make_unique<tcp::acceptor>(loop_);
    acceptor_->open(at.protocol());
    // reuse_address lets a new run bind the port while connections from an earlier run still
    // linger.
    acceptor_->set_option(tcp::acceptor::reuse_address(true));
    acceptor_->bind(at);
    acceptor_->listen();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    acceptor_.reset();
    return false;
  }
  // The first accept is queued before run starts, so the loop has work and does not return at
  // once.
  Accept();
  thread_ = std::thread([this] { loop_.run(); });
  return true;
}

void WifiModuleServer::Stop() {
  // Does nothing when Start never succeeded or when Stop has already run.
  if (!thread_.joinable()) return;
  // The closing runs on the loop because sessions_ and the acceptor belong to the network thread.
  // The set is copied because each Close erases its own session from it.
  asio::post(loop_, [this] {
    asio::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    auto all = sessions_;
    for (auto& s : all) s->Close();
  });
  // run returns once the acceptor is closed and every session's pending operations have ended;
  // restart then lets a later Start run the loop again.
  thread_.join();
  loop_.restart();
}

void WifiModuleServer::Accept() {
  acceptor_->async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec) return;  // closed by Stop
    // A fixed seed from the options is used for every connection. With 0, values are drawn until
    // one is non-zero.
    uint32_t seed = options_.seed;
    while (seed == 0) seed = random_();
    auto session = std::make_shared<Session>(*this, std::move(socket), seed);
    sessions_.insert(session);
    ++accepted_;
    session->Start();
    // Re-arms itself, so connections keep being accepted until the acceptor is closed.
    Accept();
  });
}

void WifiModuleServer::SetApListText(std::string text) {
  std::lock_guard<std::mutex> g(m_);
  apListText_ = std::move(text);
}

void WifiModuleServer::OnEndPassThru(std::function<void()> callback) {
  std::lock_guard<std::mutex> g(m_);
  onEndPassThru_ = std::move(callback);
}

WifiModuleStatus WifiModuleServer::Status() const {
  std::lock_guard<std::mutex> g(m_);
  return status_;
}

std::vector<WifiRequest> WifiModuleServer::Requests() const {
  std::lock_guard<std::mutex> g(m_);
  return {requests_.begin(), requests_.end()};
}

void WifiModuleServer::ClearRequests() {
  std::lock_guard<std::mutex> g(m_);
  requests_.clear();
}

// Polls every 2 ms and does not hold m_ while sleeping. It counts the requests currently kept, so
// after ClearRequests the count starts again from zero.
bool WifiModuleServer::WaitForRequests(size_t n, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (requests_.size() >= n) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Counts every connection accepted since construction, including ones already closed.
bool WifiModuleServer::WaitForConnections(size_t n, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (accepted_.load() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WifiModuleServer::Log(const std::vector<uint8_t>& request) {
  // The whole frame is kept in memory, but the file line carries only the SafeDetail text and
  // never the raw payload.
  const uint32_t command = ReadLE32(request.data() + kOffCommand);
  std::lock_guard<std::mutex> g(m_);
  if (requests_.size() >= kMaxLoggedRequests) requests_.pop_front();
  requests_.push_back(WifiRequest{command, request});
  if (logFile_) {
    const std::string detail = SafeDetail(command, request.data() + kHeadSize,
                                          request.size() - kHeadSize, options_.accessPoints);
    std::fprintf(logFile_, "wifi request command=%u %s length=%zu %s\n", command,
                 WifiCommandName(command), request.size(), detail.c_str());
    // Flushed after each line so that someone watching the file sees each request as it arrives.
    std::fflush(logFile_);
  }
}

bool WifiModuleServer::Answer(const std::vector<uint8_t>& request, std::vector<uint8_t>& payload,
                              bool& close) {
  const uint32_t command = ReadLE32(request.data() + kOffCommand);
  const uint8_t* p = request.data() + kHeadSize;
  const size_t n = request.size() - kHeadSize;
  const auto texts = PayloadTexts(p, n);
  const std::string first = texts.empty() ? std::string() : texts[0];
  // Bytes beyond the payload read as 0, so a short SET_ENET or SET_USB_WIFI payload switches the
  // setting off.
  auto byteAt = [&](size_t i) -> uint8_t { return i < n ? p[i] : 0; };
  // The callback is copied under m_ and called only after the lock is released, so it may call
  // back into this server without deadlocking.
  std::function<void()> notify;
  bool reply = true;
  {
    std::lock_guard<std::mutex> g(m_);
    switch (command) {
      case WIFI_CMD_TEXT: {
        bool textReply = true;
        const std::string answer = AnswerText(first, textReply, close);
        if (!textReply) {
          reply = false;
          // These two are the only texts AnswerText answers with no reply, and either of them
          // triggers the end-pass-thru callback.
          if (first == kTextEndPassThru || first == kTextReboot) notify = onEndPassThru_;
        }
        payload = Text(answer);
        break;
      }
      case WIFI_CMD_SET_REMOTE_KEY:
        status_.remoteKey = first;
        payload = U32(0);
        break;
      case WIFI_CMD_GET_REMOTE_KEY:
        payload = Text(status_.remoteKey);
        break;
      case WIFI_CMD_SET_WIFI_INFO:
        // Name and pass phrase arrive as two NUL-terminated texts. An empty name or a missing
        // second text is refused and leaves both unchanged.
        if (texts.size() >= 2 && !texts[0].empty()) {
          status_.wifiName = texts[0];
          status_.wifiPassword = texts[1];
          payload = U32(0);
        } else {
          payload = U32(1);
          payload.push_back(0);  // not 4 bytes: refused
        }
        break;
      case WIFI_CMD_GET_WIFI_INFO:
        // Name and pass phrase, each followed by a NUL, the same layout that SET_WIFI_INFO takes.
        payload = Text(status_.wifiName);
        payload.insert(payload.end(), status_.wifiPassword.begin(), status_.wifiPassword.end());
        payload.push_back(0);
        break;
      case WIFI_CMD_BUZZ:
        ++status_.buzzes;
        // A buzz is counted but never answered.
        reply = false;
        break;
      case WIFI_CMD_SET_ENET:
        // The switch is the fourth payload byte, so 00 00 00 01 turns Ethernet on, and GET_ENET
        // answers in that same layout.
        status_.ethernet = byteAt(3) != 0;
        payload = U32(0);
        break;
      case WIFI_CMD_GET_ENET:
        payload = Bytes{0, 0, 0, static_cast<uint8_t>(status_.ethernet ? 1 : 0)};
        break;
      case WIFI_CMD_SET_USB_WIFI:
        // Here the switch is the first byte, and GET_USB_WIFI answers with it first.
        status_.usbWifi = byteAt(0) != 0;
        payload = U32(0);
        break;
      case WIFI_CMD_GET_USB_WIFI:
        payload = Bytes{static_cast<uint8_t>(status_.usbWifi ? 1 : 0), 0, 0, 0};
        break;
      default:
        // Unknown commands still get a reply, with all four bytes 0xFF.
        payload = U32(0xFFFFFFFFu);
        break;
    }
  }
  if (notify) notify();
  return reply;
}

// Called with m_ held.
std::string WifiModuleServer::AnswerText(const std::string& text, bool& reply, bool& close) {
  // Counted and unanswered; the connection stays open.
  if (text == kTextEndPassThru) {
    ++status_.passThruEnds;
    reply = false;
    return {};
  }
  // A reboot also drops the client connection and ends the session once any queued bytes are out.
  if (text == kTextReboot) {
    ++status_.reboots;
    status_.connectedSsid.clear();
    reply = false;
    close = true;
    return {};
  }
  if (text == kTextRestartPassThru) {
    ++status_.passThruRestarts;
    // The reply is then a lone NUL byte.
    return {};  // killall prints nothing
  }
  // Restores the factory name and pass phrase from the options and disconnects, but keeps the
  // remote key and both switches.
  if (text == kTextConfigReset) {
    ++status_.configResets;
    status_.wifiName = options_.wifiName;
    status_.wifiPassword = options_.wifiPassword;
    status_.connectedSsid.clear();
    return "OK";
  }
  // A text set by SetApListText takes the place of the list built from the options.
  if (text == kTextGetApList)
    return apListText_.empty() ? ApListText(options_.accessPoints) : apListText_;
  if (text == kTextGetClientStatus)
    return status_.connectedSsid.empty() ? "disconnected" : kClientConnected;
  // Six lines for the connected point, with fixed security and cipher lines whatever the point's
  // own security field says; when not connected, six empty lines.
  if (text == kTextGetApInfo) {
    for (const auto& ap : options_.accessPoints)
      if (!status_.connectedSsid.empty() && ap.ssid == status_.connectedSsid)
        return ap.ssid + "\n" + ap.bssid + "\n" + ap.channel + "\n" + "WPA2PSK\n" + "AES\n" +
               "associated\n";
    return "\n\n\n\n\n\n";
  }
  if (text.rfind(kTextConnectToAp, 0) == 0) {
    // The name and the key as typed: the name is the longest known network
    // name the text starts with, the key the rest after one blank.
    std::string name, key;
    // Cleared first, so any failed attempt leaves the module disconnected.
    status_.connectedSsid.clear();
    if (!SplitConnect(text.substr(std::strlen(kTextConnectToAp)), options_.accessPoints, name, key))
      return "FAIL: no such network";
    // The key must equal the point's key exactly; a known name with a different key fails
    // authentication.
    for (const auto& ap : options_.accessPoints)
      if (ap.ssid == name && ap.key == key) {
        status_.connectedSsid = ap.ssid;
        return "OK";
      }
    return "FAIL: authentication";
  }
  // Any other text, an empty one included, gets this answer.
  return "unknown command";
}

}  // namespace korvain::vcisim
