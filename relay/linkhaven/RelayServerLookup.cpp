/*
 * Builds a mapping-service request path from the percent-encoded serial number and code, and adds
 * an authorization header made from a template read from the settings. MappingGet sends it and may
 * be ended by `cancelled`. The function then checks the HTTP status, parses the JSON body and
 * copies data.ip into the caller's 20-byte buffer. Every failure goes through Fail, which logs,
 * fills `why` when given and returns false; `address` is written only on success.
 */
#include "relay/linkhaven/RelayServerLookup.h"

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Settings.h"
#include "relay/common/MappingClient.h"
#include "relay/common/QuorvexLogger.h"
#include "wire/PercentEncode.h"

namespace korvain::relay {

namespace {
constexpr const char* kOperation = "Linkhaven_implement::GetServerIp";
// Template of the authorization text: the first "%s" takes the serial
// number, the second the code.  A secret: never logged.
constexpr const char* kAuthTemplateSetting = "MappingAuthTemplate";
constexpr const char* kAuthTemplateDefault = "korvain-relay-client:sn=%s&code=%s";
constexpr size_t kTextBuffer = 128;
constexpr size_t kAddressBuffer = 20;

// Logs the failure and tells `why` its words.
bool Fail(std::string* why, const char* format, const std::string& detail) {
  QuorvexLogger::Write(kOperation, format, detail.c_str());
  if (why) {
    char text[512];
    std::snprintf(text, sizeof text, format, detail.c_str());
    *why = text;
  }
  QuorvexLogger::Write(kOperation, "%s", "ret=false");
  return false;
}

}  // namespace

bool LookupRelayServer(const char* sn, const char* code, char* address,
                       const MappingCancel& cancelled, std::string* why) {
  if (!sn || !code || !address) return false;
  QuorvexLogger::Write(kOperation, "%s", "");
  QuorvexLogger::Write(kOperation, "pSN=%s", sn);

  const std::string path = "/prod-api/api/mapping-service/client?sn=" + wire::PercentEncode(sn) +
                           "&code=" + wire::PercentEncode(code);
  // The encoded path must fit kTextBuffer, so at most 127 characters; a longer one is refused
  // before any request is sent.
  if (path.size() > kTextBuffer - 1) return Fail(why, "%s", "request too long");
  const std::string pattern = platform::Settings::Get(kAuthTemplateSetting, kAuthTemplateDefault);
  // The template and the resulting header are secrets and are never passed to the log.
  const std::string authorization = MappingAuthorization(pattern, {sn, code});

  const MappingAnswer answer = MappingGet(path, {{"authorization", authorization}}, cancelled);
  if (!answer.ok) return Fail(why, "HTTP GET error = %s", answer.error);
  const std::string refusal = LookupStatusRefusal(answer.status);
  // A non-empty refusal text means the HTTP status was not accepted; that text becomes the
  // failure's words.
  if (!refusal.empty()) return Fail(why, "%s", refusal);
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string& body = answer.body;
  const bool parsed = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
  // Each level is checked before it is indexed, so a body without an object "data" holding a
  // string "ip" is a format error, not an exception.
  if (!parsed || !root.isObject() || !root.isMember("data") || !root["data"].isObject() ||
      !root["data"]["ip"].isString()) {
    return Fail(why, "%s", "response format error");
  }
  const std::string ip = root["data"]["ip"].asString();
  // The caller's buffer holds 19 characters and the NUL.
  if (ip.empty() || ip.size() > kAddressBuffer - 1 || ip.find('\0') != std::string::npos) {
    return Fail(why, "%s", "response format error");
  }
  // The copy includes the terminating NUL.
  std::memcpy(address, ip.c_str(), ip.size() + 1);
  return true;
}

}  // namespace korvain::relay
