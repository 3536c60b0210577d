/*
 * Turns the WiFi module's reply payloads into text, records and yes/no answers, and checks texts
 * before they may go into a command. The parsers fill NUL-padded record fields through CopyField.
 * Every fault check goes through TextFault, where an empty result means the text may be sent.
 * Nothing is shared between calls.
 */
#include "wifi-module/ModuleText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "wire/WifiModule.h"

namespace korvain::wifi {

using namespace korvain::wire;

namespace {

// The text split at "\n"; a "\n" at the very end does not open another line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A text ending in "\n" stops here with start == size, so no empty last line is added.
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
  // Copies at most width - 1 bytes after zeroing the field, so a 33-byte ssid field keeps 32
  // characters and a final NUL.
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

std::vector<survey_table> ParseApList(const std::string& text) {
  std::vector<survey_table> result;
  std::unordered_set<std::string> names;  // the network names taken, as stored
  // Fields come from lines[1] to lines[8]; lines[0] of each group is read but never stored.
  std::string lines[kApGroupLines];
  size_t line = 0;
  auto takeGroup = [&] {
    // The group is reset before the " " check, so a skipped group still lets the next one start at
    // lines[0].
    line = 0;
    if (lines[2] == " ") return;
    survey_table r{};
    CopyField(r.channel, sizeof r.channel, lines[1]);
    CopyField(r.ssid, sizeof r.ssid, lines[2]);
    CopyField(r.bssid, sizeof r.bssid, lines[3]);
    CopyField(r.security, sizeof r.security, lines[4]);
    CopyField(r.signal, sizeof r.signal, lines[5]);
    CopyField(r.mode, sizeof r.mode, lines[6]);
    CopyField(r.extch, sizeof r.extch, lines[7]);
    CopyField(r.type, sizeof r.type, lines[8]);
    // Duplicates are judged on the stored, cut name, so two names that differ only after byte 32
    // count as one.
    if (names.emplace(r.ssid, ::strnlen(r.ssid, sizeof r.ssid)).second) result.push_back(r);
  };
  size_t start = 0;
  while (start < text.size() && result.size() < kMaxAccessPoints) {
    size_t end = text.find('\n', start);
    // A last line without "\n" ends at the text's end; start then passes size and the loop stops,
    // leaving a short final group untaken.
    if (end == std::string::npos) end = text.size();
    lines[line].assign(text, start, end - start);
    start = end + 1;
    if (++line == kApGroupLines) takeGroup();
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
  // Only a prefix match: "connected to x" is true, "disconnected" fails at its first letter.
  return text.size() >= word.size() && text.compare(0, word.size(), word) == 0;
}

std::string WifiInfoText(const std::vector<uint8_t>& payload) {
  // Example: "net\0pw\0" gives "net,pw"; a payload without any NUL becomes the name alone, giving
  // "name,".
  if (payload.size() <= 1) return std::string();
  const auto end = payload.end();
  const auto nameEnd = std::find(payload.begin(), end, uint8_t{0});
  std::string result(payload.begin(), nameEnd);
  result += ',';
  if (nameEnd != end) result.append(nameEnd + 1, std::find(nameEnd + 1, end, uint8_t{0}));
  return result;
}

size_t FirstRefusedCharacter(const std::string& text, const char* refused) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    // The control test comes first, so NUL is refused as a control character before strchr, which
    // would also match the terminating NUL of `refused`.
    if (u < 0x20 || u == 0x7F || std::strchr(refused, text[i])) return i;
  }
  return std::string::npos;
}

std::string TextFault(const std::string& text, size_t maxLength, const char* refused) {
  // Length is checked before characters, so an over-long text reports its length even if it also
  // holds a refused character.
  if (text.size() > maxLength) return "is longer than " + std::to_string(maxLength) + " bytes";
  const size_t at = FirstRefusedCharacter(text, refused);
  if (at == std::string::npos) return std::string();
  const auto u = static_cast<unsigned char>(text[at]);
  if (u < 0x20 || u == 0x7F) {
    char hex[8];
    // For example a tab gives "0x09".
    std::snprintf(hex, sizeof hex, "0x%02X", u);
    return std::string("holds the control character ") + hex;
  }
  return std::string("holds the character '") + text[at] + "'";
}

std::string ConnectNameFault(const std::string& name) {
  if (name.empty()) return "is empty";
  return TextFault(name, kMaxNetworkName, kConnectRefused);
}

std::string ConnectKeyFault(const std::string& key) {
  if (key.empty()) return "is empty";
  return TextFault(key, kMaxKeyText, kConnectRefused);
}

std::string ConnectText(const std::string& name, const std::string& key) {
  // The reasons are built only to test them for emptiness.
  if (!ConnectNameFault(name).empty() || !ConnectKeyFault(key).empty()) return {};
  return std::string(kTextConnectToAp) + name + " " + key;
}

std::string WifiNameFault(const std::string& name) {
  return TextFault(name, kMaxNetworkName, kWifiNameRefused);
}

std::string WifiPasswordFault(const std::string& password) {
  // Unlike the remote key, an empty pass phrase passes, and only control characters are refused.
  return TextFault(password, kMaxKeyText);
}

std::string RemoteKeyFault(const std::string& key) {
  if (key.empty()) return "is empty";
  return TextFault(key, kMaxKeyText);
}

bool HasNoRemoteKey(const char* sn) {
  if (!sn) return false;
  const std::string s(sn);
  // The three markers may appear anywhere in the serial number; "W9CC" must be present together
  // with either "58R" or "3ZY".
  return s.find("W9CC") != std::string::npos &&
         (s.find("58R") != std::string::npos || s.find("3ZY") != std::string::npos);
}

}  // namespace korvain::wifi
