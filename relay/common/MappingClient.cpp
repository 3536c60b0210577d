#include "relay/common/MappingClient.h"

#include <arpa/inet.h>

#include <chrono>

#include "platform/HttpExchange.h"
#include "platform/Settings.h"
#include "relay/common/MD5.h"

namespace korvain::relay {

namespace {
// Base address (scheme, host, port) of the mapping service.
constexpr const char* kUrlSetting = "MappingServiceUrl";
constexpr const char* kUrlDefault = "https://mapping.korvain.example";
constexpr const char* kCaFileSetting = "MappingCaFile";
// Unset, the CA file of every other HTTPS client of the program checks it too.
constexpr const char* kProgramCaFileSetting = "CloudCaFile";
// Every exchange ends this long after it started, however slowly the
// service sends, and its body (after decompression) is read up to a cap.
constexpr const char* kDeadlineSetting = "MappingDeadlineMs";
constexpr int kDeadlineDefaultMs = 60000;
constexpr const char* kMaxBodySetting = "MappingMaxBytes";
constexpr int kMaxBodyDefault = 64 * 1024;
// The filled-in authorization text lives in a buffer of this size.
constexpr size_t kAuthTextBuffer = 128;
// The session records' authorization patterns (secrets).
constexpr const char* kRecordStartAuthSetting = "MappingRecordStartAuth";
constexpr const char* kRecordStartAuthDefault = "korvain-record:event=start&sn=%s";
constexpr const char* kRecordEndAuthSetting = "MappingRecordEndAuth";
constexpr const char* kRecordEndAuthDefault = "korvain-record:event=end&sn=%s";

// The host of "http://HOST[:PORT][/...]" is a 127.0.0.0/8 address or
// "localhost".
bool LoopbackHttp(const std::string& base) {
  const std::string scheme = "http://";
  if (base.compare(0, scheme.size(), scheme) != 0) return false;
  const size_t start = scheme.size();
  const size_t end = base.find_first_of(":/", start);
  const std::string host = base.substr(start, end == std::string::npos ? end : end - start);
  if (host == "localhost") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

int PositiveSetting(const char* name, int fallback) {
  const int value = platform::Settings::GetInt(name, fallback);
  return value > 0 ? value : fallback;
}

using platform::HttpExchange;

// Sends `request` to the mapping service within the exchange's deadline and
// caps.  `stepMs`, when not zero, bounds each spell in which nothing moves
// (and each address's connect); zero leaves every wait to the deadline.
MappingAnswer Exchange(HttpExchange::Request& request, const std::string& path, int stepMs,
                       const MappingCancel& cancelled = nullptr) {
  const auto started = HttpExchange::Clock::now();
  MappingAnswer answer;
  std::string base = platform::Settings::Get(kUrlSetting, kUrlDefault);
  const bool https = base.rfind("https://", 0) == 0;
  if (!https && !LoopbackHttp(base)) {
    answer.error = "plain http only to this PC; use https";
    return answer;
  }
  if (cancelled && cancelled()) {
    answer.error = "cancelled";
    return answer;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  request.url = base + path;
  request.caFile =
      platform::Settings::Get(kCaFileSetting, platform::Settings::Get(kProgramCaFileSetting));
  // The body is taken as it arrives, after decompression, and the exchange
  // ends as soon as it passes the cap: a small compressed answer that
  // inflates to gigabytes costs no more than the cap.
  request.decode = true;
  request.deadline =
      started + std::chrono::milliseconds(PositiveSetting(kDeadlineSetting, kDeadlineDefaultMs));
  request.idle = std::chrono::milliseconds(stepMs);
  request.maxBody = static_cast<uint64_t>(PositiveSetting(kMaxBodySetting, kMaxBodyDefault));
  request.cancel = cancelled;
  const HttpExchange::Result result = HttpExchange::Run(request);
  switch (result.end) {
    case HttpExchange::End::kDone:
      answer.ok = true;
      answer.status = result.head.status;
      answer.body = result.body;
      break;
    case HttpExchange::End::kCancelled:
      answer.error = "cancelled";
      break;
    case HttpExchange::End::kHeadTooLarge:
    case HttpExchange::End::kBodyTooLarge:
      answer.error = "answer too long";
      break;
    case HttpExchange::End::kDeadline:
    case HttpExchange::End::kIdle:
      answer.error = "no whole answer in time";
      break;
    default:
      answer.error = HttpExchange::Describe(result.end);
      break;
  }
  return answer;
}

HttpExchange::Request MakeRequest(const char* method,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpExchange::Request request;
  request.method = method;
  request.headers = headers;
  return request;
}

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}
}  // namespace

MappingAnswer MappingGet(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const MappingCancel& cancelled) {
  HttpExchange::Request request = MakeRequest("GET", headers);
  // Only the deadline ends a lookup that is still moving.
  return Exchange(request, path, 0, cancelled);
}

MappingAnswer MappingPost(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, const std::string& contentType, int timeoutMs) {
  HttpExchange::Request request = MakeRequest("POST", headers);
  request.headers.emplace_back("Content-Type", contentType);
  request.body = body;
  return Exchange(request, path, timeoutMs > 0 ? timeoutMs : 1);
}

std::string LookupStatusRefusal(int status) {
  return status == 200 ? std::string() : "HTTP status code = " + std::to_string(status);
}

std::string MappingAuthorization(const std::string& pattern,
                                 const std::vector<std::string>& values) {
  std::string text;
  size_t used = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' &&
        used < values.size()) {
      text += values[used++];
      ++i;
    } else {
      text += pattern[i];
    }
  }
  if (text.size() > kAuthTextBuffer - 1) text.resize(kAuthTextBuffer - 1);
  return ToLower(MD5(text).hexdigest());
}

std::string RecordAuthorization(wire::RecordEvent event, const std::string& sn) {
  const bool start = event == wire::RecordEvent::Start;
  const std::string pattern =
      platform::Settings::Get(start ? kRecordStartAuthSetting : kRecordEndAuthSetting,
                              start ? kRecordStartAuthDefault : kRecordEndAuthDefault);
  return MappingAuthorization(pattern, {sn});
}

}  // namespace korvain::relay
