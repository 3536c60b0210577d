/*
 * Checks and reshapes version texts that come from outside. isVersionText accepts only the strict
 * dotted-digit form, normalizeVersionText cuts a label down to its version, and formatVersionText
 * rewrites each part as a plain number.
 */
#include "app/core/VersionUtils.h"

#include <QStringList>

namespace korvain::app {

bool isVersionText(const std::string& text) {
  constexpr size_t kMaxParts = 4;
  constexpr size_t kMaxDigits = 9;
  // parts counts the dot-separated parts and digits counts the digits of the current part. "1.2.3"
  // ends with parts 3 and digits 1 and passes; "1.", "" and "1..2" fail.
  size_t parts = 1, digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0 || ++parts > kMaxParts) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return false;
    } else {
      return false;
    }
  }
  return digits > 0;
}

QString normalizeVersionText(const QString& text) {
  if (text.contains(QLatin1Char('V')))
    return QLatin1Char('V') + text.mid(text.lastIndexOf(QLatin1Char('V')) + 1).trimmed();
  if (text.contains(QLatin1Char(' ')))
    return text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1).trimmed();
  return text;
}

QString formatVersionText(const QString& text) {
  QString result;
  QString rest = text;
  if (rest.toUpper().startsWith(QLatin1Char('V'))) {
    result = QStringLiteral("V");
    rest.remove(0, 1);
  }
  if (!rest.contains(QLatin1Char('.'))) return rest;
  for (const QString& part : rest.split(QLatin1Char('.'))) {
    bool ok = false;
    const qlonglong n = part.toLongLong(&ok);
    result += QString::number(ok ? n : 0) + QLatin1Char('.');
  }
  result.chop(1);
  return result;
}

}  // namespace korvain::app
