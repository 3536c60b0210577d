#include "relay/linkrover/ServerLookup.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/IcmpEcho.h"
#include "platform/Settings.h"
#include "relay/common/MappingClient.h"
#include "relay/common/QuorvexLogger.h"

namespace korvain::relay {

namespace {
constexpr const char* kOperation = "Linkrover_implement::GetServerIp";
// The access token of the server list: a secret, never logged.
constexpr const char* kTokenSetting = "MappingServersToken";
constexpr const char* kTokenDefault = "0123456789abcdef0123456789abcdef";
constexpr const char* kPath = "/prod-api/api/mapping-servers?appCode=korvain";
constexpr size_t kAddressBuffer = 20;
constexpr int kEchoes = 3;
constexpr uint32_t kEchoTimeoutMs = 1000;

// The body of the service's answer.  Empty when there is none -- no whole
// answer, a status other than 200 (whatever its body holds), or a 200
// without a body -- with `why` set to the words the log got.
std::string FetchList(std::string* why, const MappingCancel& cancelled) {
  MappingAnswer answer =
      MappingGet(kPath,
                 {{"Authorization", platform::Settings::Get(kTokenSetting, kTokenDefault)},
                  {"User-Agent", "WinHTTP Example/1.0"}},
                 cancelled);
  *why = answer.ok ? LookupStatusRefusal(answer.status) : "HTTP GET failure: " + answer.error;
  if (why->empty() && answer.body.empty()) *why = "HTTP GET failure: the answer has no body";
  if (why->empty()) return std::move(answer.body);
  QuorvexLogger::Write(kOperation, "%s", why->c_str());
  return std::string();
}
}  // namespace

uint32_t IcmpProber::RoundTripMs(const std::string& address, uint32_t timeoutMs) {
  int replyMs = 0;
  if (!platform::IcmpEcho::Echo(address, static_cast<int>(timeoutMs), replyMs)) return kNoAnswer;
  return static_cast<uint32_t>(replyMs);
}

std::vector<std::string> ParseServerList(const std::string& body, std::string* error) {
  std::vector<std::string> servers;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
    if (error) *error = errors;
    return servers;
  }
  if (!root.isObject() || !root["data"].isArray()) return servers;
  for (const Json::Value& entry : root["data"]) {
    if (!entry.isObject() || !entry["ip"].isString()) continue;
    const std::string ip = entry["ip"].asString();
    if (!ip.empty() && ip.find('\0') == std::string::npos) servers.push_back(ip);
  }
  return servers;
}

std::string ChooseFastest(const std::vector<std::string>& servers, EchoProber& prober,
                          std::chrono::milliseconds budget, const MappingCancel& cancelled) {
  if (servers.empty()) return std::string();
  if (servers.size() == 1) return servers.front();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + budget;
  size_t best = 0;
  uint32_t bestTime = EchoProber::kNoAnswer;
  for (size_t i = 0; i < servers.size() && i < kMaxProbedServers; ++i) {
    uint32_t fastest = EchoProber::kNoAnswer;
    for (int n = 0; n < kEchoes; ++n) {
      // A cancelled choice has chosen nothing.
      if (cancelled && cancelled()) return std::string();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      const uint32_t t = prober.RoundTripMs(
          servers[i], static_cast<uint32_t>(std::min<long long>(left, kEchoTimeoutMs)));
      if (t < fastest) fastest = t;
    }
    if (fastest < bestTime) {
      bestTime = fastest;
      best = i;
    }
  }
  if (cancelled && cancelled()) return std::string();
  return servers[best];
}

bool LookupRelayServer(char* address, EchoProber& prober, const MappingCancel& cancelled,
                       std::string* why) {
  std::string reason;
  const std::string body = FetchList(&reason, cancelled);
  std::vector<std::string> servers;
  if (!body.empty()) {
    reason = "no relay server listed";
    std::string parseError;
    servers = ParseServerList(body, &parseError);
    if (!parseError.empty()) {
      QuorvexLogger::Write(kOperation, "parse json failure = %s", parseError.c_str());
      reason = "parse json failure = " + parseError;
    }
  }
  // A lookup cancelled on the way has found nothing, even with a list.
  const std::string chosen =
      cancelled && cancelled()
          ? std::string()
          : ChooseFastest(servers, prober, std::chrono::milliseconds(8000), cancelled);
  // The caller's buffer holds 19 characters and the NUL; a longer text is
  // no address of ours and is not written.
  if (!chosen.empty() && chosen.size() < kAddressBuffer) {
    std::memcpy(address, chosen.c_str(), chosen.size() + 1);
  }
  QuorvexLogger::Write(kOperation, "%s", "");
  QuorvexLogger::Write(kOperation, "pIp=%.19s", address);
  if (address[0] == '\0' && why) *why = reason;
  return address[0] != '\0';
}

}  // namespace korvain::relay
