// Cloudtalker: construction, account calls, software-version queries and
// small utilities.  The VCI table and the downloads are in CloudDownload.cpp.
#include "cloud/Cloudtalker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cloud/CloudSettings.h"
#include "cloud/CloudtalkerImpl.h"
#include "cloud/ExchangeWatch.h"
#include "cloud/TextCodec.h"
#include "cloud/UrlParts.h"
#include "platform/HttpExchange.h"
#include "platform/NameLookup.h"
#include "platform/Registry.h"
#include "wire/SoftwareRelease.h"

namespace {

using korvain::cloud::PercentEncode;
using korvain::platform::HttpExchange;

using korvain::wire::kLatestVersionPath;
// Connect, send and receive time-out of the version query: nothing may stand
// still for longer (its deadline and body cap are settings: CloudSettings).
constexpr auto kVersionTimeout = std::chrono::milliseconds(10000);
// How long InternetOk waits for the name's lookup.
constexpr auto kInternetLookup = std::chrono::milliseconds(5000);
// GetRegValue returns an empty string for any value longer than this many bytes, such as a
// 1025-byte value.
constexpr size_t kMaxRegValue = 1024;

// Holds one exchange's outcome: the body as CVqHttp returned it, the status from StatusOf (0
// whenever error is set) and the error code.
struct Answer {
  std::string text;
  unsigned long status = 0;
  HttpInterfaceError error = HTTP_ERROR_NONE;
};

// failIfExtra rejects text after the first value, so "{}x" fails; the reader's error messages are
// dropped and only success is returned.
bool ParseJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// The status of a whole answer; 0 (no answer) when the exchange failed
// after the head came: a cut, late, over-long or undecodable answer is no
// answer whatever its head said.
unsigned long StatusOf(CVqHttp& http) {
  return http.GetErrorCode() == HTTP_ERROR_NONE ? http.GetRespCode() : 0;
}

// Each call uses a fresh CVqHttp, so requests share no state; the error code is read before the
// status because StatusOf depends on it.
Answer Get(const std::string& base, const std::string& pathAndQuery) {
  CVqHttp http;
  Answer answer;
  answer.text = http.SendHttpOrHttpsRequest(base + pathAndQuery, HTTP_REQUEST_GET, "", "");
  answer.error = http.GetErrorCode();
  answer.status = StatusOf(http);
  return answer;
}

// Fields are passed as pointers, and every pointed-to string must stay alive until the call
// returns, which holds for the callers' locals and parameters. They are inserted in list order
// before the post header and data are read for sending.
Answer Post(const std::string& base, const std::string& path,
            std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  CVqHttp http;
  for (const auto& field : fields) http.InsertPostData(field.first, *field.second);
  Answer answer;
  answer.text = http.SendHttpOrHttpsRequest(base + path, HTTP_REQUEST_POST, http.GetPostHeader(),
                                            http.GetPostData());
  answer.error = http.GetErrorCode();
  answer.status = StatusOf(http);
  return answer;
}

// 200 at once; otherwise an "errorKey" of a JSON object answer maps to 400
// or 404; otherwise the HTTP status.
unsigned long CodeResult(const Answer& answer, const char* existsKey, const char* notFoundKey) {
  if (answer.status == 200) return 200;
  Json::Value root;
  // Example: a 400 answer with body {"errorKey":"mobilenotfound"} returns 404, while a 500 with a
  // non-JSON body returns 500 unchanged.
  if (ParseJson(answer.text, root) && root.isObject()) {
    const std::string key = CVqHttp::GetJsonStringValue(root, "errorKey", "");
    if (key == existsKey) return 400;
    if (key == notFoundKey) return 404;
  }
  return answer.status;
}

// Only a 2xx answer can grant a login: a refusal (401 after its one retry,
// 403, 500, a redirect...) gives no token whatever its body carries, and
// leaves `token` as it was.
bool LoginResult(const Answer& answer, std::string& token) {
  if (answer.error != HTTP_ERROR_NONE || answer.status < 200 || answer.status >= 300) return false;
  Json::Value root;
  // A body of just "null" parses but is refused here.
  if (!ParseJson(answer.text, root) || root.isNull()) return false;
  // `token` is written before the emptiness check, so a 2xx JSON answer without "id_token" leaves
  // it empty and returns false.
  token = CVqHttp::GetJsonStringValue(root, "id_token", "");
  return !token.empty();
}

// keyGetValue maps these onto its return codes: kAnswer to 0 or 1, then 4, 999, 2 and 3.
enum class VersionOutcome { kAnswer, kEmptyArgument, kNoAnswer, kBadStatus, kNoJson };

// The latest-release query; `root` holds the parsed answer on kAnswer.
VersionOutcome QueryLatest(const std::string& base, const std::string& hwSn,
                           const std::string& swCode, Json::Value& root) {
  // This is checked before any URL is built, so an empty argument sends nothing.
  if (hwSn.empty() || swCode.empty()) return VersionOutcome::kEmptyArgument;
  // Both arguments are percent-encoded, and the language code is fixed.
  const std::string url = base + kLatestVersionPath +
                          "?langCode=CN&swSnCode=" + PercentEncode(swCode) +
                          "&testHwSnCode=" + PercentEncode(hwSn);
  const korvain::cloud::UrlParts parts = korvain::cloud::UrlParts::Parse(url);
  // The query goes over checked TLS only.
  if (!parts.valid || !parts.https()) return VersionOutcome::kNoAnswer;
  HttpExchange::Request request;
  request.url = parts.Text();
  request.caFile = korvain::cloud::CloudSettings::CaFile();
  request.decode = true;
  // The deadline is absolute and fixed before the exchange starts, while idle bounds each stall:
  // with the defaults the whole query may take 30 s, but no step may stand still for more than 10
  // s.
  request.deadline = HttpExchange::Clock::now() +
                     std::chrono::milliseconds(korvain::cloud::CloudSettings::VersionDeadlineMs());
  request.idle = kVersionTimeout;
  request.maxBody = korvain::cloud::CloudSettings::RequestMaxBytes();
  const HttpExchange::Result answer = HttpExchange::Run(request);
  // The exchange is reported before its outcome is judged, so a watching thread also sees failed
  // and non-200 exchanges.
  korvain::cloud::ExchangeWatch::Tell(request, answer);
  if (!answer.ok()) return VersionOutcome::kNoAnswer;
  // Only exactly 200 counts; a 204 or a 3xx gives kBadStatus.
  if (answer.head.status != 200) return VersionOutcome::kBadStatus;
  if (!ParseJson(answer.body, root)) return VersionOutcome::kNoJson;
  return VersionOutcome::kAnswer;
}

std::string MemberText(const Json::Value& root, const char* key) {
  return CVqHttp::GetJsonStringValue(root, key, "");
}

// Bytes as MiB with two decimals, cut rather than rounded, and "M".
std::string SizeText(const Json::Value& root) {
  double bytes = 0;
  if (root.isObject() && root.isMember("size") && root["size"].isNumeric())
    bytes = root["size"].asDouble();
  char text[512];
  std::snprintf(text, sizeof(text), "%.6f", bytes / 1048576.0);
  std::string out = text;
  const size_t point = out.find('.');
  // The bounds check leaves the text whole when it has no '.' or fewer than two decimals.
  if (point != std::string::npos && point + 3 <= out.size()) out.resize(point + 3);
  return out + "M";
}

// Arrays are walked element by element and objects member by member, nesting to any depth; a
// scalar at the top level prints nothing.
void PrintJson(const Json::Value& value) {
  if (value.isArray()) {
    for (const auto& element : value) PrintJson(element);
    return;
  }
  if (!value.isObject()) return;
  for (const auto& name : value.getMemberNames()) {
    const Json::Value& member = value[name];
    std::cout << name << "\t: ";
    if (member.isObject() || member.isArray()) {
      std::cout << "\n";
      PrintJson(member);
    } else if (member.isString()) {
      std::cout << member.asString() << "\n";
    } else if (member.type() == Json::realValue) {
      std::cout << member.asDouble() << "\n";
    } else if (member.type() == Json::uintValue) {
      std::cout << member.asLargestUInt() << "\n";
    } else {
      // Integers, booleans and null as a 32-bit integer.
      const int32_t number = member.isBool()   ? (member.asBool() ? 1 : 0)
                             : member.isNull() ? 0
                                               : static_cast<int32_t>(member.asLargestInt());
      std::cout << number << "\n";
    }
  }
}

}  // namespace

