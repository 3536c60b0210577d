/*
 * CVqHttp sends a GET or POST request to a URL and returns the answer body, keeping the last HTTP
 * status and an interface error code for the caller to read afterwards. SendHttpOrHttpsRequest
 * parses the URL, passes it to Exchange through the HTTPS or the plain sender, and sends once more
 * after a short pause when the first answer asks for a new login. Exchange builds three heap
 * handle objects, held in hOpen, hConnect and hRequest, and fills an HttpExchange request from
 * them and from CloudSettings. It runs that request, and VqRelease or Fail then deletes all three
 * handles. Post data is turned into a flat JSON object of strings, and the JSON helpers read
 * values with fallbacks.
 */
#include "cloud/CVqHttp.h"

#include <strings.h>

#include <chrono>
#include <memory>
#include <thread>

#include "cloud/CloudSettings.h"
#include "cloud/ExchangeWatch.h"
#include "cloud/TextCodec.h"
#include "cloud/UrlParts.h"
#include "platform/HttpExchange.h"

namespace {

using korvain::platform::HttpExchange;

// Sent as the User-Agent only when the caller's header text names none.
constexpr const char* kAgent = "WinHTTP Example/1.0";
// Connect, send and receive time-out: nothing may stand still for longer
// (the whole exchange's deadline and the largest answer body kept are
// settings: CloudSettings).
constexpr auto kTimeout = std::chrono::milliseconds(2500);
// Pause before the single retry in SendHttpOrHttpsRequest.
constexpr auto kRetryDelay = std::chrono::milliseconds(120);

#ifdef KORVAIN_CVQHTTP_PLAIN_SENDER
// Also decides whether a plain-HTTP result may count as an answer that can ask for a retry.
constexpr bool kPlainSenderExchanges = true;
#else
constexpr bool kPlainSenderExchanges = false;
#endif

// The three handles of an exchange are objects of these types.
struct Handle {
  // Virtual so that VqReleaseHandle, deleting through Handle*, also destroys the derived members.
  virtual ~Handle() = default;
};
struct SessionHandle : Handle {
  std::string agent;
  std::string caFile;
};
struct ConnectHandle : Handle {
  korvain::cloud::UrlParts where;  // scheme, host and port; the path is the request's
};
struct RequestHandle : Handle {
  HttpExchange::Request request;
};

// Header-name characters: digits, letters and the listed punctuation. c | 0x20 folds upper case
// onto lower case, so 'A' (0x41) is checked as 'a' (0x61).
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
}

// "Name: value" lines separated by CR LF or LF; false for a line that is no
// header (so that no text can start a second request or body).
bool ParseHeaderText(const std::string& text, HttpExchange::Headers& headers) {
  // Blank lines are skipped, and each kept line is appended to headers, so a later bad line
  // returns false with the earlier pairs already added. Only the spaces and tabs before the value
  // are trimmed. A CR inside a line fails the control-character check, because only a final CR is
  // stripped. Example: "X-Id: 7\r\n" adds ("X-Id", "7").
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
      if (!IsTokenChar(static_cast<unsigned char>(line[i]))) return false;
    }
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t'))
      ++valueStart;
    const std::string value = line.substr(valueStart);
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    headers.emplace_back(line.substr(0, colon), value);
  }
  return true;
}

