/*
 * Extracts key/value pairs from discovery and relay answers: AnswerText drops an optional head,
 * then ParseAnswerPairs picks a single separator, splits with SplitText and lowercases the keys.
 */
#include "wire/DiscoveryAnswer.h"

namespace korvain::wire {

std::string AnswerHead(size_t textLength) {
  std::string head(kAnswerHeadSize, '\0');
  // The length goes little-endian into bytes 4 and 5, so 300 gives 0x2C then 0x01, and any bits
  // above 16 are lost.
  head[4] = static_cast<char>(textLength & 0xFF);
  head[5] = static_cast<char>((textLength >> 8) & 0xFF);
  return head;
}

bool AnswerText(const uint8_t* data, size_t length, std::string& text) {
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0) {
    // A head with nothing behind it fails, for example a 6-byte buffer of zeros.
    if (length <= kAnswerHeadSize) return false;
    text.assign(reinterpret_cast<const char*>(data) + kAnswerHeadSize, length - kAnswerHeadSize);
  } else {
    text.assign(reinterpret_cast<const char*>(data), length);
  }
  return true;
}

std::vector<std::string> SplitText(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.push_back(text);
    return out;
  }
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(sep, start);
    if (pos == std::string::npos) break;
    out.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
  // The piece after the last separator is always pushed, so "a,b," gives "a", "b" and an empty
  // piece.
  out.push_back(text.substr(start));
  return out;
}

std::map<std::string, std::string> ParseAnswerPairs(const std::string& text) {
  std::string sep;
  if (text.find(',') != std::string::npos)
    sep = ",";
  else if (text.find("\r\n") != std::string::npos)
    sep = "\r\n";
  else if (text.find('\n') != std::string::npos)
    sep = "\n";

  std::map<std::string, std::string> pairs;
  if (sep.empty()) return pairs;
  for (const std::string& piece : SplitText(text, sep)) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    std::string key = piece.substr(0, eq);
    std::string value = piece.substr(eq + 1);
    // Only one blank is trimmed on each side of the equals sign.
    if (!key.empty() && key.back() == ' ') key.pop_back();
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    pairs[key] = value;
  }
  return pairs;
}

}  // namespace korvain::wire
