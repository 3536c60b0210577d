#include "app/services/SoftwareVersionRecord.h"

#include <json/json.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "app/core/NetworkAccess.h"
#include "app/core/StringUtils.h"
#include "app/core/VersionUtils.h"
#include "app/services/LanguageSwitch.h"
#include "cloud/CVqHttp.h"
#include "wire/SoftwareRelease.h"

namespace korvain::app {

namespace {

// A member read as text: a string as it is, a number or a boolean written
// out, a missing (or null) member empty.  False for an array or an object.
bool MemberText(const Json::Value& object, const char* key, std::string& text) {
  const Json::Value& value = object[key];
  if (value.isNull()) {
    text.clear();
    return true;
  }
  if (value.isArray() || value.isObject()) return false;
  text = value.asString();
  return true;
}

}  // namespace

std::string appSizeText(double bytes) {
  // Single precision, as the web API's size was always read; a size beyond
  // its range is held at the range's end.
  const float mebibytes =
      static_cast<float>(std::clamp<double>(bytes, -FLT_MAX, FLT_MAX)) / 1024 / 1024;
  char text[64];
  std::snprintf(text, sizeof(text), "%f", static_cast<double>(mebibytes));
  std::string cut = text;
  const size_t point = cut.find('.', 1);
  if (point != std::string::npos && point + 3 < cut.size()) cut.resize(point + 3);
  return cut + "M";
}

int GetAuthApp(SoftwareVersionRecord& record) {
  const std::string url = webApiRoot().toStdString() + wire::kLatestVersionPath +
                          "?langCode=" + (isEnglishLanguage ? "EN" : "CN") +
                          "&swSnCode=" + wire::kAppSoftwareCode;
  CVqHttp http;
  const std::string reply = http.SendHttpOrHttpsRequest(url, HTTP_REQUEST_GET, "", "");
  const int status = static_cast<int>(http.GetRespCode());
  if (status != 200) return status;

  Json::Value root;
  if (!parseJson(reply, root) || !root.isObject()) return status;
  const Json::Value& product = root["swProduct"];
  const Json::Value& size = root["size"];
  if (!(product.isNull() || product.isObject()) || !(size.isNull() || size.isNumeric()))
    return status;
  SoftwareVersionRecord filled = record;
  if (!MemberText(product, "code", filled.code) || !MemberText(root, "summary", filled.summary) ||
      !MemberText(root, "name", filled.name) || !MemberText(root, "versionNo", filled.versionNo) ||
      !MemberText(root, "url", filled.url) || !MemberText(root, "updatedDate", filled.updatedDate))
    return status;
  // The version is compared and shown: only a version text counts.
  if (!filled.versionNo.empty() && !isVersionText(filled.versionNo)) return status;
  filled.sizeText = appSizeText(size.isNull() ? 0.0 : size.asDouble());
  const size_t t = filled.updatedDate.find('T');
  if (t != std::string::npos) filled.updatedDate.resize(t);
  record = std::move(filled);
  return 1;
}

}  // namespace korvain::app