// The path must start with '/' and hold no space, control byte or DEL. Bytes from 0x80 upward
// pass.
bool PathIsSafe(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

void AppendJsonString(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool ParseJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  // failIfExtra makes text left after the first JSON value fail the parse.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// Lookup and connect ends share one code, as do the overall deadline and the idle time-out.
HttpInterfaceError ToInterfaceError(HttpExchange::End end) {
  switch (end) {
    case HttpExchange::End::kDone:
      return HTTP_ERROR_NONE;
    case HttpExchange::End::kSetup:
      return HTTP_ERROR_OPEN;
    case HttpExchange::End::kLookup:
    case HttpExchange::End::kConnect:
      return HTTP_ERROR_CONNECT;
    case HttpExchange::End::kDeadline:
    case HttpExchange::End::kIdle:
      return HTTP_ERROR_TIMEOUT;
    default:
      // TLS and certificates, a cut or broken answer, a cap.
      return HTTP_ERROR_TRANSFER;
  }
}

}  // namespace

// Starts with no handles and a JSON content-type header text.
CVqHttp::CVqHttp()
    : hOpen(nullptr),
      hConnect(nullptr),
      hRequest(nullptr),
      respCode(0),
      errorCode(HTTP_ERROR_NONE),
      postHeader("Content-Type: application/json") {}

// Handles are never shared: the copy starts with none, so each object deletes only its own.
CVqHttp::CVqHttp(const CVqHttp& other)
    : hOpen(nullptr),
      hConnect(nullptr),
      hRequest(nullptr),
      respCode(other.respCode),
      errorCode(other.errorCode),
      postHeader(other.postHeader),
      postData(other.postData) {}

// Releases this object's own handles and takes none from other.
CVqHttp& CVqHttp::operator=(const CVqHttp& other) {
  if (this != &other) {
    VqRelease();
    respCode = other.respCode;
    errorCode = other.errorCode;
    postHeader = other.postHeader;
    postData = other.postData;
  }
  return *this;
}

CVqHttp::~CVqHttp() { VqRelease(); }

// At most two sends, because a retry needs attempt == 0. The URL is parsed again on each attempt.
// Any exception releases the handles and reports a transfer error with an empty result.
const std::string CVqHttp::SendHttpOrHttpsRequest(const std::string& url, HttpRequest kind,
                                                  std::string header, std::string body) {
  try {
    errorCode = HTTP_ERROR_NONE;
    // Each request has the status of its own answer: none until one comes.
    respCode = 0;
    if (url.empty()) {
      errorCode = HTTP_ERROR_EMPTY_URL;
      return std::string();
    }
    for (int attempt = 0;; ++attempt) {
      std::string host, path;
      unsigned short port = 0;
      const bool https = VqParseURLWeb(url, host, path, port);
      if (host.empty()) {
        errorCode = HTTP_ERROR_OPEN;
        return std::string();
      }
      std::string text = https ? SendHttpsRequest(host, path, port, kind, header, body)
                               : SendHttpRequest(host, path, port, kind, header, body);
      // Only an answer of this exchange can ask for the one retry.
      const bool answered = errorCode == HTTP_ERROR_NONE && (https || kPlainSenderExchanges);
      bool retry = false;
      // Example: a first answer of 200 with the body {"status":401} waits 120 ms, clears both
      // codes and sends again. The second answer is returned whatever it holds.
      if (answered && attempt == 0) {
        if (respCode == 401) {
          retry = true;
        } else if (respCode == 200) {
          Json::Value root;
          retry = ParseJson(text, root) && GetJsonIntegerValue(root, "status", 0) == 401;
        }
      }
      if (!retry) return text;
      std::this_thread::sleep_for(kRetryDelay);
      errorCode = HTTP_ERROR_NONE;
      respCode = 0;
    }
  } catch (...) {
    VqRelease();
    errorCode = HTTP_ERROR_TRANSFER;
    return std::string();
  }
}

const std::string CVqHttp::SendHttpsRequest(const std::string& host, const std::string& path,
                                            unsigned short port, HttpRequest kind,
                                            std::string header, std::string body) {
  return Exchange(true, host, path, port, kind, header, body);
}

const std::string CVqHttp::SendHttpRequest(const std::string& host, const std::string& path,
                                           unsigned short port, HttpRequest kind,
                                           std::string header, std::string body) {
#ifdef KORVAIN_CVQHTTP_PLAIN_SENDER
  return Exchange(false, host, path, port, kind, header, body);
#else
  // The cloud library never sends over plain HTTP.
  (void)host, (void)path, (void)port, (void)kind, (void)header, (void)body;
  return std::string();
#endif
}

// Records the error before releasing, so GetErrorCode reports it. respCode keeps whatever Exchange
// set.
const std::string CVqHttp::Fail(HttpInterfaceError error) {
  errorCode = error;
  VqRelease();
  return std::string();
}

const std::string CVqHttp::Exchange(bool tls, const std::string& host, const std::string& path,
                                    unsigned short port, HttpRequest kind,
                                    const std::string& header, const std::string& body) {
  // Frees handles left over from an earlier call before new ones are stored.
  VqRelease();
  // 1. The session: agent text and trusted roots.
  auto* session = new SessionHandle;
  hOpen = session;
  session->agent = kAgent;
  session->caFile = korvain::cloud::CloudSettings::CaFile();

  // 2. The server.
  auto* connect = new ConnectHandle;
  hConnect = connect;
  connect->where.scheme = tls ? "https" : "http";
  connect->where.host = host;
  connect->where.port = port;
  // Checked after both handles exist, so Fail releases them too.
  if (host.empty() || port == 0) return Fail(HTTP_ERROR_CONNECT);

  // 3. The request.
  auto* request = new RequestHandle;
  hRequest = request;
  HttpExchange::Request& req = request->request;
  req.method = kind == HTTP_REQUEST_GET ? "GET" : "POST";
  connect->where.path = path;
  req.url = connect->where.Text();
  // A bad path gives an open error, as does header text that ParseHeaderText rejects.
  if (!PathIsSafe(path) || !ParseHeaderText(header, req.headers)) return Fail(HTTP_ERROR_OPEN);
  bool namesAgent = false;
  for (const auto& h : req.headers)
    namesAgent = namesAgent || ::strcasecmp(h.first.c_str(), "User-Agent") == 0;
  if (!namesAgent) req.userAgent = session->agent;
  // A GET never carries the body, even when one is passed.
  if (kind != HTTP_REQUEST_GET) req.body = body;
  req.caFile = session->caFile;
  req.decode = true;
  // The whole-exchange deadline comes from the settings. kTimeout bounds only each standstill.
  req.deadline = HttpExchange::Clock::now() +
                 std::chrono::milliseconds(korvain::cloud::CloudSettings::RequestDeadlineMs());
  req.idle = kTimeout;
  req.maxBody = korvain::cloud::CloudSettings::RequestMaxBytes();

  // 5-8. Send, receive the status and the body (each piece up to its first
  // NUL byte, within the cap).
  std::string text;
  // Each body piece is kept only up to its first NUL. Later pieces are still appended, so the text
  // after a NUL in one piece is lost while the text of later pieces is kept.
  req.onBody = [&text](const char* data, size_t length) {
    size_t used = 0;
    while (used < length && data[used] != '\0') ++used;
    text.append(data, used);
    return true;
  };
  // The result goes to ExchangeWatch for every exchange, failed ones included.
  const HttpExchange::Result result = HttpExchange::Run(req);
  korvain::cloud::ExchangeWatch::Tell(req, result);
  // The status libcurl read for this exchange's final head (0: none came).
  respCode = static_cast<uint32_t>(result.head.status);
  // An exchange that ended early failed, even when the server's close ended
  // a body without a length.
  if (!result.ok()) return Fail(ToInterfaceError(result.end));
  // 9. Close every handle.
  VqRelease();
  return text;
}

// Returns true only for a valid https URL. An invalid URL clears all three outputs. After an
// exception the outputs are not reset.
bool CVqHttp::VqParseURLWeb(std::string url, std::string& host, std::string& path,
                            unsigned short& port) {
  try {
    const korvain::cloud::UrlParts parts = korvain::cloud::UrlParts::Parse(url);
    if (!parts.valid) {
      host.clear();
      path.clear();
      port = 0;
      return false;
    }
    host = parts.host;
    path = parts.path;
    port = parts.port;
    return parts.https();
  } catch (...) {
    return false;
  }
}

// Exceptions are swallowed, so a failed insert leaves postData as it was.
void CVqHttp::InsertPostData(std::string key, std::string value) {
  try {
    postData.emplace(std::move(key), std::move(value));
  } catch (...) {
  }
}

// Every value is written as a JSON string, in postData's iteration order. An empty postData gives
// "{}".
const std::string CVqHttp::GetPostData() {
  try {
    std::string out = "{";
    bool first = true;
    for (const auto& field : postData) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(out, field.first);
      out += ':';
      AppendJsonString(out, field.second);
    }
    out += '}';
    return out;
  } catch (...) {
    return std::string();
  }
}

