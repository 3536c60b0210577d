#include "app/services/WifiInputRules.h"

#include <QObject>
#include <string>

#include "wifi-module/ModuleText.h"

namespace korvain::app {

namespace {

// The refused character as the user sees it: itself in quotes; a control
// character only as such (it may be part of a pass phrase, and toasts are
// logged).
QString CharacterShown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return QObject::tr("a control character");
  return QStringLiteral("'%1'").arg(QLatin1Char(c));
}

// The library decides; the message names the limit or the first refused
// character, in the user's language.
QString Describe(const std::string& text, size_t maxLength, const char* refused,
                 const QString& tooLong, const QString& refusedCharacter) {
  if (text.size() > maxLength) return tooLong.arg(maxLength);
  const size_t at = korvain::wifi::FirstRefusedCharacter(text, refused);
  return refusedCharacter.arg(at == std::string::npos ? QString() : CharacterShown(text[at]));
}

}  // namespace

QString connectRefusal(const QString& name, const QString& key) {
  using namespace korvain::wifi;
  const std::string n = name.toStdString();
  const std::string k = key.toStdString();
  if (!n.empty() && !ConnectNameFault(n).empty())
    return Describe(n, kMaxNetworkName, kConnectRefused,
                    QObject::tr("The VCI cannot connect to a network whose name is longer than "
                                "%1 bytes"),
                    QObject::tr("The VCI cannot connect to a network whose name contains %1"));
  if (!k.empty() && !ConnectKeyFault(k).empty())
    return Describe(k, kMaxKeyText, kConnectRefused,
                    QObject::tr("The password is too long (at most %1 bytes)"),
                    QObject::tr("The password may not contain %1"));
  return {};
}

QString vciWifiRefusal(const QString& name, const QString& password) {
  using namespace korvain::wifi;
  const std::string n = name.toStdString();
  const std::string p = password.toStdString();
  if (!WifiNameFault(n).empty())
    return Describe(n, kMaxNetworkName, kWifiNameRefused,
                    QObject::tr("The name is too long (at most %1 bytes)"),
                    QObject::tr("The name may not contain %1"));
  if (!WifiPasswordFault(p).empty())
    return Describe(p, kMaxKeyText, "", QObject::tr("The password is too long (at most %1 bytes)"),
                    QObject::tr("The password may not contain %1"));
  return {};
}

}  // namespace korvain::app
