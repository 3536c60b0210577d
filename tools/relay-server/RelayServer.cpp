/*
 * Runs the RelayServer's accept loop and one Session per accepted TCP link. Each Session sends its
 * seed, optionally split or followed by junk, and then reads frames through a FrameReader keyed by
 * that seed. The first frame must be a login: client logins register in clients_ by serial number,
 * and controller logins look for a waiting client or a configured device and pair the two sessions
 * through weak peer_ pointers. Frames of the address kinds are resealed with the other side's seed
 * and forwarded, and pings are echoed. All session work runs on the thread that Start gives loop_,
 * and only logins_ and counters_ are shared, under mutex_.
 */
#include "tools/relay-server/RelayServer.h"

#include <cstdio>
#include <deque>
#include <iostream>
#include <random>

#include "relay/common/PeerText.h"
#include "wire/Bytes.h"
#include "wire/RelayFrame.h"

namespace korvain::tools {

using asio::ip::tcp;
using relay::Bytes;
using relay::FrameReader;
using relay::FrameView;

// The server's sessions_ set and the handlers of pending operations own it; role_, sn_ and peer_
// are set by its first frame, the login.
class RelayServer::Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Role { None, Controller, Client };

  // seed_ seals what this link sends and keys reader_ for what it receives, so forwarded frames
  // must be resealed for the other link.
  Session(RelayServer& server, tcp::socket socket, uint32_t seed)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.loop_),
        seed_(seed),
        reader_(seed) {
    // A failed lookup leaves ip_ empty instead of throwing.
    asio::error_code ec;
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (!ec) ip_ = peer.address().to_string();
  }

  void Start() {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // The seed goes out as four little-endian bytes. With splitSeed the first two go alone and the
    // rest follows 50 ms later; with junkWithSeed too, the writes are 2 and 8 bytes.
    if (server_.options_.sendSeed) {
      uint8_t seed[4];
      wire::WriteLE32(seed, seed_);
      // The junk (a frame head of length 3, then two bytes) goes in the
      // write that ends the seed, so it arrives in the seed's read.
      Bytes last(server_.options_.splitSeed ? seed + 2 : seed, seed + 4);
      if (server_.options_.junkWithSeed)
        last.insert(last.end(), {0x03, 0x00, 0x00, 0x00, 0xEE, 0xEE});
      if (server_.options_.splitSeed) Queue(Bytes(seed, seed + 2), 50);
      Queue(std::move(last), 0);
    }
    Read();
  }

  // Sessions whose reading waits for this one's queue to drain.
  void ResumeWaiting() {
    // The list is taken out and emptied first, so a session that must wait again registers afresh
    // and this call resumes none twice.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& weak : waiting) {
      if (auto session = weak.lock()) {
        if (!session->closed_) session->Read();
      }
    }
  }

  // closed_ makes repeat calls do nothing. Waiters are resumed so they do not stall on a queue
  // that will never drain. The serial number entry is dropped only while it still points here,
  // since a later client login replaces it. The peer gets PEER_GONE and is unpaired, and self
  // keeps this object alive after sessions_ lets go.
  void Close() {
    if (closed_) return;
    closed_ = true;
    ResumeWaiting();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    auto self = shared_from_this();
    if (role_ == Role::Client) {
      auto it = server_.clients_.find(sn_);
      if (it != server_.clients_.end() && it->second.lock() == self) server_.clients_.erase(it);
    }
    if (auto peer = peer_.lock()) {
      peer->peer_.reset();
      peer->SendFrame(relay::RELAY_MSG_PEER_GONE, nullptr, 0);
    }
    peer_.reset();
    server_.sessions_.erase(self);
  }

  // A frame of the other side, re-sealed for this link.  Frames queued while
  // a write is under way join the batch that goes out next, as one write.
  void Forward(const FrameView& frame, uint8_t type) {
    // queue_ holds only entries not yet given to async_write, so its last entry can still take
    // bytes; an entry with a pause after it, or split frames, get their own. Either way offset 4
    // gets the new type and the frame is resealed with this link's seed.
    if (closed_ || silent_) return;
    if (server_.options_.splitFrames || queue_.empty() || queue_.back().pauseMs != 0) {
      Bytes copy(frame.bytes, frame.bytes + frame.length);
      copy[4] = type;
      Seal(copy.data(), copy.size());
      Queue(std::move(copy), 0);
      return;
    }
    Bytes& batch = queue_.back().bytes;
    const size_t at = batch.size();
    batch.insert(batch.end(), frame.bytes, frame.bytes + frame.length);
    batch[at + 4] = type;
    Seal(batch.data() + at, frame.length);
    // Counted here because Queue, which counts new entries, is not called on this path.
    queued_ += frame.length;
  }

  void SendFrame(uint8_t type, const uint8_t* payload, size_t length) {
    // Sealing after BuildFrame gives built frames the corrupt fault too.
    Bytes out = relay::BuildFrame(seed_, type, payload, length);
    Seal(out);
    Queue(std::move(out), 0);
  }

 private:
  void Seal(Bytes& frame) { Seal(frame.data(), frame.size()); }
  void Seal(uint8_t* frame, size_t length) {
    relay::Reseal(seed_, frame, length);
    // Once corrupt_ is set, every sealed frame leaves with bits of its last byte flipped.
    if (corrupt_) frame[length - 1] ^= 0x5A;
  }

  // queued_ counts an entry from here until its write completes. With splitFrames a frame becomes
  // three writes 2 ms apart: 10 bytes give 3, 3 and 4. Entries with their own pause, such as the
  // first half of a split seed, stay whole.
  void Queue(Bytes bytes, int pauseAfterMs) {
    if (closed_ || silent_) return;
    queued_ += bytes.size();
    if (server_.options_.splitFrames && bytes.size() >= 3 && pauseAfterMs == 0) {
      const size_t third = bytes.size() / 3;
      queue_.push_back({Bytes(bytes.begin(), bytes.begin() + third), 2});
      queue_.push_back({Bytes(bytes.begin() + third, bytes.begin() + 2 * third), 2});
      queue_.push_back({Bytes(bytes.begin() + 2 * third, bytes.end()), 0});
    } else {
      queue_.push_back({std::move(bytes), pauseAfterMs});
    }
    if (!writing_) WriteNext();
  }

  // One write at a time; the entry moves into a shared_ptr so its buffer outlives the async_write.
  // An empty queue ends writing and, with closeWhenDrained_, closes the link.
  void WriteNext() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      if (closeWhenDrained_ && queue_.empty()) Close();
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
                        self->queued_ -= entry->bytes.size();
                        // Falling to 1 MiB or below lets a paused reader on the other side go on.
                        if (self->queued_ <= kPauseAbove) self->ResumeWaiting();
                        if (entry->pauseMs > 0) {
                          self->timer_.expires_after(std::chrono::milliseconds(entry->pauseMs));
                          self->timer_.async_wait([self](const asio::error_code& tec) {
                            if (tec) return;
                            self->WriteNext();
                          });
                        } else {
                          self->WriteNext();
                        }
                      });
  }

  // The FrameReader keeps partial frames between reads; Compact runs only after every whole frame
  // is handled.
  void Read() {
    auto self = shared_from_this();
    // Straight into the frame reader's room, kept from read to read.
    socket_.async_read_some(
        asio::buffer(reader_.Space(kReadSize), kReadSize),
        [self](const asio::error_code& ec, size_t n) {
          // A read error or end of stream closes the link, which also notifies the peer.
          if (ec || n == 0) {
            self->Close();
            return;
          }
          self->reader_.Commit(n);
          FrameView frame;
          for (;;) {
            const FrameReader::Result r = self->reader_.Next(frame);
            if (r == FrameReader::Result::NeedMore) break;
            if (r == FrameReader::Result::Broken) {
              self->server_.Log("bad frame from " + self->ip_ + ", link closed");
              self->Close();
              return;
            }
            self->Handle(frame);
            // Handle may close this session, for instance on a first frame that is no login; then
            // no read may follow.
            if (self->closed_) return;
          }
          self->reader_.Compact();
          // Like a real server, it reads a side no faster than it can hand the
          // frames on to the other side.
          auto peer = self->peer_.lock();
          // While the peer holds more than kPauseAbove bytes no read is started; the peer's
          // ResumeWaiting restarts it.
          if (peer && peer->queued_ > kPauseAbove) {
            peer->waiting_.push_back(self);
            return;
          }
          self->Read();
        });
  }

  // Before login, any first frame but LOGIN closes the link; after it, short frames and unlisted
  // types, a second LOGIN included, are ignored.
  void Handle(const FrameView& frame) {
    if (role_ == Role::None) {
      if (frame.type() != relay::RELAY_MSG_LOGIN) {
        Close();
        return;
      }
      Login(relay::BoundedText(frame.payload(), frame.payloadLength()));
      return;
    }
    if (!frame.hasMinimumLength()) return;
    switch (frame.type()) {
      case relay::RELAY_MSG_PING: {
        // The ping goes back to its sender resealed; with echoDelayMs it waits on its own timer,
        // kept alive by the handler, while the counter counts it at once.
        Bytes copy(frame.bytes, frame.bytes + frame.length);
        Seal(copy);
        if (server_.options_.echoDelayMs > 0) {
          auto timer = std::make_shared<asio::steady_timer>(server_.loop_);
          timer->expires_after(std::chrono::milliseconds(server_.options_.echoDelayMs));
          auto self = shared_from_this();
          timer->async_wait([self, timer, copy](const asio::error_code& ec) mutable {
            if (!ec) self->Queue(std::move(copy), 0);
          });
        } else {
          Queue(std::move(copy), 0);
        }
        std::lock_guard<std::mutex> guard(server_.mutex_);
        ++server_.counters_.echoed;
        return;
      }
      case relay::RELAY_MSG_UDP:
      case relay::RELAY_MSG_TCP_OPEN:
      case relay::RELAY_MSG_TCP_CLOSE:
      case relay::RELAY_MSG_TCP_DATA:
      case relay::RELAY_MSG_PEER_PING:
      case relay::RELAY_MSG_DOIP_MODE: {
        auto peer = peer_.lock();
        // Without a paired peer the sender gets PEER_GONE and the frame is dropped.
        if (!peer) {
          SendFrame(relay::RELAY_MSG_PEER_GONE, nullptr, 0);
          return;
        }
        uint8_t type = frame.type();
        // A connection that ended on the workshop side reaches the
        // controlling side as the close notice it reads.
        if (type == relay::RELAY_MSG_TCP_CLOSE && role_ == Role::Client) {
          type = relay::RELAY_MSG_PEER_CLOSED;
        }
        peer->Forward(frame, type);
        std::lock_guard<std::mutex> guard(server_.mutex_);
        ++server_.counters_.forwarded;
        return;
      }
      default:
        return;
    }
  }

  // Every login text is recorded first, even one refused later.
  void Login(const std::string& text) {
    {
      std::lock_guard<std::mutex> guard(server_.mutex_);
      server_.logins_.push_back(text);
      ++server_.counters_.logins;
    }
    char sn[64] = {}, user[64] = {};
    unsigned key = 0;
    const Options& options = server_.options_;
    // Each text field stops at the next comma, at most 63 characters. code stays 1 when neither a
    // live client nor a registered device matches the serial number.
    if (std::sscanf(text.c_str(), "ctrl,SN=%63[^,],UserName=%63[^,],key=%u", sn, user, &key) == 3) {
      role_ = Role::Controller;
      sn_ = sn;
      user_ = user;
      const bool shadowlane = text.find(",Shadowlane=1") != std::string::npos;
      uint32_t code = 1;
      std::string peerUser, peerIp;
      std::shared_ptr<Session> client;
      auto it = server_.clients_.find(sn_);
      if (it != server_.clients_.end()) client = it->second.lock();
      // A live client wins over a registered device, but only while no controller is paired with
      // it; a device gives a result but no session to pair.
      if (client && !client->peer_.lock()) {
        code = client->key_ == key ? 0 : 2;
        peerUser = client->user_;
        peerIp = client->ip_;
      } else if (options.devices.count(sn_)) {
        const Device& device = options.devices.at(sn_);
        code = device.key == key ? 0 : 2;
        peerUser = device.user;
        peerIp = device.ip;
        client.reset();
      } else {
        client.reset();
      }
      // refuseCode overrides every result, so refuseCode 0 accepts any controller, with empty
      // names where nothing matched.
      if (options.refuseCode >= 0) code = static_cast<uint32_t>(options.refuseCode);
      // Four little-endian code bytes; only code 0 adds the NUL-terminated UserName and IP text.
      Bytes payload(4);
      wire::WriteLE32(payload.data(), code);
      if (code == 0) {
        const std::string answer = "UserName=" + peerUser + ",IP=" + peerIp;
        payload.insert(payload.end(), answer.begin(), answer.end());
        payload.push_back(0);
      }
      SendFrame(relay::RELAY_MSG_LOGIN, payload.data(), payload.size());
      server_.Log("controller " + sn_ + " login result " + std::to_string(code));
      // Pairing needs success and a live client; the client learns who controls it, with a
      // trailing NUL.
      if (code == 0 && client) {
        peer_ = client;
        client->peer_ = shared_from_this();
        const std::string notice =
            "UserName=" + user_ + ",IP=" + ip_ + ",Shadowlane=" + (shadowlane ? "1" : "0");
        client->SendFrame(relay::RELAY_MSG_LOGIN_ANSWER,
                          reinterpret_cast<const uint8_t*>(notice.c_str()), notice.size() + 1);
      }
      // Applied after the answer is queued, so the answer still goes out; closeWhenDrained_ closes
      // once the queue empties, or at once if nothing is being written.
      if (code == 0) {
        if (options.corruptAfterLogin) corrupt_ = true;
        if (options.closeAfterLogin) closeWhenDrained_ = true;
        if (!writing_ && closeWhenDrained_) Close();
        if (options.silentAfterLogin) silent_ = true;
      }
      return;
    }
    char deviceKey[64] = {};
    // Three fields are enough, so DeviceKey is optional.
    if (std::sscanf(text.c_str(), "client,SN=%63[^,],UserName=%63[^,],key=%u,DeviceKey=%63s", sn,
                    user, &key, deviceKey) >= 3) {
      role_ = Role::Client;
      sn_ = sn;
      user_ = user;
      key_ = key;
      // A newer client with the same serial number closes and replaces the older one.
      if (auto old = server_.clients_[sn_].lock()) {
        if (old.get() != this) old->Close();
      }
      server_.clients_[sn_] = shared_from_this();
      uint8_t payload[4] = {0, 0, 0, 0};
      SendFrame(relay::RELAY_MSG_LOGIN, payload, sizeof(payload));
      server_.Log("client " + sn_ + " logged in");
      return;
    }
    server_.Log("unreadable login, link closed");
    Close();
  }

  struct Pending {
    Bytes bytes;
    int pauseMs;
  };

  RelayServer& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  uint32_t seed_;
  FrameReader reader_;
  static constexpr size_t kReadSize = 65536;
  static constexpr size_t kPauseAbove = 1 << 20;
  std::deque<Pending> queue_;
  size_t queued_ = 0;  // bytes in queue_ and in flight
  std::vector<std::weak_ptr<Session>> waiting_;
  bool writing_ = false;
  bool closed_ = false;
  bool corrupt_ = false;
  bool silent_ = false;
  bool closeWhenDrained_ = false;
  Role role_ = Role::None;
  std::string sn_, user_, ip_;
  uint32_t key_ = 0;
  std::weak_ptr<Session> peer_;
};

