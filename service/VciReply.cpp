#include "service/VciReply.h"

#include <cstring>
#include <map>

#include "wire/Endpoints.h"
#include "wire/VciDescription.h"

namespace korvain::service {

namespace {

const char* const kAcceptedModels[] = {"W9CC", "W9DC", "H81C", "H8aT", "W9QF", "W9AC", "W9EC"};

}  // namespace

std::vector<std::string> split_text(const std::string& text, const std::string& sep) {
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
  out.push_back(text.substr(start));
  return out;
}

bool IsAcceptedModel(const char* portNumber) {
  for (const char* m : kAcceptedModels)
    if (std::strncmp(portNumber, m, std::strlen(m)) == 0) return true;
  return false;
}

std::string get_conn_type(const AdapterAddress& a) {
  if (a.type == 6) {
    const std::string usb = "Realtek USB FE Family Controller";
    return a.description.compare(0, usb.size(), usb) == 0 ? wire::kConnUsb : wire::kConnRj45;
  }
  if (a.type == 71) {
    if (a.address.find("169.254.") != std::string::npos ||
        a.dhcpServer.find(wire::kWifiAccessPointText) != std::string::npos)
      return wire::kConnWifi;
    return wire::kConnRoute;
  }
  return wire::kConnNone;
}

DiscoveredVci parse_reply(const uint8_t* data, size_t length, const std::string& sender,
                          const AdapterAddress& adapter, int64_t now) {
  DiscoveredVci v = EmptyVci();
  v.lastSeen = now;
  if (!data) return v;
  std::string text;
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0) {
    if (length <= 8) return v;  // nothing after the head
    text.assign(reinterpret_cast<const char*>(data) + 8, length - 8);
  } else {
    text.assign(reinterpret_cast<const char*>(data), length);
  }

  std::string sep;
  if (text.find(',') != std::string::npos)
    sep = ",";
  else if (text.find("\r\n") != std::string::npos)
    sep = "\r\n";
  else if (text.find('\n') != std::string::npos)
    sep = "\n";

  std::map<std::string, std::string> pairs;
  if (!sep.empty()) {
    for (const std::string& piece : split_text(text, sep)) {
      const size_t eq = piece.find('=');
      if (eq == std::string::npos) continue;
      std::string key = piece.substr(0, eq);
      std::string value = piece.substr(eq + 1);
      if (!key.empty() && key.back() == ' ') key.pop_back();
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      pairs[key] = value;
    }
  }
  auto has = [&](const char* k) { return pairs.count(k) != 0; };
  auto get = [&](const char* k) {
    auto it = pairs.find(k);
    return it == pairs.end() ? std::string() : it->second;
  };

  SetField(v.SN, get("sn"));
  SetField(v.testIP, get("testip"));
  SetField(v.softVer, get("softver"));
  SetField(v.FirmwareVersion, get("firmwareversion"));
  SetField(v.portNumber, get("portnumber"));
  SetField(v.key, get("key"));
  SetField(v.DllVersion, get("dllversion"));
  v.vbatt = wire::ReadDecimal(get("vbatt"));
  v.status = wire::ReadDecimal(get("status"));
  if (has("vciip")) {
    SetField(v.vciIP, get("vciip"));
    SetField(v.testIP, get("vciip"));
  } else {
    SetField(v.vciIP, sender);
  }

  std::string conn;
  if (std::strcmp(v.vciIP, wire::kRelayQueryAddress) == 0) {
    conn = has("conntype") ? get("conntype") : wire::kConnNone;
  } else if (!has("count")) {
    conn = wire::kConnNone;
  } else {
    conn = get_conn_type(adapter);
    if (std::strcmp(v.portNumber, "H81C") == 0 || std::strcmp(v.portNumber, "H8aT") == 0)
      conn = wire::kConnUsb;
  }
  SetField(v.connType, conn);
  return v;
}

}  // namespace korvain::service
