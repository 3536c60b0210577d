#include "relay/common/MappingClient.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <chrono>
#include <ctime>

#include "platform/ExchangeWatch.h"
#include "platform/NoSigpipe.h"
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

// The host of "scheme://HOST[:PORT][/...]" as the library takes it from the
// address (an IPv6 address without its brackets).
std::string HostOf(const std::string& base) {
  const size_t scheme = base.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  if (start < base.size() && base[start] == '[') {
    const size_t close = base.find(']', start);
    return close == std::string::npos ? std::string() : base.substr(start + 1, close - start - 1);
  }
  const size_t end = base.find_first_of(":/?#", start);
  return base.substr(start, end == std::string::npos ? end : end - start);
}

// The port of "scheme://HOST[:PORT][/...]", the scheme's own when none is
// given; 0 when it cannot be read.
int PortOf(const std::string& base) {
  const size_t scheme = base.find("://");
  if (scheme == std::string::npos) return 0;
  size_t at = scheme + 3;
  if (at < base.size() && base[at] == '[') {
    at = base.find(']', at);
    if (at == std::string::npos) return 0;
    ++at;
  } else {
    at = base.find_first_of(":/?#", at);
  }
  if (at == std::string::npos || base[at] != ':')
    return base.compare(0, scheme, "https") == 0 ? 443 : 80;
  int port = 0;
  for (++at; at < base.size() && base[at] >= '0' && base[at] <= '9' && port <= 65535; ++at)
    port = port * 10 + (base[at] - '0');
  return port > 0 && port <= 65535 ? port : 0;
}

int PositiveSetting(const char* name, int fallback) {
  const int value = platform::Settings::GetInt(name, fallback);
  return value > 0 ? value : fallback;
}

// Sends `request` to the mapping service within the exchange's deadline and
// caps.  `stepMs`, when not zero, bounds each wait of sending and reading
// (and each address's connect); zero leaves every wait to the deadline.
MappingAnswer Exchange(httplib::Request& request, int stepMs,
                       const MappingCancel& cancelled = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  // A peer gone mid-exchange must not end the host process (the guard
  // outlives the client).
  const platform::NoSigpipeHere noSigpipe;
  MappingAnswer answer;
  const std::string base = platform::Settings::Get(kUrlSetting, kUrlDefault);
  const bool https = base.rfind("https://", 0) == 0;
  if (!https && !LoopbackHttp(base)) {
    answer.error = "plain http only to this PC; use https";
    return answer;
  }
  if (cancelled && cancelled()) {
    answer.error = "cancelled";
    return answer;
  }
  // The watch outlives the client that follows it: it ends the exchange at
  // its deadline, past the cap or once `cancelled` says so, and shuts the
  // socket down under a connect, handshake, send or read that waits.
  // Each address may take its share of the deadline to connect (the watch
  // moves on to the next one); the last has what is left.
  const int deadlineMs = PositiveSetting(kDeadlineSetting, kDeadlineDefaultMs);
  platform::ExchangeWatch watch(
      std::chrono::milliseconds(stepMs), started + std::chrono::milliseconds(deadlineMs),
      static_cast<uint64_t>(PositiveSetting(kMaxBodySetting, kMaxBodyDefault)), cancelled);
  httplib::Client client(base);
  if (!client.is_valid()) {
    answer.error = "invalid mapping service address";
    return answer;
  }
  // The library's own time-outs lie behind the watch's bounds (a second
  // past the step, or past the deadline), so they never end an exchange
  // first.
  const int libraryMs = (stepMs > 0 ? stepMs : deadlineMs) + 1000;
  const time_t libraryS = libraryMs / 1000;
  const time_t libraryUs = static_cast<time_t>(libraryMs % 1000) * 1000;
  client.set_connection_timeout(libraryS, libraryUs);
  client.set_read_timeout(libraryS, libraryUs);
  client.set_write_timeout(libraryS, libraryUs);
  client.set_socket_options(watch.Follow());
  if (https) {
    client.enable_server_certificate_verification(true);
    const std::string caFile =
        platform::Settings::Get(kCaFileSetting, platform::Settings::Get(kProgramCaFileSetting));
    if (!caFile.empty()) client.set_ca_cert_path(caFile.c_str());
  }
  // The body is taken as it arrives, after decompression, and the transfer
  // ends as soon as it passes the cap: a small compressed answer that
  // inflates to gigabytes costs no more than the cap.
  request.response_handler = [&answer, &watch](const httplib::Response& response) {
    watch.BodyStarts();
    answer.status = response.status;
    return true;
  };
  request.content_receiver = [&answer, &watch](const char* data, size_t length, uint64_t,
                                               uint64_t) {
    if (!watch.Take(length)) return false;
    answer.body.append(data, length);
    return true;
  };
  // The name is looked up where the watch's deadline and cancel end the wait.
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const bool sent = watch.Send(client, HostOf(base), PortOf(base), request, response, error);
  const platform::ExchangeWatch::End end = watch.ended();
  if (end != platform::ExchangeWatch::End::kNone) {
    answer = MappingAnswer();
    answer.error = end == platform::ExchangeWatch::End::kCanceled   ? "cancelled"
                   : end == platform::ExchangeWatch::End::kTooLarge ? "answer too long"
                                                                    : "no whole answer in time";
  } else if (!sent) {
    answer.error = httplib::to_string(error);
  } else {
    answer.ok = true;
  }
  return answer;
}

httplib::Request MakeRequest(const char* method, const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  httplib::Request request;
  request.method = method;
  request.path = path;
  for (const auto& header : headers) request.headers.emplace(header.first, header.second);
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
  httplib::Request request = MakeRequest("GET", path, headers);
  // Only the deadline ends a lookup that is still moving.
  return Exchange(request, 0, cancelled);
}

MappingAnswer MappingPost(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, const std::string& contentType, int timeoutMs) {
  httplib::Request request = MakeRequest("POST", path, headers);
  request.set_header("Content-Type", contentType);
  request.body = body;
  return Exchange(request, timeoutMs > 0 ? timeoutMs : 1);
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
