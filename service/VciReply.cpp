/*
 * Turns one VCI discovery datagram into a DiscoveredVci record and decides its connection type.
 * ParseReply starts from an empty record stamped with the answer's time. wire::AnswerText skips
 * the head and wire::ParseAnswerPairs splits the key=value text, and each known key is then copied
 * into its field; a missing key gives empty text. The connection type is taken from the relay's
 * answer, from GetConnType's adapter rules, or forced for two models.
 */
#include "service/VciReply.h"

#include <cstring>
#include <map>

#include "wire/DiscoveryAnswer.h"
#include "wire/Endpoints.h"
#include "wire/VciDescription.h"

namespace korvain::service {

namespace {

const char* const kAcceptedModels[] = {"W9CC", "W9DC", "H81C", "H8aT", "W9QF", "W9AC", "W9EC"};

}  // namespace

bool IsAcceptedModel(const char* portNumber) {
  // Prefix match over each accepted code's full length: "W9CCX" is accepted, "W9C" is not.
  for (const char* m : kAcceptedModels)
    if (std::strncmp(portNumber, m, std::strlen(m)) == 0) return true;
  return false;
}

std::string GetConnType(const AdapterAddress& a) {
  if (a.type == 6) {
    const std::string usb = "Realtek USB FE Family Controller";
    // Only a description starting with this exact text counts as USB; any other type-6 adapter is
    // RJ45.
    return a.description.compare(0, usb.size(), usb) == 0 ? wire::kConnUsb : wire::kConnRj45;
  }
  if (a.type == 71) {
    // A link-local address or a DHCP server naming the access point means Wi-Fi; any other type-71
    // adapter is ROUTE.
    if (a.address.find("169.254.") != std::string::npos ||
        a.dhcpServer.find(wire::kWifiAccessPointText) != std::string::npos)
      return wire::kConnWifi;
    return wire::kConnRoute;
  }
  return wire::kConnNone;
}

DiscoveredVci ParseReply(const uint8_t* data, size_t length, const std::string& sender,
                         const AdapterAddress& adapter, int64_t now) {
  DiscoveredVci v = EmptyVci();
  v.lastSeen = now;
  if (!data) return v;
  std::string text;
  if (!wire::AnswerText(data, length, text)) return v;  // nothing after the head
  const std::map<std::string, std::string> pairs = wire::ParseAnswerPairs(text);
  auto has = [&](const char* k) { return pairs.count(k) != 0; };
  auto get = [&](const char* k) {
    auto it = pairs.find(k);
    return it == pairs.end() ? std::string() : it->second;
  };

  SetField(v.SN, get(wire::kAnswerSN));
  SetField(v.testIP, get(wire::kAnswerTestIP));
  SetField(v.softVer, get(wire::kAnswerSoftVer));
  SetField(v.FirmwareVersion, get(wire::kAnswerFirmwareVersion));
  SetField(v.portNumber, get(wire::kAnswerPortNumber));
  SetField(v.key, get(wire::kAnswerKey));
  SetField(v.DllVersion, get(wire::kAnswerDllVersion));
  v.vbatt = wire::ReadDecimal(get(wire::kAnswerVbatt));
  v.status = wire::ReadDecimal(get(wire::kAnswerStatus));
  // A VciIP key overrides both vciIP and testIP; without it the datagram's sender address is used.
  if (has(wire::kAnswerVciIP)) {
    SetField(v.vciIP, get(wire::kAnswerVciIP));
    SetField(v.testIP, get(wire::kAnswerVciIP));
  } else {
    SetField(v.vciIP, sender);
  }

  std::string conn;
  // Relay answers carry their own connection type, while a network answer without the count key
  // gets NONE.
  if (std::strcmp(v.vciIP, wire::kRelayQueryAddress) == 0) {
    conn = has(wire::kAnswerConnType) ? get(wire::kAnswerConnType) : wire::kConnNone;
  } else if (!has(wire::kAnswerCount)) {
    conn = wire::kConnNone;
  } else {
    conn = GetConnType(adapter);
    // Exact comparison here, unlike the prefix match in IsAcceptedModel.
    if (std::strcmp(v.portNumber, "H81C") == 0 || std::strcmp(v.portNumber, "H8aT") == 0)
      conn = wire::kConnUsb;
  }
  SetField(v.connType, conn);
  return v;
}

}  // namespace korvain::service