std::string RelayServer::Conflict(const Options& options) {
  if (options.junkWithSeed && options.splitFrames)
    return "--junk-with-seed cannot go with --split-frames: the junk must arrive in the seed's "
           "read, where a client drops it; split off into a later read it is a broken frame, "
           "which no real relay server sends";
  return std::string();
}

RelayServer::RelayServer(Options options) : options_(std::move(options)) {}

RelayServer::~RelayServer() { Stop(); }

// Conflicting options are refused before any socket work. Each step runs only if those before it
// succeeded, and the first error resets acceptor_.
bool RelayServer::Start(std::string* error) {
  const std::string conflict = Conflict(options_);
  if (!conflict.empty()) {
    if (error) *error = conflict;
    return false;
  }
  asio::error_code ec;
  const auto address = asio::ip::make_address(options_.bindAddress, ec);
  if (ec) {
    if (error) *error = "bad bind address: " + ec.message();
    return false;
  }
  acceptor_ = std::make_unique<tcp::acceptor>(loop_);
  const tcp::endpoint endpoint(address, options_.port);
  acceptor_->open(endpoint.protocol(), ec);
  if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_->bind(endpoint, ec);
  if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = ec.message();
    acceptor_.reset();
    return false;
  }
  // Read back so that port 0 yields the port actually bound.
  port_ = acceptor_->local_endpoint().port();
  // The accept is queued before the thread starts, so run() has work and does not return at once.
  Accept();
  thread_ = std::thread([this] { loop_.run(); });
  return true;
}

