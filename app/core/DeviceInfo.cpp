/*
 * Builds a DeviceInfo from the description map, normalising the three version texts and turning a
 * missing or non-numeric battery voltage or status into 0.
 */
#include "app/core/DeviceInfo.h"

#include "app/core/VersionUtils.h"

namespace korvain::app {

DeviceInfo DeviceInfo::fromVariantMap(const QVariantMap& map) {
  auto text = [&map](const char* key) { return map.value(QLatin1String(key)).toString(); };
  DeviceInfo d;
  d.SN = text("SN");
  d.key = text("key");
  d.softVer = normalizeVersionText(text("softVer"));
  d.DllVersion = normalizeVersionText(text("DllVersion"));
  d.FirmwareVersion = normalizeVersionText(text("FirmwareVersion"));
  d.connType = text("connType");
  d.vciIP = text("vciIP");
  bool ok = false;
  // The ok flag is false for an empty or non-numeric text; "12.6V", with its trailing letter,
  // gives 0.
  const float v = text("vbatt").toFloat(&ok);
  d.vbatt = ok ? v : 0.0f;
  const int s = text("status").toInt(&ok);
  d.status = ok ? s : 0;
  return d;
}

}  // namespace korvain::app
