#include "platform/HttpExchange.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <locale.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/AddressRace.h"
#include "platform/NameLookup.h"
#include "platform/NoSigpipe.h"
#include "platform/Settings.h"

namespace korvain::platform {

namespace {

using End = HttpExchange::End;
using Clock = HttpExchange::Clock;

constexpr const char* kHeadCapSetting = "HttpHeadMaxBytes";
constexpr int kHeadCapDefault = 64 * 1024;
// libcurl's own time-outs lie this far behind the deadline: a backstop only.
constexpr auto kBackstop = std::chrono::seconds(1);
// Bodies are read in pieces of up to this size.
constexpr long kBufferBytes = 128 * 1024;
// Starts of one exchange (name lookups and address switches) at most.
constexpr int kMaxAttempts = 64;
constexpr long kDefaultHttpProxyPort = 1080;
constexpr long kDefaultHttpsProxyPort = 443;

void InitOnce() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

bool Append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool HasControl(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// A scoped switch of the calling thread's character type to UTF-8:
// libcurl's IDNA conversion reads a host name in the thread's locale, which
// a host program may have left at "C".
class Utf8Locale {
 public:
  Utf8Locale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      own_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (own_) break;
    }
    if (own_) previous_ = ::uselocale(own_);
  }
  ~Utf8Locale() {
    if (!own_) return;
    ::uselocale(previous_);
    ::freelocale(own_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t own_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// An address as libcurl reads it.
struct Where {
  std::string scheme;  // lower case
  std::string host;    // ASCII (a name outside ASCII in its IDNA form); IPv6 without brackets
  long port = 0;       // 0: none given
  std::string url;     // the address with that host, as libcurl is to be given it
};

enum class Split { kOk, kBad, kNoAscii };

// Reads `text`: its host is taken in its ASCII form, the one libcurl asks
// for and sends (a name outside ASCII becomes its IDNA "xn--" form, which
// libcurl makes with libidn2).
Split SplitUrl(const std::string& text, Where& where) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return Split::kBad;
  char* part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return Split::kBad;
  where.scheme = Lower(part);
  curl_free(part);
  part = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return Split::kBad;
  const std::string given = part;
  curl_free(part);
  part = nullptr;
  where.url = text;
  if (IsAscii(given)) {
    where.host = given;
  } else {
    const Utf8Locale utf8;
    if (curl_url_get(url.get(), CURLUPART_HOST, &part, CURLU_PUNYCODE) != CURLUE_OK || !part) {
      curl_free(part);
      return Split::kNoAscii;
    }
    where.host = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &part, CURLU_PUNYCODE) != CURLUE_OK || !part) {
      curl_free(part);
      return Split::kNoAscii;
    }
    where.url = part;
    curl_free(part);
    part = nullptr;
    if (!IsAscii(where.host)) return Split::kNoAscii;
  }
  std::string& host = where.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  where.port = 0;
  if (curl_url_get(url.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK) {
    where.port = std::strtol(part, nullptr, 10);
    curl_free(part);
    if (where.port <= 0 || where.port > 65535) return Split::kBad;
  }
  return host.empty() ? Split::kBad : Split::kOk;
}

// A variable as libcurl's curl_getenv reads it: an empty value is no value.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A name libcurl connects to: the server, or a proxy.
struct Target {
  std::string host;
  long port = 0;
  bool known = false;  // numeric, or looked up (race set)
  std::unique_ptr<AddressRace> race;
  bool numeric() const { return NameLookup::IsNumeric(host); }
};

// What the callbacks share with the exchange.
struct State {
  const HttpExchange::Request& request;
  HttpExchange::Result& result;
  CURL* easy = nullptr;
  End end = End::kDone;  // kDone: not ended on this side
  bool ended = false;
  bool tunnel = false;      // the first head is a proxy's answer to CONNECT
  bool tunnelDone = false;  // ... and it opened the tunnel
  bool headDone = false;    // the final head came
  bool headStart = true;    // the next header line starts a head (its status line)
  std::string statusLine;   // the status line of the head being read
  std::string detail;       // the layer's own words for how it ended, before libcurl's
  uint64_t headBytes = 0;
  bool allowResolver = false;
  int fd = -1;  // the connection's socket, -1 when none
  Clock::time_point fdSince;