void RelayServer::Stop() {
  // Without a running thread it returns at once, so the destructor after an explicit Stop does
  // nothing.
  if (!thread_.joinable()) return;
  // Both handlers run on the loop thread in posting order; the set is copied because Close erases
  // each session from sessions_.
  asio::post(loop_, [this] {
    asio::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    auto sessions = sessions_;
    for (auto& s : sessions) s->Close();
  });
  // Let the close notices go out, then end the loop.
  asio::post(loop_, [this] { loop_.stop(); });
  thread_.join();
}

void RelayServer::Accept() {
  acceptor_->async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec) {
      // An aborted accept or a closed acceptor ends accepting; other errors try again.
      if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
      Accept();
      return;
    }
    // A zero option seed means a fresh random seed per link, drawn again until non-zero.
    uint32_t seed = options_.seed;
    if (seed == 0) {
      std::random_device random;
      while (seed == 0) seed = random();
    }
    auto session = std::make_shared<Session>(*this, std::move(socket), seed);
    sessions_.insert(session);
    session->Start();
    Accept();
  });
}

void RelayServer::Log(const std::string& line) {
  if (options_.verbose) std::cerr << "relay-server: " << line << std::endl;
}

std::vector<std::string> RelayServer::Logins() const {
  // Copied under mutex_ because the loop thread appends while another thread reads.
  std::lock_guard<std::mutex> guard(mutex_);
  return logins_;
}

RelayServer::Counters RelayServer::counters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return counters_;
}

}  // namespace korvain::tools