// impl_ stays null when allocation throws, and every member that needs state checks it first and
// returns its failure value.
Cloudtalker::Cloudtalker() : impl_(nullptr) {
  try {
    impl_ = new CloudtalkerImpl;
    impl_->baseUrl = korvain::cloud::CloudSettings::ApiUrl();
  } catch (...) {
    // Without memory for its state every call of the object fails.
  }
}

// cancel is set before threadMutex is taken, so the worker stops soon and the join does not wait
// out a whole download. Holding the mutex keeps DownloadFile from starting a new thread during the
// join.
Cloudtalker::~Cloudtalker() {
  if (!impl_) return;
  {
    // A running download ends at once; then it is waited for.
    impl_->cancel.store(true);
    std::lock_guard<std::mutex> guard(impl_->threadMutex);
    if (impl_->downloadThread.joinable()) impl_->downloadThread.join();
  }
  delete impl_;
}

bool Cloudtalker::InternetOk() {
  try {
    const std::string host = korvain::cloud::CloudSettings::WebHost();
    // An empty host setting means no lookup is made and the result is false.
    if (host.empty()) return false;
    // However long the name servers take: the wait ends in time.
    return korvain::platform::NameLookup::Find(
               host, korvain::platform::NameLookup::Clock::now() + kInternetLookup)
               .outcome == korvain::platform::NameLookup::Outcome::kFound;
  } catch (...) {
    return false;
  }
}