void CVqHttp::SetPostHeader(const std::string& header) {
  try {
    postHeader = header;
  } catch (...) {
  }
}

const std::string CVqHttp::GetPostHeader() {
  try {
    return postHeader;
  } catch (...) {
    return std::string();
  }
}

unsigned long CVqHttp::GetRespCode() { return respCode; }

HttpInterfaceError CVqHttp::GetErrorCode() { return errorCode; }

std::wstring CVqHttp::CharToWchar(const char* text, unsigned int codePage) {
  try {
    return korvain::cloud::CharToWide(text, codePage);
  } catch (...) {
    return std::wstring();
  }
}

// Only JSON integers that fit an int are returned. 401.0, "401" and an unsigned value above
// INT_MAX all give fallback.
int CVqHttp::GetJsonIntegerValue(const Json::Value& object, const std::string& key, int fallback) {
  try {
    if (!object.isObject() || !object.isMember(key)) return fallback;
    const Json::Value& value = object[key];
    const bool integral = value.type() == Json::intValue || value.type() == Json::uintValue;
    return integral && value.isInt() ? value.asInt() : fallback;
  } catch (...) {
    return fallback;
  }
}

// A missing key, a non-object or a non-string value gives fallback.
std::string CVqHttp::GetJsonStringValue(const Json::Value& object, const std::string& key,
                                        std::string fallback) {
  try {
    if (object.isObject() && object.isMember(key) && object[key].isString())
      return object[key].asString();
    return fallback;
  } catch (...) {
    return fallback;
  }
}

// True when errorKey is missing, not a string or empty.
bool CVqHttp::ShowHttpRequestError(const Json::Value& object) {
  return GetJsonStringValue(object, "errorKey", std::string()).empty();
}

// Release order is request, connect, then session.
void CVqHttp::VqRelease() {
  VqReleaseHandle(hRequest);
  VqReleaseHandle(hConnect);
  VqReleaseHandle(hOpen);
}

// Only objects of Handle-derived types may be stored in the handles. Nulling the pointer makes a
// repeated release do nothing.
void CVqHttp::VqReleaseHandle(void*& handle) {
  if (!handle) return;
  delete static_cast<Handle*>(handle);
  handle = nullptr;
}
