/*
 * Fetches the remote technicians from the web API and keeps them for the technician page.
 * fetchServiceConfigs fills the configuration list once, and serviceAddress picks an address from
 * that list, or from the setting's default. techniciansUrl puts that address into the technician
 * request, so the configurations should be fetched before fetchTechnicians if the address is to
 * come from the server. fetchTechnicians replaces the records, and search filters them without
 * asking the server again.
 */
#include "app/remote/ServiceVendorSource.h"

#include <json/json.h>

#include <QByteArray>
#include <QSet>
#include <QUrl>
#include <memory>

#include "app/core/Logging.h"
#include "app/core/StringUtils.h"
#include "cloud/CVqHttp.h"
#include "platform/Settings.h"

namespace korvain::app {

namespace {

// With the non-Chinese interface the seventh configuration is used, so a list of six or fewer
// falls back to the default setting.
constexpr size_t kEnglishConfigIndex = 6;

// A member as text: strings as they are, numbers and booleans written out,
// anything else (missing, null, objects, arrays) empty.
std::string MemberText(const Json::Value& object, const char* key) {
  if (!object.isObject() || !object.isMember(key)) return std::string();
  const Json::Value& value = object[key];
  // A phone sent as a number, say 5550100, still shows as its digits instead of as an empty text.
  if (value.isString() || value.isNumeric() || value.isBool()) return value.asString();
  return std::string();
}

QString MemberQText(const Json::Value& object, const char* key) {
  return QString::fromStdString(MemberText(object, key));
}

std::string Encoded(const std::string& value) {
  // An address such as "a b&c" becomes "a%20b%26c", so a space or an ampersand in it cannot break
  // the query.
  return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

}  // namespace

ServiceVendorSource::ServiceVendorSource(std::string apiRoot, std::string token)
    : apiRoot_(std::move(apiRoot)), token_(std::move(token)) {}

void ServiceVendorSource::fetchServiceConfigs() {
  // A filled list is never asked for again. A failed answer leaves the list empty, so the next
  // call tries again.
  if (!configs_.empty()) return;
  CVqHttp http;
  const std::string reply =
      http.SendHttpOrHttpsRequest(apiRoot_ + "/api/getAllServiceConfigs", HTTP_REQUEST_GET,
                                  "Authorization: Bearer " + token_, std::string());
  if (http.GetRespCode() != 200) {
    qCInfo(lcAccount) << "service configurations not answered:" << http.GetRespCode();
    return;
  }
  Json::Value root;
  if (!parseJson(reply, root) || !root.isArray()) return;
  // Every array entry takes a slot, even one without a serviceAddress (as an empty text), so
  // indices 0 and 6 match the server's order.
  for (const Json::Value& entry : root) configs_.push_back(MemberText(entry, "serviceAddress"));
}

std::string ServiceVendorSource::serviceAddress(bool chinese) const {
  if (!configs_.empty()) {
    if (chinese) return configs_[0];
    if (configs_.size() > kEnglishConfigIndex) return configs_[kEnglishConfigIndex];
  }
  return platform::Settings::Get(kDefaultAddressSetting, kDefaultAddressDefault);
}

std::string ServiceVendorSource::techniciansUrl(int page, int size, bool chinese) const {
  return apiRoot_ + "/api/remote-technicians?searchKey=&label=&page=" + std::to_string(page) +
         "&size=" + std::to_string(size) + "&serviceAddress=" + Encoded(serviceAddress(chinese));
}

void ServiceVendorSource::fetchTechnicians(int page, int size, bool chinese) {
  CVqHttp http;
  const std::string reply = http.SendHttpOrHttpsRequest(
      techniciansUrl(page, size, chinese), HTTP_REQUEST_GET,
      "Content-Type: application/json\nAuthorization: Bearer " + token_, std::string());
  // The records are cleared before the checks, so a failed fetch shows no cards rather than the
  // previous page's.
  records_.clear();
  if (http.GetErrorCode() != HTTP_ERROR_NONE) {
    qCInfo(lcAccount) << "technician list not answered, error" << http.GetErrorCode();
    return;
  }
  // An error page or a redirect is no list, whatever its body holds.
  const unsigned long status = http.GetRespCode();
  if (status < 200 || status >= 300) {
    qCInfo(lcAccount) << "technician list refused:" << status;
    return;
  }
  Json::Value root;
  if (!parseJson(reply, root) || !root.isArray()) return;
  for (const Json::Value& entry : root) {
    if (!entry.isObject()) continue;  // not a technician at all
    records_.push_back({MemberQText(entry, "name"), MemberQText(entry, "brief"),
                        MemberQText(entry, "address"), MemberQText(entry, "phone")});
  }
}

std::vector<VendorRecord> ServiceVendorSource::search(const QString& key) const {
  std::vector<VendorRecord> found;
  QSet<QString> names;
  for (const VendorRecord& r : records_) {
    const bool match = r.phone.contains(key, Qt::CaseSensitive) ||
                       r.name.contains(key, Qt::CaseSensitive) ||
                       r.address.contains(key, Qt::CaseSensitive);
    // Only the first record of each name is kept: two entries named A with different phones give
    // one card, the earlier one.
    if (!match || names.contains(r.name)) continue;
    names.insert(r.name);
    found.push_back(r);
  }
  return found;
}

}  // namespace korvain::app
