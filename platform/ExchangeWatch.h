// ExchangeWatch: bounds one HTTP(S) exchange of cpp-httplib from outside.
// Every cpp-httplib client of the project runs its exchanges under one.
//
// The library's own time-outs apply to each wait on the socket, so a server
// that sends one byte now and then holds an exchange for ever, and a body
// read without a receiver, or a head of endless header lines, grows without
// end.  A watch keeps a duplicate of the exchange's socket (given to the
// client as its socket options) and ends the connection -- shutdown both
// ways, which makes the library's blocked connect, TLS handshake, read or
// write fail at once -- when
//   - a connection is still being made past its address's connect bound
//     (see Reach(); outside Reach() the bound is `idle`, zero for none):
//     with further addresses left only that address is given up, else the
//     exchange ends for time,
//   - `idle` is not zero and nothing has moved either way on a made
//     connection for `idle` (zero leaves those waits to the client's own
//     time-outs),
//   - the exchange's overall `deadline` has passed (connect to last byte),
//   - the caller's `cancel` says so (polled from the watch's own thread every
//     20 ms and at each piece of body),
//   - the library took more than `maxHead` bytes from the connection before
//     the body started (the status line, the header lines and a TLS
//     handshake; checked every 20 ms), or
//   - the body passed `maxBody` bytes (counted by Take()).
// Content receivers call Take() with each piece of body (or Running() where
// they count the body themselves) and stop the transfer at once when it is
// false; the first Take() or BodyStarts() (a response handler calls it)
// ends the head's count.  ended() tells afterwards why a failed exchange
// ended, so that a time-out is told from a cap, a cancel or a reset.  The
// destructor stops the watch's thread; destroy the watch only after the
// client's send() has returned.  An exchange the watch ended has failed even
// when send() reports success: the library takes the cut that ends a body
// without a length for the server's close.  The socket options keep
// cpp-httplib's defaults.
//
// The library looks the host's name up itself, before any socket exists,
// where nothing can end the lookup.  So exchanges go through Send(), which
// looks the name up first on a worker that the exchange stops waiting for at
// its deadline or cancel, and hands the library the address with the name
// (the Host header, SNI and the certificate's host-name check keep the
// name).  A worker left behind finishes on its own; a host may still unload
// the library that started it at once, because every library that links the
// watch is linked with -z nodelete (it stays mapped until the process ends).
// While kMaxLeftBehind lookups are left behind and still running, a new
// lookup fails at once (no address, the exchange not ended).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvain::platform {

class ExchangeWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // True ends the exchange; called from the watch's thread and from the
  // exchange's own.  Empty: no cancel.
  using Cancel = std::function<bool()>;
  enum class End { kNone, kIdle, kDeadline, kTooLarge, kCanceled };
  static constexpr uint64_t kNoCap = UINT64_MAX;
  // Lookups whose askers have left that may still run at a time.
  static constexpr int kMaxLeftBehind = 8;
  // The longest an address with further addresses after it may take to
  // connect.
  static constexpr std::chrono::milliseconds kAddressTry{2000};
  // How long an address connects alone before the next is tried beside it.
  static constexpr std::chrono::milliseconds kRaceEvery{250};

  // The cap on what arrives before the body: setting "HttpHeadMaxBytes"
  // (bytes, default 65536).
  static uint64_t HeadCap();
  // Lookups left behind that are still running, in this process.
  static int LeftBehind();

  ExchangeWatch(std::chrono::milliseconds idle, Clock::time_point deadline,
                uint64_t maxBody = kNoCap, Cancel cancel = nullptr, uint64_t maxHead = HeadCap());
  ~ExchangeWatch();
  ExchangeWatch(const ExchangeWatch&) = delete;
  ExchangeWatch& operator=(const ExchangeWatch&) = delete;

  // Socket options for the client: the watch follows each new socket.
  httplib::SocketOptions Follow();
  // False once the exchange is to end (ended() tells why).
  bool Running();
  // Counts `length` more bytes of body: false (and the exchange ends) when
  // that passes the cap or the exchange is to end anyway.
  bool Take(uint64_t length);
  // The head has been read: what arrives from now on is body.
  void BodyStarts();
  End ended() const { return end_.load(); }
  // True when the exchange ended for time (idle or deadline).
  bool TimedOut() const {
    const End e = ended();
    return e == End::kIdle || e == End::kDeadline;
  }

  // The addresses of `host` (numeric texts, in the order to try; a numeric
  // host is its own address).  The lookup runs on a thread of its own that
  // holds nothing of the caller's; the wait for it ends at the deadline or
  // on cancel, and a later answer is dropped.  Empty when the name has no
  // address or the exchange is to end (ended() tells).
  std::vector<std::string> Lookup(const std::string& host);

  // Sends `request` with `client` (an httplib::Client or ClientImpl made for
  // `host` and `port`) to the addresses Lookup() finds, the next one only
  // while no connection could be made.  While an address with further
  // addresses after it is still connecting, the next address is tried beside
  // it every kRaceEvery (a connection that is made and closed at once, for
  // a known `port` only); when one of those connects first, the address
  // under way is given up for it.  Each address but the last may take its
  // share of the time left (the time left over the addresses left, at most
  // kAddressTry, at most `idle` when that is not zero) to connect before the
  // next is tried; the last one has the rest (`idle` when not zero).
  // Without an address: false and Error::Connection.
  template <class Client>
  bool Send(Client& client, const std::string& host, int port, httplib::Request& request,
            httplib::Response& response, httplib::Error& error) {
    return Reach(
        host, port,
        [&](const std::string& address) {
          client.set_hostname_addr_map({{host, address}});
          return client.send(request, response, error);
        },
        error);
  }
  // Send() without the port: no address is tried beside another.
  template <class Client>
  bool Send(Client& client, const std::string& host, httplib::Request& request,
            httplib::Response& response, httplib::Error& error) {
    return Send(client, host, 0, request, response, error);
  }
  // What Send() does, with `attempt` sending to the address it is given and
  // setting `error` (for a client that connects elsewhere: a proxy, whose
  // port is `port`).
  bool Reach(const std::string& host, int port,
             const std::function<bool(const std::string&)>& attempt, httplib::Error& error);

 private:
  void Run();
  End Check();  // with m_ held
  void Cut();   // with m_ held
  // With m_ held: starts the next probe when it is due; the index in
  // raceAddresses_ of a probe that connected, or -1.
  int Race(Clock::duration connecting);
  void EndRace();  // with m_ held
  void EndWith(End e);

  const std::chrono::milliseconds idle_;
  const Clock::time_point deadline_;
  const uint64_t maxBody_;
  const Cancel cancel_;
  const uint64_t maxHead_;
  std::atomic<bool> inBody_{false};
  uint64_t taken_ = 0;  // body bytes so far (the exchange's thread only)
  std::atomic<End> end_{End::kNone};
  mutable std::mutex m_;
  std::condition_variable wake_;
  bool stop_ = false;
  int fd_ = -1;  // a duplicate of the exchange's current socket
  Clock::time_point followedAt_;
  // The current address's connect bound (zero: none), whether addresses
  // are left after it, and whether it was given up.
  std::chrono::milliseconds connectBound_;
  bool moreAddresses_ = false;
  bool addressDropped_ = false;
  // The addresses after the current one, the port, the probes' sockets (one
  // for each address tried beside it so far) and the one that connected
  // first (-1: none).
  std::vector<std::string> raceAddresses_;
  int racePort_ = 0;
  std::vector<int> probes_;
  int raceWinner_ = -1;
  std::thread thread_;
};

}  // namespace korvain::platform
