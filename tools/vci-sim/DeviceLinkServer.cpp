/*
 * Simulates the device end of a TCP link for tests. An accept thread starts one Connection per
 * client, and a generator thread feeds received messages to every ready connection. Each
 * connection sends a seed, then encodes and decodes frames with a codec keyed by that seed, and
 * answers each request through the server's services. The server's fault setting is read on every
 * request, so a test can change it mid-link. Stop must run before destruction, and it ends the
 * generator, then the acceptor, then the connections.
 */
#include "tools/vci-sim/DeviceLinkServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "passthru/J2534.h"
#include "wire/DeviceFrame.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"

namespace korvain::vcisim {

using namespace korvain::frame;
using Clock = std::chrono::steady_clock;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A plain CMD_RX_MSGS frame of `count` records from `first`, the records
// written straight into the frame.
std::vector<uint8_t> RxFrame(const RxRecord* first, size_t count) {
  // The final size is known in advance, so the reserve means appending the records never
  // reallocates.
  size_t length = kHeadSize;
  for (size_t i = 0; i < count; ++i) length += wire::kRxRecordHeadSize + first[i].data.size();
  std::vector<uint8_t> f;
  f.reserve(length);
  f.resize(kHeadSize);
  for (size_t i = 0; i < count; ++i) wire::AppendRxRecord(f, first[i]);
  // The head goes in last because its length field is only known once every record has been
  // appended.
  MsgHead{static_cast<uint32_t>(f.size()), 0, 0, CMD_RX_MSGS}.Write(f.data());
  return f;
}

struct FaultEntry {
  const char* name;
  Fault fault;
};
const FaultEntry kFaults[] = {
    {"none", Fault::None},
    {"no-seed", Fault::NoSeed},
    {"zero-seed", Fault::ZeroSeed},
    {"split-seed", Fault::SplitSeed},
    {"corrupt", Fault::CorruptCheck},
    {"silence", Fault::Silence},
    {"close", Fault::Close},
    {"split-reply", Fault::SplitReply},
    {"rx-with-reply", Fault::RxWithReply},
};

}  // namespace

// Linear search of kFaults; `out` is left untouched when the name is unknown.
bool ParseFault(const std::string& name, Fault& out) {
  for (const auto& f : kFaults)
    if (name == f.name) {
      out = f.fault;
      return true;
    }
  return false;
}

// A Fault value with no row in kFaults yields "?".
const char* FaultName(Fault f) {
  for (const auto& e : kFaults)
    if (e.fault == f) return e.name;
  return "?";
}

