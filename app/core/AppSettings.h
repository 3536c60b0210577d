// The main program's small settings store: the user's settings with a value
// cache for the life of the process.  Its one key is "language" ("zh" or
// "en").  The settings live where the user scope of native settings would put
// them for organisation "Settings" and application "Korvain": the
// current-user registry key "Software\Settings\Korvain" of the registry store,
// which is each user's own (Registry.h), so no user reads another's.
#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>
#include <map>
#include <mutex>
#include <string>

namespace korvain::app {

class AppSettings {
 public:
  static AppSettings& instance();

  // A store on another current-user key (tests).
  explicit AppSettings(std::string keyPath);

  // The cached value; else the stored one, else `defaultValue`; whichever is
  // returned first stays the answer until setValue replaces it.
  QVariant value(const QString& key, const QVariant& defaultValue = QVariant());
  // Stores the value (as text) and caches it.  A value that cannot be
  // stored is logged with the reason and not cached (the answer stays what
  // is kept); false then.
  bool setValue(const QString& key, const QVariant& value);

  // The stored language, whatever it holds; when none is stored, "zh" for a
  // system whose language is Chinese, else "en" (computed, not stored).
  QString language();
  // setValue of "language", unless `code` is what language() already
  // gives: that is no change, and nothing is stored (so a language that
  // only follows the system stays unstored).  False when a change cannot
  // be kept.
  bool setLanguage(const QString& code);

  // The language code a locale gives when nothing is stored.
  static QString languageForLocale(const QLocale& locale);

 private:
  std::string keyPath_;
  std::mutex lock_;  // creation is shared; the cache is guarded all the same
  std::map<QString, QVariant> cache_;
};

}  // namespace korvain::app
