// HttpExchange: one HTTP(S) exchange, the only HTTP client of the project.
//
// It runs on libcurl, which bounds every line it parses (a status or header
// line past 100 KiB ends the exchange), parses chunk sizes and trailers in
// bounded memory, speaks CONNECT to proxies and checks certificates and host
// names.  Around it this layer keeps the bounds every caller needs:
//   - `deadline`: the whole exchange, name lookup included, ends then,
//     however the server or the name server behave (kDeadline);
//   - `idle` (zero: none): nothing moved either way on the connection for
//     that long, or an address still connecting after it (kIdle);
//   - `maxHead`: the head (status and header lines, and a proxy's CONNECT
//     reply before it) counted line by line as it arrives (kHeadTooLarge);
//   - `maxBody`: the body counted as it arrives, after decoding when
//     `decode` is set, and a length announced past it refused at once
//     (kBodyTooLarge);
//   - `cancel`: asked every few milliseconds, also during the name lookup
//     and while an address connects (kCancelled).
// The exchange runs on the caller's thread from a multi handle of its own
// whose waits last at most kSliceMs, so no libcurl call outlasts the
// deadline or a cancel by more than that.  SIGPIPE is blocked on the
// caller's thread meanwhile (platform/NoSigpipe.h).
//
// Names are looked up here, never by libcurl: NameLookup finds the
// addresses within the deadline and cancel, and libcurl is handed them, so
// no resolver thread of libcurl's outlives a call.  libcurl is first asked
// to run with no address at all (its resolver refuses to start); the name
// it then asks for -- the server's, or a proxy's -- is looked up and the
// exchange starts again.  The addresses of the name connected to are raced
// (platform/AddressRace.h): the next one is tried beside the one still
// connecting every 250 ms, and the first to connect is used.
//
// Proxies: with `systemProxy` libcurl takes the proxy from the environment
// as it always does, and the layer reads the same variables the same way
// (EnvironmentProxy): for a scheme X "x_proxy", else "X_PROXY" (never
// HTTP_PROXY), else all_proxy or ALL_PROXY, a variable set but empty
// counting as unset; no_proxy or NO_PROXY names hosts reached directly.
// Only http:// and https:// proxies are used (another scheme ends the
// exchange as kSetup); an https proxy's certificate is checked against the
// same CA file.  Without it every exchange goes direct, whatever the
// environment says.
//
// A host name outside ASCII is taken in its IDNA ("xn--") form, made by
// libcurl's own libidn2 whatever the host program's locale: that name is
// looked up, sent as Host and checked against the certificate.  A name
// that has no such form ends the exchange as kSetup, and says so.
//
// Certificates and host names are always checked, against `caFile` when
// set (and only it), else the system's trusted roots.  HTTP/1.1 only, one
// exchange per connection ("Connection: close" unless the request names
// another); redirects are not followed (the caller sees the 3xx head); the
// path is sent as given.  Only GET and POST.
//
// The status and the head are libcurl's reading of the answer, never a
// second parse: the final head is the one libcurl takes the body to follow
// (a head whose response code is not 1xx; a proxy's answer to CONNECT and
// interim 1xx heads come before it), its status libcurl's response code,
// its header lines those libcurl kept for it, its length the one libcurl
// took.  A 101 (an upgrade nobody asked for) ends the exchange as
// kMalformed, and an exchange ends as kDone only with a final status of
// 200 or more: a status of 0 never comes with kDone.
//
// A body without a length (neither Content-Length nor chunked) ends where
// the server ends the connection: a cut that looks like an orderly end (a
// plain close, or a TLS connection closed without its close alert, which
// libcurl takes as an end) cannot be told from one, and the exchange ends
// as kDone.  A body with a length or in chunks that is cut ends as kCut.
//
// onHead, onBody and cancel may throw: the exception is caught inside the
// layer wherever it calls them (it never unwinds through libcurl; a head
// that ends without its empty line goes to onHead after libcurl is done, and
// a throw there counts the same), the exchange ends as kThrown,
// and its connection and handles are closed as on every other way out.
//
// The request's header values may be secrets: they are never logged, and
// nothing here logs or throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvain::platform {