// One accepted connection: its own thread blocks in the socket read, decodes
// and answers each request itself, and closes the socket when the link
// ends; other threads may write (injections, generated messages) through
// Send, serialised by a lock.
class DeviceLinkServer::Connection {
 public:
  Connection(DeviceLinkServer& server, int fd) : server_(server), fd_(fd) {}
  ~Connection() {
    // Shutdown wakes the thread's recv so the join cannot hang; the descriptor is still open here
    // only if Run never reached its own close.
    Shutdown();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the link: the connection's thread wakes from its read and closes.
  void Shutdown() {
    closed_ = true;
    std::lock_guard<std::mutex> g(fdMutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  // FIN now; the reset follows when the connection's thread closes the
  // socket (linger 0).
  void Reset() {
    closed_ = true;
    std::lock_guard<std::mutex> g(fdMutex_);
    if (fd_ < 0) return;
    // With linger on and a zero timeout, the later close() discards unsent data and sends a reset
    // instead of a normal close.
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::shutdown(fd_, SHUT_RDWR);
  }
  bool Done() const { return done_.load(); }
  // Stays false for the whole link under NoSeed, so injections and generated messages never reach
  // such a client.
  bool Ready() const { return ready_.load() && !closed_.load(); }

  bool SendRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(sendMutex_);
    if (!ready_ || closed_) return false;
    return WriteAll(bytes.data(), bytes.size());
  }

  // Encodes and writes one plain frame; `pieces` > 1 splits the write.
  bool Send(std::vector<uint8_t> f, int pieces = 1, std::vector<uint8_t> prefix = {},
            bool corrupt = false) {
    std::lock_guard<std::mutex> g(sendMutex_);
    if (!ready_ || closed_) return false;
    codec_.Encode(f.data(), f.size());
    // Flips one byte after encoding, so the frame reaches the client with a damaged check.
    if (corrupt) f[5] ^= 0x5A;
    if (!prefix.empty()) {
      std::vector<uint8_t> p = std::move(prefix);
      codec_.Encode(p.data(), p.size());
      // The prefix frame is placed in front of the reply, and both go out in the same write(s).
      f.insert(f.begin(), p.begin(), p.end());
    }
    if (pieces <= 1) return WriteAll(f.data(), f.size());
    // Example: a 40-byte frame with pieces 3 gives step 13, so four writes of 13, 13, 13 and 1
    // bytes, each followed by a 5 ms pause.
    const size_t step = std::max<size_t>(1, f.size() / static_cast<size_t>(pieces));
    for (size_t off = 0; off < f.size(); off += step) {
      if (!WriteAll(f.data() + off, std::min(step, f.size() - off))) return false;
      SleepMs(5);
    }
    return true;
  }

  // Generated received messages for `seconds` at the server's rate (on the
  // generator thread).
  void GenerateRx(double seconds) {
    const uint32_t rate = server_.rxRate_.load();
    // Dropping the leftover credit keeps a rate that is set again later from releasing a burst for
    // the idle time.
    if (rate == 0 || !Ready()) {
      rxCredit_ = 0;
      return;
    }
    // Fractional messages carry over. At 100 per second with 5 ms ticks, the credit goes 0.5 then
    // 1.0, so one message per channel every second tick.
    rxCredit_ += seconds * rate;
    const auto n = static_cast<uint32_t>(rxCredit_);
    if (n == 0) return;
    rxCredit_ -= n;
    std::vector<RxRecord> records;
    const uint32_t dl = server_.rxDataLength_.load();
    const uint32_t only = server_.rxChannel_.load();
    for (const auto& [id, protocol] : server_.services_.Channels()) {
      if (only != 0 && id != only) continue;
      // At most 1000 records per channel in one call, however large the credit has grown.
      for (uint32_t i = 0; i < n && i < 1000; ++i) {
        RxRecord r{id, protocol, ++timestamp_, 0, 0, std::vector<uint8_t>(dl)};
        // The payload bytes are the timestamp plus the byte index, truncated to 8 bits.
        for (uint32_t k = 0; k < dl; ++k) r.data[k] = static_cast<uint8_t>(timestamp_ + k);
        records.push_back(std::move(r));
      }
    }
    if (!records.empty()) Send(RxFrame(records.data(), records.size()));
  }

 private:
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a vanished peer into an error return rather than SIGPIPE; a zero return
      // is also treated as failure.
      const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  uint32_t NewSeed() {
    // A fixed seed from the options makes the encoded bytes repeatable; otherwise the loop rejects
    // zero from the random device.
    if (server_.options_.seed) return server_.options_.seed;
    std::random_device rd;
    uint32_t s = 0;
    while (s == 0) s = rd();
    return s;
  }

  void Handshake(uint32_t seed) {
    uint8_t s[4];
    WriteLE32(s, seed);
    switch (server_.fault_.load()) {
      case Fault::NoSeed:
        return;
      case Fault::ZeroSeed: {
        const uint8_t zero[4] = {0, 0, 0, 0};
        WriteAll(zero, 4);
        SleepMs(100);
        WriteAll(s, 4);
        break;
      }
      case Fault::SplitSeed: {
        // One seed byte, then the rest of the seed with the first half of a
        // frame behind it, then the frame's second half.
        const RxRecord unknown{0xFFFFFFFFu, CAN, 1, 1, 0, {1, 2, 3, 4}};
        // Encoded with this link's codec, so the bytes after the seed form a valid frame once the
        // client has the whole seed.
        auto f = RxFrame(&unknown, 1);
        codec_.Encode(f.data(), f.size());
        WriteAll(s, 1);
        SleepMs(50);
        std::vector<uint8_t> second(s + 1, s + 4);
        second.insert(second.end(), f.begin(), f.begin() + 10);
        WriteAll(second.data(), second.size());
        SleepMs(50);
        WriteAll(f.data() + 10, f.size() - 10);
        break;
      }
      default:
        WriteAll(s, 4);
        break;
    }
  }

  void Run() {
    const uint32_t seed = NewSeed();
    // The codec must be keyed before any frame is encoded or decoded, including the frame in the
    // SplitSeed handshake.
    codec_.RandomArray(seed);
    {
      // Ready for other writers once the seed is out: they wait on the lock.
      std::lock_guard<std::mutex> g(sendMutex_);
      // Set before the handshake but under sendMutex_, so any Send that sees ready_ has waited
      // until the seed bytes were written.
      ready_ = server_.fault_.load() != Fault::NoSeed;
      Handshake(seed);
    }
    FrameStream stream;
    std::vector<uint8_t> buf(65536), f;
    // Checks server_.stop_ only between reads; Stop wakes a blocked recv by shutting the socket
    // down through the destructor.
    while (!closed_ && !server_.stop_) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      stream.Append(buf.data(), static_cast<size_t>(n));
      bool stopNow = false;
      for (;;) {
        // Drains every whole frame already buffered before reading again; several requests can
        // arrive in one recv.
        const auto r = stream.Next(codec_, f);
        if (r == FrameStream::Result::NeedMore) break;
        if (r != FrameStream::Result::Frame) {
          stopNow = true;  // a broken frame from the PC ends the link
          break;
        }
        if (!HandleRequest(f)) {
          stopNow = true;
          break;
        }
      }
      if (stopNow) break;
    }
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // a writer blocked in a send gives up
    {
      // Takes both locks so that no Send, Shutdown or Reset can use the descriptor while it is
      // closed or after its number is reused.
      std::lock_guard<std::mutex> s(sendMutex_);
      std::lock_guard<std::mutex> g(fdMutex_);
      ::close(fd_);
      fd_ = -1;
    }
    ++server_.closed_;
    // Set last, so once Reap sees it the thread has nothing left but to return, and the join in
    // the destructor is brief.
    done_ = true;
  }

  // False when the connection is to end.
  bool HandleRequest(const std::vector<uint8_t>& f) {
    // Every request is logged, including under Close and Silence, so WaitForRequest still sees
    // requests that get no answer.
    server_.log_.Add(f);
    const auto head = MsgHead::Read(f.data());
    const Fault fault = server_.fault_.load();
    // Under Close the first request ends the link, with no reply.
    if (fault == Fault::Close) return false;
    if (fault == Fault::Silence || fault == Fault::NoSeed) return true;
    std::vector<uint8_t> body;
    std::vector<RxRecord> rx;
    uint32_t delayMs = 0;
    if (!server_.services_.Answer(f, body, rx, delayMs)) return false;  // CMD_CLOSE
    if (delayMs) SleepMs(static_cast<int>(delayMs));
    // The reply carries the request's command and MsgId so the client can match it to the request.
    auto reply = BuildFrame(head.Command, head.MsgId, body);
    bool ok;
    if (fault == Fault::RxWithReply) {
      const RxRecord unknown{0xFFFFFFFEu, CAN, 1, 1, 0, {9, 9}};
      ok = Send(reply, 1, RxFrame(&unknown, 1));
    } else {
      ok = Send(reply, fault == Fault::SplitReply ? 3 : 1, {}, fault == Fault::CorruptCheck);
    }
    // Received records from the services follow the reply as a separate frame; the result is false
    // if either send failed.
    if (!rx.empty()) ok = Send(RxFrame(rx.data(), rx.size())) && ok;
    return ok;
  }

  DeviceLinkServer& server_;
  int fd_;  // closed by the connection's thread at its end
  std::thread thread_;
  std::mutex sendMutex_;
  std::mutex fdMutex_;  // fd_ against its close
  FrameCodec codec_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> done_{false};
  uint32_t timestamp_ = 0;  // generator thread
  double rxCredit_ = 0;     // generator thread
};

DeviceLinkServer::DeviceLinkServer(ServerOptions options)
    : options_(std::move(options)), fault_(options_.fault) {
  services_.SetEcho(options_.echo);
  rxRate_ = options_.rxRate;
  rxDataLength_ = options_.rxDataLength;
  rxChannel_ = options_.rxChannel;
  // With no log path, requests are only kept in memory (if keepRequests says so).
  if (!options_.logPath.empty()) log_.OpenFile(options_.logPath);
  log_.KeepInMemory(options_.keepRequests);
}

DeviceLinkServer::~DeviceLinkServer() { Stop(); }

bool DeviceLinkServer::Start(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &sa.sin_addr) != 1) {
    // inet_pton does not set errno for a malformed address, so one is set for fail's message.
    errno = EINVAL;
    return fail("bind address");
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  if (::listen(listenFd_, 16) != 0) return fail("listen");
  stop_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  generatorThread_ = std::thread([this] { GenerateLoop(); });
  return true;
}

