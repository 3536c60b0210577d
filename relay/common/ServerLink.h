// The framed TCP link of a relay library: either to the side that serves it
// (the internet relay server, or Linkharbor on a LAN: connect, take the seed,
// send the login) or, for Linkharbor, to the client it accepted (send the
// seed).  Then on both: read frames, send frames through a bounded write
// queue, hold the reading while a local writer is behind, count bytes, keep
// the library's status.
//
// One object per link, on the relay object's event loop (shared_from_this;
// every handler runs on the loop thread).  What the frames mean is the
// library's: it gets every checked frame through `frame` and maps the link's
// events to its own status numbers with SetStatus.  The status, the counters
// and the time of the last received bytes may be read from any thread;
// everything else is called on the loop thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "relay/common/FlowLink.h"
#include "relay/common/WriteQueue.h"
#include "wire/RelayFrame.h"

namespace korvain::relay {

// The relay server's TCP port: the setting "RelayServerPort", else 11923.
uint16_t RelayServerPort();
// Microseconds since 1970-01-01 UTC: the stamp of the pings that Linkrover
// and Shadowlane send, and the clock their round trips are taken with.
uint64_t UnixMicros();

// The relay server's answer to a controlling side's login (type 0): the
// result code at offset 5 and, for code 0, the workshop side's user name and
// address read with "UserName=%[^,],IP=%s" from offset 9 (at most 63 and 31
// characters, from a bounded copy).  False when the frame is too short.
struct ControllerLoginAnswer {
  uint32_t code = 0;
  std::string user;
  std::string address;
};
bool ReadControllerLoginAnswer(const FrameView& frame, ControllerLoginAnswer& answer);

class ServerLink : public std::enable_shared_from_this<ServerLink>, public FlowLink {
 public:
  // Why a link ended.
  enum class Loss { ReadFailed, WriteFailed, BadFrame, Overflow };

  struct Handlers {
    std::function<void()> connected;  // TCP link made
    std::function<void(const asio::error_code&)> connectFailed;
    std::function<void()> seeded;                 // seed in: send the login now
    std::function<void(const FrameView&)> frame;  // one checked frame
    std::function<void(Loss)> lost;               // once; the socket is closed
  };

  static std::shared_ptr<ServerLink> Create(asio::io_context& loop, Handlers handlers,
                                            WriteQueue::Limits limits = WriteQueue::Limits());
  ~ServerLink();

  // The connecting side: connects, then takes the seed from the peer.
  void Connect(const asio::ip::tcp::endpoint& server);
  // The serving side: `socket` is an accepted connection; sends `seed` first,
  // then reads frames checked with it.
  void Serve(std::shared_ptr<asio::ip::tcp::socket> socket, uint32_t seed);
  // Closes the socket without reporting a loss; later calls do nothing.
  void Close();
  bool open() const;

  // Frames go out whole and in the order sent; nothing is sent before the
  // seed or after the link ended.
  void SendLogin(const std::string& text, bool withNul);
  void SendFrame(uint8_t type, const uint8_t* payload, size_t length);
  void SendAddressFrame(uint8_t type, uint32_t address, uint16_t port, const uint8_t* data,
                        size_t length);
  // A type-1 frame with `stamp`; skipped (false) while the previous one has
  // not left yet, so a peer that pings without reading queues at most one.
  bool SendPing(uint64_t stamp);
  // Bytes that are already whole frames for this link (an echo), as one write.
  void SendBytes(const uint8_t* bytes, size_t length);

  // FlowLink: whoever feeds the link from a local source stops reading while
  // it is congested and resumes in WhenDrained; reading stops after the
  // current read while any hold is on.
  bool Congested() const override { return writer_ && writer_->congested(); }
  void WhenDrained(std::function<void()> resume) override;
  void HoldReading() override { ++holds_; }
  void ReleaseReading() override;
  size_t queued() const { return writer_ ? writer_->queued() : 0; }

  uint32_t seed() const { return seed_; }
  bool seeded() const { return seedReceived_; }

  // Starts the counters afresh: nothing sent, `read` bytes read.
  void RestartCounters(uint64_t read);

  // --- any thread ---
  uint64_t bytesSent() const;
  uint64_t bytesRead() const;
  // Monotonic clock (100-ns units) of the last received bytes; 0 before any.
  int64_t lastReceive() const { return lastReceive_.load(); }
  int32_t status() const;
  void SetStatus(int32_t status);
  // Waits while `unsettled(status)` holds, at most `timeout`; the status
  // that ended the wait (the last one after a time-out).
  int32_t WaitWhile(const std::function<bool(int32_t)>& unsettled,
                    std::chrono::milliseconds timeout) const;

 private:
  ServerLink(asio::io_context& loop, Handlers handlers, WriteQueue::Limits limits);
  void Established();
  void StartRead();
  void OnRead(const asio::error_code& ec, size_t count);
  void End(Loss why);

  static constexpr size_t kReadSize = 65535;

  std::shared_ptr<asio::ip::tcp::socket> socket_;
  Handlers handlers_;
  const WriteQueue::Limits limits_;
  std::shared_ptr<WriteQueue> writer_;
  FrameReader reader_;
  uint8_t seedBytes_[4] = {};
  size_t seedCount_ = 0;
  uint32_t seed_ = 0;
  bool seedReceived_ = false;
  bool ended_ = false;
  uint64_t pingBatch_ = 0;  // write batch of the last ping; 0: none waiting
  int holds_ = 0;
  bool readPaused_ = false;

  mutable std::mutex countLock_;  // the two counters, read by callers
  uint64_t bytesSent_ = 0;
  uint64_t bytesRead_ = 0;
  std::atomic<int64_t> lastReceive_{0};
  mutable std::mutex statusLock_;
  mutable std::condition_variable statusChanged_;
  int32_t status_ = -1;
};

}  // namespace korvain::relay