// This is empty when construction failed to allocate state.
std::string Cloudtalker::GetGloableUrl() {
  try {
    return impl_ ? impl_->baseUrl : std::string();
  } catch (...) {
    return std::string();
  }
}

unsigned long Cloudtalker::GetSMSAuthCode(std::string& mobile) {
  try {
    // Returning 0 here, as for an exception, matches the "no answer" status.
    if (!impl_) return 0;
    const Answer answer = Get(impl_->baseUrl, "/api/code/sms?mobile=" + PercentEncode(mobile));
    return CodeResult(answer, "mobileexist", "mobilenotfound");
  } catch (...) {
    return 0;
  }
}

unsigned long Cloudtalker::GetEmailAuthCode(const std::string& email, bool userMust) {
  try {
    if (!impl_) return 0;
    // userMust is sent as the literal text true or false.
    const Answer answer =
        Get(impl_->baseUrl, "/api/code/email?email=" + PercentEncode(email) + "&" +
                                "userMust=" + (userMust ? "true" : "false"));
    return CodeResult(answer, "emailexists", "emailnotfound");
  } catch (...) {
    return 0;
  }
}

unsigned long Cloudtalker::EmailUserRegister(const std::string& email, const std::string& password,
                                             const std::string& code) {
  try {
    if (!impl_) return 0;
    // This is held in a named local because the field list takes pointers.
    const std::string codeType = "email";
    return Post(impl_->baseUrl, "/api/register",
                {{"code", &code},
                 {"codeType", &codeType},
                 {"login", &email},
                 {"password", &password}})
        .status;
  } catch (...) {
    return 0;
  }
}

unsigned long Cloudtalker::EmailUserResetPassword(const std::string& email,
                                                  const std::string& newPassword,
                                                  const std::string& code) {
  try {
    if (!impl_) return 0;
    const std::string codeType = "email";
    // The new password is sent twice, under "newPassword" and under "password".
    return Post(impl_->baseUrl, "/api/account/reset-password",
                {{"code", &code},
                 {"codeType", &codeType},
                 {"login", &email},
                 {"newPassword", &newPassword},
                 {"password", &newPassword}})
        .status;
  } catch (...) {
    return 0;
  }
}