  State(const HttpExchange::Request& r, HttpExchange::Result& out) : request(r), result(out) {}
  size_t Stop(End why) {
    if (!ended) {
      ended = true;
      end = why;
    }
    return 0;
  }
  // The caller's cancel; one that throws ends the exchange (kThrown).
  bool CancelAsked() {
    if (!request.cancel) return false;
    try {
      return request.cancel();
    } catch (...) {
      Stop(End::kThrown);
      return true;
    }
  }
};

// What libcurl's callbacks run goes through here: nothing thrown may unwind
// through libcurl's frames (it would leave the transfer, its connection and
// the multi handle open).  A throw ends the exchange (kThrown) and gives
// libcurl `failed`, its value for "abort".
template <class Body, class Value>
Value Guarded(State& s, Value failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    s.Stop(End::kThrown);
    return failed;
  }
}

// The text after the code of a status line ("HTTP/1.1 404 Not Found").
std::string ReasonOf(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t at = 0;
  const auto skip = [&](bool blanks) {
    while (at < line.size() && ((line[at] == ' ' || line[at] == '\t') == blanks)) ++at;
  };
  skip(true);   // leading blanks
  skip(false);  // the version
  skip(true);
  skip(false);  // the code
  skip(true);
  return line.substr(at);
}

// The final head as libcurl read it: its response code, the header lines
// it kept for that head (not those of a 1xx head, a proxy's answer or the
// trailers) and the length it took from them.  Handed to onHead; false
// when the exchange ends here.
bool FinishHead(State& s) {
  s.headDone = true;
  HttpExchange::Head head;
  long code = 0;
  curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &code);
  head.status = static_cast<int>(code);
  head.reason = ReasonOf(s.statusLine);
  curl_header* previous = nullptr;
  while (curl_header* h = curl_easy_nextheader(s.easy, CURLH_HEADER, -1, previous)) {
    head.headers.emplace_back(h->name ? h->name : "", h->value ? h->value : "");
    previous = h;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    head.contentLength = length;
  s.result.head = std::move(head);
  // An upgrade this layer never asks for (libcurl then takes what follows
  // as a body), or no status at all, is no answer.
  if (s.result.head.status < 200) {
    s.detail = s.result.head.status == 101 ? "the server switched protocols unasked (101)"
                                           : "the answer has no final status";
    s.Stop(End::kMalformed);
    return false;
  }
  if (s.request.onHead && !s.request.onHead(s.result.head)) {
    s.Stop(End::kStopped);
    return false;
  }
  if (s.result.head.contentLength >= 0 &&
      static_cast<uint64_t>(s.result.head.contentLength) > s.request.maxBody) {
    s.Stop(End::kBodyTooLarge);
    return false;
  }
  return true;
}

// libcurl (7.88) ends a head at a line whose first byte is CR or LF: the
// empty line, and also one such as "\r\r\n".
bool EndsHead(const char* data, size_t length) {
  return length == 0 || data[0] == '\r' || data[0] == '\n';
}

// Every line of every head as libcurl hands it over (a proxy's answer to
// CONNECT, 1xx heads, the final head, trailers): counted against the cap.
// Where a head starts and ends, and which is final, is libcurl's reading:
// its response code is 0 during the proxy's answer and 1xx for an interim
// head; what comes after a head of any other code is the body.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  State& s = *static_cast<State*>(user);
  return Guarded(s, size_t{0}, [&]() -> size_t {
    const size_t length = size * count;
    if (s.ended) return 0;
    s.headBytes += length;
    if (s.headBytes > s.request.maxHead) return s.Stop(End::kHeadTooLarge);
    if (s.headDone) return length;  // trailers
    if (!EndsHead(data, length)) {
      if (s.headStart) s.statusLine.assign(data, length);
      s.headStart = false;
      return length;
    }
    s.headStart = true;
    long code = 0;
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) {
      // The proxy's answer: the server's follows once the tunnel stands.
      long connectCode = 0;
      curl_easy_getinfo(s.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
      if (connectCode >= 200 && connectCode < 300) s.tunnelDone = true;
      return length;
    }
    if (code < 200 && code != 101) return length;  // 1xx: the answer follows
    return FinishHead(s) ? length : 0;
  });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  State& s = *static_cast<State*>(user);
  return Guarded(s, size_t{0}, [&]() -> size_t {
    const size_t length = size * count;
    if (s.ended) return 0;
    // libcurl takes the body to begin here: whatever head it read last is
    // the final one.
    if (!s.headDone && !FinishHead(s)) return 0;
    if (length > s.request.maxBody - s.result.bodyBytes) return s.Stop(End::kBodyTooLarge);
    s.result.bodyBytes += length;
    if (s.request.onBody) {
      if (!s.request.onBody(data, length)) return s.Stop(End::kStopped);
    } else {
      s.result.body.append(data, length);
    }
    return length;
  });
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  State& s = *static_cast<State*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  s.fd = fd;
  s.fdSince = Clock::now();
  return fd;
}