void DeviceLinkServer::Stop() {
  {
    std::lock_guard<std::mutex> g(generatorMutex_);
    stop_ = true;
  }
  // The notify happens after stop_ is set under the lock, so a generator that is waiting cannot
  // miss it.
  generatorCv_.notify_all();
  if (generatorThread_.joinable()) generatorThread_.join();
  // Done before the accept thread is joined, because a blocked accept4 only returns once the
  // socket is shut down.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);  // wakes the accept
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> g(m_);
    // Swapped out under the lock and destroyed outside it, because the destructors join threads
    // that take m_ via Reap or Snapshot.
    all.swap(connections_);
  }
  all.clear();  // each destructor shuts down and joins
}

void DeviceLinkServer::AcceptLoop() {
  while (!stop_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Runs after every accept, including failed ones, so ended connections are joined and freed
    // without waiting for Stop.
    Reap();
    if (fd < 0) {
      // Out of descriptors or the like: try again a little later.
      if (!stop_ && errno != EINTR && errno != ECONNABORTED) SleepMs(20);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Registered before Start, so its thread is never running unseen by Snapshot, Reap or Stop.
    auto c = std::make_shared<Connection>(*this, fd);
    {
      std::lock_guard<std::mutex> g(m_);
      connections_.push_back(c);
    }
    ++accepted_;
    c->Start();
  }
}

void DeviceLinkServer::Reap() {
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->Done()) {
        finished.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside m_ so that Snapshot and ConnectionCount are not held up.
  finished.clear();  // each destructor joins its ended thread
}

void DeviceLinkServer::GenerateLoop() {
  std::unique_lock<std::mutex> l(generatorMutex_);
  auto last = Clock::now();
  while (!stop_) {
    if (rxRate_.load() == 0) {
      // Asleep until a rate is set.
      generatorCv_.wait(l, [this] { return stop_.load() || rxRate_.load() != 0; });
      last = Clock::now();
      continue;
    }
    generatorCv_.wait_for(l, std::chrono::milliseconds(5), [this] { return stop_.load(); });
    if (stop_) break;
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    // Unlocked while sending, so SetRxRate and Stop are not blocked behind a slow socket write.
    l.unlock();
    for (auto& c : Snapshot()) c->GenerateRx(seconds);
    l.lock();
  }
}

std::list<std::shared_ptr<DeviceLinkServer::Connection>> DeviceLinkServer::Snapshot() const {
  std::lock_guard<std::mutex> g(m_);
  // Returns a copy of the shared pointers, so connections stay alive while callers use them
  // outside the lock.
  return connections_;
}

void DeviceLinkServer::SetRxRate(uint32_t perSecond, uint32_t dataLength, uint32_t channel) {
  {
    std::lock_guard<std::mutex> g(generatorMutex_);
    rxDataLength_ = dataLength;
    rxChannel_ = channel;
    // The rate is stored last and under the mutex, so the generator wakes to a matching length and
    // channel.
    rxRate_ = perSecond;
  }
  generatorCv_.notify_all();
}

bool DeviceLinkServer::Inject(const std::vector<RxRecord>& records, size_t perFrame) {
  bool any = false;
  for (auto& c : Snapshot()) {
    if (!c->Ready()) continue;
    for (size_t i = 0; i < records.size();) {
      // A perFrame of zero is treated as one record per frame.
      const size_t n = std::min(std::max<size_t>(perFrame, 1), records.size() - i);
      if (!c->Send(RxFrame(&records[i], n))) break;
      i += n;
    }
    any = true;
  }
  return any;
}

bool DeviceLinkServer::SendFrame(std::vector<uint8_t> plainFrame) {
  bool any = false;
  for (auto& c : Snapshot())
    if (c->Ready()) any = c->Send(plainFrame) || any;
  return any;
}

bool DeviceLinkServer::SendRaw(const std::vector<uint8_t>& bytes) {
  bool any = false;
  for (auto& c : Snapshot())
    if (c->Ready()) any = c->SendRaw(bytes) || any;
  return any;
}

void DeviceLinkServer::DropConnections() {
  for (auto& c : Snapshot()) c->Shutdown();
}

void DeviceLinkServer::ResetConnections() {
  for (auto& c : Snapshot()) c->Reset();
}

size_t DeviceLinkServer::ConnectionCount() const {
  std::lock_guard<std::mutex> g(m_);
  size_t n = 0;
  // Connections that have ended but are not yet reaped are not counted.
  for (auto& c : connections_)
    if (!c->Done()) ++n;
  return n;
}

bool DeviceLinkServer::WaitForConnections(size_t n, int timeoutMs) const {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 2 ms and checks once more after the deadline, so a connection that arrives right
  // at the end still counts.
  while (Clock::now() < end) {
    if (ConnectionCount() >= n) return true;
    SleepMs(2);
  }
  return ConnectionCount() >= n;
}

bool DeviceLinkServer::WaitForRequest(uint32_t command, int timeoutMs) const {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Matches any logged request with that command, including ones logged before this call.
    for (const auto& r : log_.Snapshot())
      if (r.command == command) return true;
    if (Clock::now() >= end) return false;
    SleepMs(2);
  }
}

}  // namespace korvain::vcisim
