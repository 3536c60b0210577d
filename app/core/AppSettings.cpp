/*
 * Keeps text settings under one current-user registry key and caches every answer per key behind
 * one mutex, so the registry is read at most once per key until setValue replaces it. language()
 * builds on value() and falls back to a code derived from the system locale, and setLanguage
 * compares against it before it stores anything.
 */
#include "app/core/AppSettings.h"

#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "platform/Registry.h"

namespace korvain::app {

using platform::RegHive;
using platform::Registry;

AppSettings& AppSettings::instance() {
  static AppSettings settings("Software\\Settings\\Korvain");
  return settings;
}

AppSettings::AppSettings(std::string keyPath) : keyPath_(std::move(keyPath)) {}

QVariant AppSettings::value(const QString& key, const QVariant& defaultValue) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  std::string text;
  const QVariant result =
      Registry::GetString(RegHive::CurrentUser, keyPath_, key.toStdString(), text)
          ? QVariant(QString::fromStdString(text))
          : defaultValue;
  // The default is cached as well, so a later call for the same key with another default still
  // gets this first answer.
  cache_[key] = result;
  return result;
}

bool AppSettings::setValue(const QString& key, const QVariant& value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!Registry::CreateKey(RegHive::CurrentUser, keyPath_) ||
      !Registry::SetString(RegHive::CurrentUser, keyPath_, key.toStdString(),
                           value.toString().toStdString())) {
    qCWarning(lcSettings).noquote() << QStringLiteral("setting \"%1\" not stored: %2")
                                           .arg(key, QString::fromStdString(Registry::LastError()));
    return false;
  }
  // The cache changes only after the key exists and the value was written; on failure the earlier
  // answer stays.
  cache_[key] = value;
  return true;
}

QString AppSettings::languageForLocale(const QLocale& locale) {
  return QLocale::languageToString(locale.language()) == QLatin1String("Chinese") ? LangZh : LangEn;
}

QString AppSettings::language() {
  const QString stored = value(kLanguageKey, QVariant()).toString();
  if (!stored.isEmpty()) return stored;
  return languageForLocale(QLocale::system());
}

bool AppSettings::setLanguage(const QString& code) {
  // Because language() computes the system code when nothing is stored, choosing that code writes
  // nothing.
  if (code == language()) return true;
  return setValue(kLanguageKey, code);
}

}  // namespace korvain::app