bool Cloudtalker::UserLogin(std::string& userName, std::string& code, std::string& token) {
  try {
    if (!impl_) return false;
    const Answer answer =
        Post(impl_->baseUrl, "/api/login/sms", {{"code", &code}, {"username", &userName}});
    return LoginResult(answer, token);
  } catch (...) {
    return false;
  }
}

bool Cloudtalker::UserLoginEmail(const std::string& userName, const std::string& password,
                                 std::string& token) {
  try {
    if (!impl_) return false;
    const Answer answer = Post(impl_->baseUrl, "/api/authenticate",
                               {{"password", &password}, {"username", &userName}});
    return LoginResult(answer, token);
  } catch (...) {
    return false;
  }
}

unsigned int Cloudtalker::keyGetValue(std::string hwSn, std::string swCode, std::string key,
                                      std::string& value) {
  try {
    // 999 is returned both when state is missing and when no answer came, so the caller cannot
    // tell these cases apart.
    if (!impl_) return 999;
    Json::Value root;
    switch (QueryLatest(impl_->baseUrl, hwSn, swCode, root)) {
      case VersionOutcome::kEmptyArgument:
        return 4;
      case VersionOutcome::kNoAnswer:
        return 999;
      case VersionOutcome::kBadStatus:
        return 2;
      case VersionOutcome::kNoJson:
        return 3;
      case VersionOutcome::kAnswer:
        break;
    }
    value = MemberText(root, key.c_str());
    // The result is 0 only for a non-empty text.
    return value.empty() ? 1 : 0;
  } catch (...) {
    return 999;
  }
}

// A copy of `info` is filled and moved back only at the end, so on any failure or exception `info`
// is untouched. The reserved fields keep the caller's values because the copy starts from them.
bool Cloudtalker::GetHttpJsonInfo(std::string hwSn, std::string swCode, ST_APP_INFO_HTTP& info) {
  try {
    if (!impl_) return false;
    Json::Value root;
    if (QueryLatest(impl_->baseUrl, hwSn, swCode, root) != VersionOutcome::kAnswer) return false;
    std::string date = MemberText(root, "updatedDate");
    // Everything from the first 'T' on is cut, and a value without 'T' stays whole.
    const size_t t = date.find('T');
    if (t != std::string::npos) date.resize(t);
    ST_APP_INFO_HTTP filled = info;
    filled.name = MemberText(root, "name");
    filled.versionNo = MemberText(root, "versionNo");
    filled.size = SizeText(root);
    filled.updatedDate = date;
    filled.url = MemberText(root, "url");
    filled.summary = MemberText(root, "summary");
    info = std::move(filled);
    return true;
  } catch (...) {
    return false;
  }
}

std::string Cloudtalker::GetRegValue(const char* subKey, const char* valueName) {
  try {
    // Null arguments return empty without touching the registry, and only the HKEY_LOCAL_MACHINE
    // hive is read.
    if (!subKey || !valueName) return std::string();
    std::string text;
    if (!korvain::platform::Registry::GetString(korvain::platform::RegHive::LocalMachine, subKey,
                                                valueName, text))
      return std::string();
    // A value longer than the 1024-byte buffer cannot be read.
    if (text.size() > kMaxRegValue) return std::string();
    return text;
  } catch (...) {
    return std::string();
  }
}

// std::free accepts null, so a null block is allowed.
void Cloudtalker::DestroyMem(void* block) { std::free(block); }

// Output is flushed so the text appears at once; any exception is swallowed, which can leave the
// output partial.
void Cloudtalker::print_json(Json::Value& value) {
  try {
    PrintJson(value);
    std::cout.flush();
  } catch (...) {
  }
}

std::wstring Cloudtalker::CharToWchar(const char* text, unsigned int codePage) {
  try {
    // An empty string stands for a conversion that threw.
    return korvain::cloud::CharToWide(text, codePage);
  } catch (...) {
    return std::wstring();
  }
}
