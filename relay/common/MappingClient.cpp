#include "relay/common/MappingClient.h"

#include <arpa/inet.h>
#include <httplib.h>

#include "platform/Settings.h"

namespace korvain::relay {

namespace {
// Base address (scheme, host, port) of the mapping service.
constexpr const char* kUrlSetting = "MappingServiceUrl";
constexpr const char* kUrlDefault = "https://mapping.korvain.example";
constexpr const char* kCaFileSetting = "MappingCaFile";
constexpr size_t kMaxBody = 64 * 1024;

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
}  // namespace

MappingAnswer MappingGet(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  MappingAnswer answer;
  const std::string base = platform::Settings::Get(kUrlSetting, kUrlDefault);
  const bool https = base.rfind("https://", 0) == 0;
  if (!https && !LoopbackHttp(base)) {
    answer.error = "plain http only to this PC; use https";
    return answer;
  }
  httplib::Client client(base);
  if (!client.is_valid()) {
    answer.error = "invalid mapping service address";
    return answer;
  }
  // The usual time-outs of the system's HTTP client.
  client.set_connection_timeout(60, 0);
  client.set_read_timeout(30, 0);
  client.set_write_timeout(30, 0);
  if (https) {
    client.enable_server_certificate_verification(true);
    const std::string caFile = platform::Settings::Get(kCaFileSetting);
    if (!caFile.empty()) client.set_ca_cert_path(caFile.c_str());
  }
  httplib::Headers httpHeaders;
  for (const auto& header : headers) httpHeaders.emplace(header.first, header.second);
  // The body is taken as it arrives, after decompression, and the transfer
  // ends as soon as it passes the cap: a small compressed answer that
  // inflates to gigabytes costs no more than the cap.
  bool tooLong = false;
  httplib::Result result = client.Get(
      path.c_str(), httpHeaders,
      [&answer](const httplib::Response& response) {
        answer.status = response.status;
        return true;
      },
      [&answer, &tooLong](const char* data, size_t length) {
        if (answer.body.size() + length > kMaxBody) {
          tooLong = true;
          return false;
        }
        answer.body.append(data, length);
        return true;
      });
  if (tooLong) {
    answer.error = "answer too long";
    answer.body.clear();
  } else if (!result) {
    answer.error = httplib::to_string(result.error());
  } else {
    answer.ok = true;
  }
  return answer;
}

}  // namespace korvain::relay
