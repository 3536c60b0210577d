// The current VCI as the event bus carries it (registered as "DeviceInfo",
// so it travels inside a QVariant and through queued signals).
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace korvain::app {

struct DeviceInfo {
  QString SN;
  QString key;
  QString softVer;          // normalised version text
  QString DllVersion;       // normalised version text
  QString FirmwareVersion;  // normalised version text
  QString connType;
  QString vciIP;
  float vbatt = 0;  // 0 when missing or not a number
  int status = 0;   // 0 when missing or not a number

  // From the description map: a missing key gives an empty text or 0.
  static DeviceInfo fromVariantMap(const QVariantMap& map);
};

}  // namespace korvain::app

Q_DECLARE_METATYPE(korvain::app::DeviceInfo)
