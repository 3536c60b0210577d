// The workshop side of a relay session, as far as the tests need it: logs
// in to the relay server as the client of a VCI, records every frame it
// receives and sends frames of its own.  Blocking sockets, one reader thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "wire/Bytes.h"
#include "wire/RelayFrame.h"

namespace korvain::test {

// Shared state sits in frames_, closed_ and reader_, all under mutex_. ReadLoop is the only writer
// to frames_, and Take and Count read it. Sends are serialised by writeMutex_ alone, so a send
// never waits on the reader. Connect must succeed before anything else is called.
class WorkshopStandIn {
 public:
  // For types 16 to 20 that hold at least the address head, address and port are split out and
  // data is the rest. For any other frame, data is the whole payload. length is the frame's length
  // field.
  struct Frame {
    uint8_t type = 0;
    uint32_t length = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    std::string data;  // address frames: the data; others: the payload
  };

  // Close joins the reader thread before the members it uses are destroyed.
  ~WorkshopStandIn() { Close(); }

  // The server speaks first with a 4-byte little-endian seed, and every frame built or checked
  // afterwards is keyed by it. Returns true only if a login frame comes back within 5000 ms.
  bool Connect(const std::string& ip, uint16_t port, const std::string& sn, uint32_t key,
               const std::string& user = "shop") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return false;
    // Disables Nagle's algorithm so each small frame goes out at once.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    uint8_t seed[4];
    size_t got = 0;
    // recv may deliver fewer than 4 bytes, so this loops. A result of 0 or less means the peer
    // closed or failed.
    while (got < 4) {
      const ssize_t n = ::recv(fd_, seed + got, 4 - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    seed_ = wire::ReadLE32(seed);
    // The seed must be set before the reader thread starts appending bytes.
    reader_.SetSeed(seed_);
    // Take below waits on frames_, and only this thread fills it.
    thread_ = std::thread([this] { ReadLoop(); });
    char text[128];
    // snprintf cuts the login text at 127 characters.
    std::snprintf(text, sizeof(text), "client,SN=%s,UserName=%s,key=%u,DeviceKey=dk", sn.c_str(),
                  user.c_str(), key);
    Send(relay::RELAY_MSG_LOGIN, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    // Only the reply's type is checked. Passing nullptr drops it from the queue without keeping
    // it.
    return Take([](const Frame& f) { return f.type == relay::RELAY_MSG_LOGIN; }, nullptr, 5000);
  }

  // writeMutex_ keeps frames from concurrent callers from interleaving on the socket. MSG_NOSIGNAL
  // turns a closed peer into an error return instead of SIGPIPE. On an error it returns quietly.
  void Send(uint8_t type, const uint8_t* payload, size_t length) {
    const relay::Bytes out = relay::BuildFrame(seed_, type, payload, length);
    std::lock_guard<std::mutex> guard(writeMutex_);
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // The payload is a 4-byte little-endian address, a 2-byte little-endian port, then data. Empty
  // data gives a 6-byte payload.
  void SendAddress(uint8_t type, uint32_t address, uint16_t port, const std::string& data = "") {
    relay::Bytes payload(6 + data.size());
    wire::WriteLE32(payload.data(), address);
    wire::WriteLE16(payload.data() + 4, port);
    std::copy(data.begin(), data.end(), payload.begin() + 6);
    Send(type, payload.data(), payload.size());
  }

  // Removes and returns the first received frame that matches, waiting up
  // to `timeoutMs` for it.
  bool Take(const std::function<bool(const Frame&)>& match, Frame* out, int timeoutMs = 8000) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Scans in arrival order, so the oldest match wins. Frames that don't match stay queued for
      // later calls.
      for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (match(*it)) {
          if (out) *out = *it;
          frames_.erase(it);
          return true;
        }
      }
      // Wakes on each batch from ReadLoop, on its close, or spuriously, and then rescans. closed_
      // is not consulted, so a closed link still waits out the whole timeout. The scan after a
      // timeout catches a frame queued right at the deadline.
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
          if (match(*it)) {
            if (out) *out = *it;
            frames_.erase(it);
            return true;
          }
        }
        return false;
      }
    }
  }

  // Collects TCP data frames for an address until `count` bytes arrived.
  std::string TakeData(uint32_t address, size_t count, int timeoutMs = 8000) {
    // Each Take gets a fresh timeoutMs, so the total wait can be longer. The result can be short
    // if a Take times out. It can be long if the last frame overshoots: with count 10 and 4-byte
    // frames, three frames give 12 bytes.
    std::string all;
    Frame f;
    while (all.size() < count && Take(
                                     [&](const Frame& x) {
                                       return x.type == relay::RELAY_MSG_TCP_DATA &&
                                              x.address == address;
                                     },
                                     &f, timeoutMs)) {
      all += f.data;
    }
    return all;
  }

  // Counts only frames still queued, without removing them.
  size_t Count(uint8_t type) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for (const auto& f : frames_) n += f.type == type;
    return n;
  }

  bool closed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
  }

  // While paused the socket is not read: the relay server sees a workshop
  // side that is slower than the controlling side.
  void PauseReading(bool paused) { paused_ = paused; }
  // Clearing paused_ lets ReadLoop leave its sleep and reach recv. shutdown then makes recv return
  // 0. The descriptor is closed only after the join, so the thread never reads a closed fd. A
  // second call does nothing.
  void Close() {
    paused_ = false;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void ReadLoop() {
    uint8_t buffer[65536];
    for (;;) {
      while (paused_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      // The lock spans the whole batch, so Take sees either none of it or all of it.
      std::lock_guard<std::mutex> guard(mutex_);
      reader_.Append(buffer, static_cast<size_t>(n));
      relay::FrameView view;
      relay::FrameReader::Result r;
      while ((r = reader_.Next(view)) == relay::FrameReader::Result::Frame) {
        Frame f;
        f.type = view.type();
        f.length = view.length;
        if (f.type >= 16 && f.type <= 20 && view.length >= relay::kAddressHead) {
          f.address = view.address();
          f.port = view.port();
          f.data.assign(reinterpret_cast<const char*>(view.data()), view.dataLength());
        } else {
          f.data.assign(reinterpret_cast<const char*>(view.payload()), view.payloadLength());
        }
        // The bytes are copied into std::string here, so no queued Frame points into the reader
        // after Compact.
        frames_.push_back(f);
      }
      reader_.Compact();
      cv_.notify_all();
      // Frames parsed before the broken one stay queued and are notified. The socket stays open
      // until Close.
      if (r == relay::FrameReader::Result::Broken) break;
    }
    // Wakes any waiter once reading has ended: on peer close, on error, on a broken frame, or
    // after shutdown.
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  // -1 means no socket is open.
  int fd_ = -1;
  uint32_t seed_ = 0;
  relay::FrameReader reader_;
  std::thread thread_;
  // Atomic because the test thread sets it and the reader thread polls it.
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::mutex writeMutex_;
  std::condition_variable cv_;
  std::deque<Frame> frames_;
  bool closed_ = false;
};

}  // namespace korvain::test