int OnCloseSocket(void* user, curl_socket_t fd) {
  State& s = *static_cast<State*>(user);
  if (s.fd == fd) s.fd = -1;
  return ::close(fd);
}

// libcurl looks no name up itself: only a numeric one, when allowed (it
// reads those without a resolver).
int OnResolverStart(void*, void*, void* user) {
  return static_cast<State*>(user)->allowResolver ? 0 : 1;
}

End EndOf(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_OK:
      return End::kDone;
    case CURLE_OPERATION_TIMEDOUT:
      return End::kDeadline;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return End::kLookup;
    case CURLE_COULDNT_CONNECT:
      return End::kConnect;
    case CURLE_PROXY:
      return End::kProxy;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      return End::kTls;
    case CURLE_SEND_ERROR:
      return End::kSend;
    case CURLE_FILESIZE_EXCEEDED:
      return End::kBodyTooLarge;
    case CURLE_OUT_OF_MEMORY:
      // A line past libcurl's bound (a status or header line, a trailer
      // line) ends here.
      return End::kHeadTooLarge;
    case CURLE_RECV_ERROR:
      return std::strstr(detail, "Out of memory") ? End::kHeadTooLarge : End::kCut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return End::kCut;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return End::kMalformed;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      return End::kSetup;
    default:
      return End::kCut;
  }
}

// The connection's state: true when the exchange is to end (`s` says why),
// or to start again at the race's new address (`restart`).
bool CheckConnection(State& s, Target* target, bool& restart) {
  if (s.fd < 0) return false;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(s.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  const std::chrono::milliseconds idle = s.request.idle;
  if (info.tcpi_state == TCP_SYN_SENT) {
    const Clock::duration connecting = Clock::now() - s.fdSince;
    if (target && target->race) {
      switch (target->race->Tick(connecting)) {
        case AddressRace::Step::kWait:
          return false;
        case AddressRace::Step::kSwitch:
          restart = true;
          return true;
        case AddressRace::Step::kGiveUp:
          s.Stop(End::kIdle);
          return true;
      }
    }
    if (idle.count() > 0 && connecting >= idle) {
      s.Stop(End::kIdle);
      return true;
    }
    return false;
  }
  if (target && target->race) target->race->Connected();
  if (idle.count() <= 0 || info.tcpi_state != TCP_ESTABLISHED) return false;
  // Time since bytes last moved either way.
  const uint32_t quiet = std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent);
  if (std::chrono::milliseconds(quiet) < idle) return false;
  s.Stop(End::kIdle);
  return true;
}

bool EndedOnOurSide(State& s) {
  if (s.ended) return true;
  if (s.CancelAsked()) {
    s.Stop(End::kCancelled);
    return true;
  }
  if (Clock::now() >= s.request.deadline) {
    s.Stop(End::kDeadline);
    return true;
  }
  return false;
}

