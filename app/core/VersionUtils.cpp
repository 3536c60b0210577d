#include "app/core/VersionUtils.h"

#include <QStringList>
#include <cctype>
#include <climits>

namespace korvain::app {

int32_t leadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t versionTextToNumber(const std::string& text) {
  static const uint64_t kWeights[4] = {1, 1000, 1000000, 1000000000};
  uint64_t sum = 0;  // unsigned: wraps instead of overflowing
  std::string rest = text;
  for (int part = 0; part < 4; ++part) {
    const auto dot = rest.rfind('.');
    const bool last = part == 3 || dot == std::string::npos;
    const std::string piece = last ? rest : rest.substr(dot + 1);
    sum += static_cast<uint64_t>(static_cast<int64_t>(leadingInt(piece))) * kWeights[part];
    if (last) break;
    rest.erase(dot);
  }
  return static_cast<int64_t>(sum);
}

namespace {

std::string afterLastV(std::string text) {
  auto pos = text.rfind('V');
  if (pos != std::string::npos) text.erase(0, pos + 1);
  pos = text.rfind('v');
  if (pos != std::string::npos) text.erase(0, pos + 1);
  return text;
}

}  // namespace

bool isNewerVersion(const std::string& current, const std::string& other) {
  const auto a = static_cast<uint64_t>(versionTextToNumber(afterLastV(current)));
  const auto b = static_cast<uint64_t>(versionTextToNumber(afterLastV(other)));
  return b > a;
}

bool isVersionText(const std::string& text) {
  constexpr size_t kMaxParts = 4;
  constexpr size_t kMaxDigits = 9;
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