class HttpExchange {
 public:
  using Clock = std::chrono::steady_clock;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  static constexpr uint64_t kNoCap = UINT64_MAX;
  // The longest a wait inside the exchange lasts.
  static constexpr int kSliceMs = 10;

  // How an exchange ended.
  enum class End {
    kDone,          // the whole answer arrived (whatever its status)
    kDeadline,      // the deadline passed first
    kIdle,          // nothing moved for `idle` (or the last address did not connect in it)
    kHeadTooLarge,  // the head passed `maxHead`, or a head or trailer line passed libcurl's bound
    kBodyTooLarge,  // the body passed `maxBody`, or said it would
    kCancelled,     // the cancel said so
    kStopped,       // onHead or onBody said so
    kCut,           // the connection ended before the whole answer (a reset, a short body)
    kMalformed,     // the answer broke the protocol (a bad status line, content coding)
    kLookup,        // the name has no address
    kConnect,       // no address took the connection
    kTls,           // the TLS handshake, the certificate or the host-name check failed
    kProxy,         // the proxy gave no tunnel (a refusal, an answer past libcurl's bound)
    kSend,          // the request could not be sent
    kSetup,         // the request could not be made (address, host name, header, CA file, proxy)
    kThrown,        // onHead, onBody or cancel threw (or memory ran out inside a callback)
  };

  struct Head {
    int status = 0;              // libcurl's response code; 0: no head arrived
    std::string reason;          // the status line's text after the code
    Headers headers;             // as libcurl kept them, names as sent
    int64_t contentLength = -1;  // libcurl's; -1: none announced
    // The first value of `name` (compared without case), "" when absent.
    std::string Value(const std::string& name) const;
  };

  struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;             // http(s)://host[:port]/path[?query]
    Headers headers;             // sent as given (no CR or LF in them)
    std::string body;            // POST only
    std::string userAgent;       // empty: no User-Agent line
    std::string caFile;          // empty: the system's trusted roots
    bool systemProxy = false;
    bool decode = false;  // offer content codings and take the body decoded
    Clock::time_point deadline = Clock::now();
    std::chrono::milliseconds idle{0};
    uint64_t maxHead = HeadCap();
    uint64_t maxBody = kNoCap;
    std::function<bool()> cancel;  // true ends the exchange; empty: none
    // The final head (not a proxy's reply, not 1xx, never a 101: that one ends
    // the exchange), before any body; false ends the exchange (kStopped).
    // Empty: go on.
    std::function<bool(const Head&)> onHead;
    // Each piece of body; false ends the exchange (kStopped).  Empty: the
    // body is kept in Result::body.
    std::function<bool(const char* data, size_t length)> onBody;
  };

  struct Result {
    End end = End::kSetup;   // kDone: the whole answer, with a status of 200 or more
    Head head;               // the final head, when one arrived
    std::string body;        // without onBody
    uint64_t bodyBytes = 0;  // body bytes taken (all of them, also with onBody)
    bool connected = false;  // a connection (to the server or the proxy) was made
    bool secured = false;    // ... and its TLS set up (plain http: as connected)
    std::string detail;      // libcurl's own words, for a log (no secrets)
    bool ok() const { return end == End::kDone; }
  };

  // The head cap of every client: setting "HttpHeadMaxBytes" (bytes,
  // default 65536).
  static uint64_t HeadCap();

  static Result Run(const Request& request);

  // The proxy that libcurl takes from the environment for a request of
  // `scheme` ("http" or "https"), as its variable says it; "" for none.
  // no_proxy is libcurl's to apply.
  static std::string EnvironmentProxy(const std::string& scheme);

  // A short English text for `end` ("no whole answer in time", ...).
  static const char* Describe(End end);
};

}  // namespace korvain::platform
