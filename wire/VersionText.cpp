/*
 * Turns version texts into comparable values in two independent ways. VersionTextToNumber reads a
 * dotted text as one weighted number using LeadingInt, and IsNewerVersion compares two such
 * numbers. CompareDriverVersions instead turns each text into a list of parts via
 * DriverVersionParts and compares the lists from the left.
 */
#include "wire/VersionText.h"

#include <cctype>
#include <climits>
#include <vector>

namespace korvain::wire {

int32_t LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at INT32_MAX + 1 so a minus sign still yields exactly INT32_MIN, and further digits
    // cannot overflow int64.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t VersionTextToNumber(const std::string& text) {
  static const uint64_t kWeights[4] = {1, 1000, 1000000, 1000000000};
  uint64_t sum = 0;  // unsigned: wraps instead of overflowing
  std::string rest = text;
  for (int part = 0; part < 4; ++part) {
    const auto dot = rest.rfind('.');
    const bool last = part == 3 || dot == std::string::npos;
    const std::string piece = last ? rest : rest.substr(dot + 1);
    // A negative part becomes a very large unsigned value, so the sum wraps modulo 2^64.
    sum += static_cast<uint64_t>(static_cast<int64_t>(LeadingInt(piece))) * kWeights[part];
    if (last) break;
    rest.erase(dot);
  }
  return static_cast<int64_t>(sum);
}

namespace {

// "V1.2v3" is first cut to "1.2v3", then to "3".
std::string AfterLastV(std::string text) {
  auto pos = text.rfind('V');
  if (pos != std::string::npos) text.erase(0, pos + 1);
  pos = text.rfind('v');
  if (pos != std::string::npos) text.erase(0, pos + 1);
  return text;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<int32_t> DriverVersionParts(const std::string& text) {
  std::vector<int32_t> parts;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const size_t digits = i;
    int64_t value = 0;
    // The loop stops once the value passes INT32_MAX; the next check then drops that part and all
    // later ones.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= INT32_MAX; ++i)
      value = value * 10 + (text[i] - '0');
    if (i == digits || value > INT32_MAX) break;
    parts.push_back(static_cast<int32_t>(value));
    // "1..2" reads as one part, because the empty part after the first dot has no digits.
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return parts;
}

}  // namespace

bool IsNewerVersion(const std::string& current, const std::string& other) {
  const auto a = static_cast<uint64_t>(VersionTextToNumber(AfterLastV(current)));
  const auto b = static_cast<uint64_t>(VersionTextToNumber(AfterLastV(other)));
  return b > a;
}

int CompareDriverVersions(const std::string& a, const std::string& b) {
  const std::vector<int32_t> x = DriverVersionParts(a);
  const std::vector<int32_t> y = DriverVersionParts(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  if (x.size() == y.size()) return 0;
  return x.size() > y.size() ? 1 : -1;
}

}  // namespace korvain::wire