// Looks `target` up; false (and `s` ended) when it has no address in time.
bool LookUp(State& s, Target& target) {
  NameLookup::Cancel cancel;
  if (s.request.cancel) cancel = [&s] { return s.CancelAsked(); };
  const NameLookup::Result found = NameLookup::Find(target.host, s.request.deadline, cancel);
  switch (found.outcome) {
    case NameLookup::Outcome::kFound:
      target.race = std::make_unique<AddressRace>(found.addresses, static_cast<int>(target.port),
                                                  s.request.deadline, s.request.idle);
      target.known = true;
      return true;
    case NameLookup::Outcome::kDeadline:
      s.Stop(End::kDeadline);
      return false;
    case NameLookup::Outcome::kCancelled:
      s.Stop(End::kCancelled);
      return false;
    case NameLookup::Outcome::kNotFound:
      break;
  }
  s.Stop(End::kLookup);
  return false;
}

// The options that stay the same over every start of the exchange; false
// when one cannot be set.
bool SetUp(CURL* easy, State& s, const std::string& url, List& headers, char* errors) {
  const HttpExchange::Request& r = s.request;
  const bool post = r.method == "POST";
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_ERRORBUFFER, errors);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_BUFFERSIZE, kBufferBytes);
  if (post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  bool hasType = false, hasConnection = false;
  for (const auto& header : r.headers) {
    hasType = hasType || Lower(header.first) == "content-type";
    hasConnection = hasConnection || Lower(header.first) == "connection";
    ok = ok && Append(headers, header.first + ": " + header.second);
  }
  // No form type for a POST that names none, and no "Expect: 100-continue".
  if (post && !hasType) ok = ok && Append(headers, "Content-Type:");
  if (post) ok = ok && Append(headers, "Expect:");
  // A connection serves one exchange: the server may close it (and send the
  // end of its answer at once) as soon as it has answered.
  if (!hasConnection) ok = ok && Append(headers, "Connection: close");
  set(CURLOPT_HTTPHEADER, headers.get());
  if (!r.userAgent.empty()) set(CURLOPT_USERAGENT, r.userAgent.c_str());
  if (r.decode) set(CURLOPT_ACCEPT_ENCODING, "");
  // Certificates and host names, always, also a proxy's.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!r.caFile.empty()) {
    set(CURLOPT_CAINFO, r.caFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, r.caFile.c_str());
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  }
  if (!r.systemProxy) set(CURLOPT_PROXY, "");
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, &s);
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, &s);
  set(CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, &s);
  set(CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  set(CURLOPT_CLOSESOCKETDATA, &s);
  set(CURLOPT_RESOLVER_START_FUNCTION, OnResolverStart);
  set(CURLOPT_RESOLVER_START_DATA, &s);
  return ok;
}

// The CURLOPT_RESOLVE line that hands libcurl the address to connect to.
std::string ResolveLine(const Target& target) {
  std::string address = target.race->current();
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  return target.host + ":" + std::to_string(target.port) + ":" + address;
}

}  // namespace

uint64_t HttpExchange::HeadCap() {
  const int cap = Settings::GetInt(kHeadCapSetting, kHeadCapDefault);
  return static_cast<uint64_t>(cap > 0 ? cap : kHeadCapDefault);
}

