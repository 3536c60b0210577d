#include "wifi-module/ModuleText.h"

#include <algorithm>
#include <cstring>

#include "wire/WifiModule.h"

namespace korvain::wifi {

using namespace korvain::wire;

namespace {

// The text split at "\n"; a "\n" at the very end does not open another line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string ReplyText(const std::vector<uint8_t>& payload) {
  const auto nul = std::find(payload.begin(), payload.end(), uint8_t{0});
  return std::string(payload.begin(), nul);
}

void CopyField(char* field, size_t width, const std::string& text) {
  if (width == 0) return;
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::vector<survey_table> ParseApList(const std::string& text) {
  const std::vector<std::string> lines = SplitLines(text);
  std::vector<survey_table> result;
  for (size_t g = 0; g + kApGroupLines <= lines.size(); g += kApGroupLines) {
    const std::string* l = &lines[g];
    if (l[2] == " ") continue;
    survey_table r{};
    CopyField(r.channel, sizeof r.channel, l[1]);
    CopyField(r.ssid, sizeof r.ssid, l[2]);
    CopyField(r.bssid, sizeof r.bssid, l[3]);
    CopyField(r.security, sizeof r.security, l[4]);
    CopyField(r.signal, sizeof r.signal, l[5]);
    CopyField(r.mode, sizeof r.mode, l[6]);
    CopyField(r.extch, sizeof r.extch, l[7]);
    CopyField(r.type, sizeof r.type, l[8]);
    const bool seen = std::any_of(result.begin(), result.end(), [&](const survey_table& e) {
      return std::memcmp(e.ssid, r.ssid, sizeof r.ssid) == 0;
    });
    if (!seen) result.push_back(r);
  }
  return result;
}

apclient_info ParseApInfo(const std::string& text) {
  apclient_info r{};
  const std::vector<std::string> lines = SplitLines(text);
  struct Field {
    char* at;
    size_t width;
  };
  const Field fields[kApInfoLines] = {
      {r.ssid, sizeof r.ssid},         {r.bssid, sizeof r.bssid},   {r.channel, sizeof r.channel},
      {r.security, sizeof r.security}, {r.cipher, sizeof r.cipher}, {r.status, sizeof r.status}};
  for (size_t i = 0; i < kApInfoLines && i < lines.size(); ++i)
    CopyField(fields[i].at, fields[i].width, lines[i]);
  return r;
}

bool ClientConnected(const std::string& text) {
  const std::string word = kClientConnected;
  return text.size() >= word.size() && text.compare(0, word.size(), word) == 0;
}

std::string WifiInfoText(const std::vector<uint8_t>& payload) {
  if (payload.size() <= 1) return std::string();
  const auto end = payload.end();
  const auto nameEnd = std::find(payload.begin(), end, uint8_t{0});
  std::string result(payload.begin(), nameEnd);
  result += ',';
  if (nameEnd != end) result.append(nameEnd + 1, std::find(nameEnd + 1, end, uint8_t{0}));
  return result;
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool IsCommandWord(const std::string& text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength || HasControlCharacter(text)) return false;
  static const char kRefused[] = " \"'\\;&|$`<>()";
  return text.find_first_of(kRefused, 0, sizeof kRefused - 1) == std::string::npos;
}

std::string ConnectText(const std::string& name, const std::string& key) {
  if (!IsCommandWord(name, kMaxNetworkName) || !IsCommandWord(key, kMaxKeyText)) return {};
  return std::string(kTextConnectToAp) + name + " " + key;
}

bool HasNoRemoteKey(const char* sn) {
  if (!sn) return false;
  const std::string s(sn);
  return s.find("W9CC") != std::string::npos &&
         (s.find("58R") != std::string::npos || s.find("3ZY") != std::string::npos);
}

}  // namespace korvain::wifi