std::string HttpExchange::Head::Value(const std::string& name) const {
  for (const auto& header : headers) {
    if (::strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
  }
  return std::string();
}

const char* HttpExchange::Describe(End end) {
  switch (end) {
    case End::kDone:
      return "whole answer";
    case End::kDeadline:
      return "no whole answer in time";
    case End::kIdle:
      return "nothing moved in time";
    case End::kHeadTooLarge:
      return "answer head or trailer too long";
    case End::kBodyTooLarge:
      return "answer too long";
    case End::kCancelled:
      return "cancelled";
    case End::kStopped:
      return "stopped";
    case End::kCut:
      return "connection ended before the whole answer";
    case End::kMalformed:
      return "answer broke the protocol";
    case End::kLookup:
      return "name not found";
    case End::kConnect:
      return "no connection";
    case End::kTls:
      return "TLS or certificate check failed";
    case End::kProxy:
      return "the proxy gave no tunnel";
    case End::kSend:
      return "request could not be sent";
    case End::kSetup:
      return "request could not be made";
    case End::kThrown:
      return "the exchange's own handler failed";
  }
  return "unknown";
}

std::string HttpExchange::EnvironmentProxy(const std::string& scheme) {
  // libcurl reads "<scheme>_proxy" in lower case, then in upper case (but
  // never HTTP_PROXY: a CGI program's environment carries a client's
  // "Proxy:" header under that name), then all_proxy and ALL_PROXY; a
  // variable that is set but empty counts as unset.
  const std::string lower = Lower(scheme) + "_proxy";
  const char* text = Variable(lower.c_str());
  if (!text && lower != "http_proxy") {
    std::string upper = lower;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    text = Variable(upper.c_str());
  }
  if (!text) text = Variable("all_proxy");
  if (!text) text = Variable("ALL_PROXY");
  return text ? text : "";
}

namespace {

// The multi handle of one start of the exchange, with the easy handle in
// it: every way out takes the easy handle out (which closes its
// connection), drops the address list handed to it and closes the multi
// handle.
class Transfer {
 public:
  explicit Transfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    added_ = multi_ && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~Transfer() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  bool ok() const { return added_; }
  CURLM* multi() const { return multi_; }

 private:
  CURL* const easy_;
  CURLM* const multi_;
  bool added_ = false;
};

}  // namespace

HttpExchange::Result HttpExchange::Run(const Request& request) {
  Result result;
  try {
    // A peer gone mid-exchange must not end the host process: OpenSSL
    // writes with write() (and a close alert when the handle goes).
    const NoSigpipeHere noSigpipe;
    InitOnce();
    State s(request, result);

    Where url;
    const Split split = SplitUrl(request.url, url);
    if (split == Split::kNoAscii) {
      result.detail = "the host name has no ASCII (IDNA) form";
      return result;
    }
    if (split != Split::kOk || (url.scheme != "http" && url.scheme != "https") ||
        (request.method != "GET" && request.method != "POST")) {
      result.detail = "address or method refused";
      return result;
    }
    const bool https = url.scheme == "https";
    Target server;
    server.host = url.host;
    server.port = url.port ? url.port : (https ? 443 : 80);
    for (const auto& header : request.headers) {
      if (header.first.empty() || header.first.find(':') != std::string::npos ||
          HasControl(header.first) || HasControl(header.second)) {
        result.detail = "header refused";
        return result;
      }
    }
    if (https && !request.caFile.empty()) {
      const int fd = ::open(request.caFile.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        result.detail = "CA file cannot be read";
        return result;
      }
      ::close(fd);
    }

    // What the handle points at outlives it.
    List headers;
    char errors[CURL_ERROR_SIZE] = {};
    Easy easy(curl_easy_init());
    s.easy = easy.get();
    if (!easy || !SetUp(easy.get(), s, url.url, headers, errors)) {
      result.detail = "libcurl could not be set up";
      return result;
    }

    // The proxy is known once libcurl has asked for a name: direct
    // exchanges know it from the start.
    Target proxy;
    bool proxyKnown = !request.systemProxy;
    bool viaProxy = false;
    server.known = server.numeric();
    proxy.known = false;
    CURLcode code = CURLE_OK;
    for (int attempt = 0;; ++attempt) {
      if (attempt >= kMaxAttempts) {
        s.Stop(End::kConnect);
        break;
      }
      if (EndedOnOurSide(s)) break;
      Target* target = proxyKnown ? (viaProxy ? &proxy : &server) : nullptr;
      if (target && !target->known && !LookUp(s, *target)) break;
      s.allowResolver = target && target->numeric();
      s.tunnel = viaProxy && https;
      s.tunnelDone = false;
      s.headDone = false;
      s.headStart = true;
      s.statusLine.clear();
      s.headBytes = 0;

      List resolve;
      for (const Target* t : {&server, &proxy}) {
        if (t->race && !Append(resolve, ResolveLine(*t))) s.Stop(End::kSetup);
      }
      if (s.ended) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          request.deadline - Clock::now() + kBackstop);
      curl_easy_setopt(easy.get(), CURLOPT_RESOLVE, resolve.get());
      curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
      errors[0] = '\0';

      bool restart = false;
      bool finished = false;
      long connectCode = 0;
      {
        const Transfer transfer(easy.get());
        if (!transfer.ok()) {
          s.Stop(End::kSetup);
          break;
        }
        for (;;) {
          int running = 0;
          if (curl_multi_perform(transfer.multi(), &running) != CURLM_OK) {
            s.Stop(End::kSetup);
            break;
          }
          if (!running || EndedOnOurSide(s) || CheckConnection(s, target, restart)) break;
          const auto toDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(
              request.deadline - Clock::now());
          const int wait = static_cast<int>(std::clamp<long long>(toDeadline.count(), 1, kSliceMs));
          curl_multi_poll(transfer.multi(), nullptr, 0, wait, nullptr);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(transfer.multi(), &queued)) {
          if (message->msg == CURLMSG_DONE) {
            code = message->data.result;
            finished = true;
          }
        }
        curl_off_t connectUs = 0, secureUs = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connectUs);
        curl_easy_getinfo(easy.get(), CURLINFO_APPCONNECT_TIME_T, &secureUs);
        curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
        result.connected = connectUs > 0;
        result.secured = result.connected && (!https || secureUs > 0);
      }
      // The layer's own words (an unasked upgrade) before libcurl's.
      result.detail = s.detail.empty() ? std::string(errors) : s.detail;

      if (s.ended) break;
      if (restart) continue;
      if (!finished) {
        s.Stop(End::kSetup);
        break;
      }
      if (code == CURLE_COULDNT_RESOLVE_HOST && !proxyKnown) {
        proxyKnown = true;
        continue;
      }
      if (code == CURLE_COULDNT_RESOLVE_PROXY && !proxyKnown) {
        // libcurl goes through a proxy: the one its variable names.
        std::string proxyText = EnvironmentProxy(url.scheme);
        if (proxyText.find("://") == std::string::npos) proxyText = "http://" + proxyText;
        Where where;
        const Split proxySplit = SplitUrl(proxyText, where);
        if (proxySplit != Split::kOk || (where.scheme != "http" && where.scheme != "https")) {
          result.detail = proxySplit == Split::kNoAscii
                              ? "the proxy's host name has no ASCII (IDNA) form"
                              : "proxy setting refused (an http:// or https:// proxy is needed)";
          s.Stop(End::kSetup);
          break;
        }
        proxy.host = where.host;
        proxy.port =
            where.port ? where.port
                       : (where.scheme == "https" ? kDefaultHttpsProxyPort : kDefaultHttpProxyPort);
        proxy.known = proxy.numeric();
        proxyKnown = true;
        viaProxy = true;
        continue;
      }
      // The proxy's answer to CONNECT did not open the tunnel: a refusal, or
      // an answer libcurl would not read (past its bound of 16 KiB).
      if (s.tunnel && !s.tunnelDone &&
          ((connectCode != 0 && (connectCode < 200 || connectCode >= 300)) ||
           code == CURLE_RECV_ERROR || code == CURLE_OUT_OF_MEMORY ||
           code == CURLE_WEIRD_SERVER_REPLY)) {
        s.Stop(End::kProxy);
        break;
      }
      // The address under way could not be reached: the next one.
      if (code == CURLE_COULDNT_CONNECT && !result.connected && target && target->race &&
          target->race->Failed())
        continue;
      // A whole answer whose head libcurl ended where this layer saw none
      // (no body came): its last head is the final one.  onHead runs here
      // outside libcurl's callbacks, but is guarded as there: a throw is
      // kThrown.
      if (code == CURLE_OK && !s.headDone && !Guarded(s, false, [&s] { return FinishHead(s); })) {
        if (!s.detail.empty()) result.detail = s.detail;
        break;
      }
      s.Stop(EndOf(code, errors));
      break;
    }
    // Whole means a final status: never none, never 1xx.
    if (s.end == End::kDone && result.head.status < 200) s.end = End::kMalformed;
    result.end = s.end;
  } catch (...) {
    result.end = End::kSetup;
  }
  return result;
}

}  // namespace korvain::platform
