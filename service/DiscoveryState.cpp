/*
 * Keeps the current VCI in step with two shared 1024-byte areas. ServeMailbox acts on the command
 * byte at the mailbox's start. The answer handlers replace currentVci or track router-reached VCIs
 * in routeList. ExpireCurrentVci resets a current VCI that has gone silent, and PublishDescription
 * rewrites the description area only when its text changed.
 */
#include "service/DiscoveryState.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "wire/Endpoints.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace korvain::service {

using namespace wire;

namespace {

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

}  // namespace

DiscoveryState::DiscoveryState(uint8_t* description, uint8_t* mailbox)
    : currentVci(EmptyVci()), description_(description), mailbox_(mailbox) {}

void DiscoveryState::ServeMailbox(int64_t now) {
  switch (mailbox_[0]) {
    case VCI_FUNC_LIST_REQUEST: {
      std::vector<std::string> serials;
      for (const DiscoveredVci& v : routeList) {
        // At most kMaxSlots serials are answered; entries are added at the front, so any left out
        // are the oldest.
        if (serials.size() == kMaxSlots) break;
        serials.emplace_back(v.SN, ::strnlen(v.SN, sizeof v.SN));
      }
      WriteListAnswer(mailbox_, serials);
      // The answer is complete before the requester can see the 2.
      std::atomic_thread_fence(std::memory_order_release);
      mailbox_[0] = VCI_FUNC_LIST_READY;
      // The list is emptied after each answer, so the next request lists only VCIs heard since.
      routeList.clear();
      break;
    }
    case VCI_FUNC_RELAY_ON:
      relayMode = true;
      break;
    case VCI_FUNC_RELAY_OFF:
      relayMode = false;
      break;
    case VCI_FUNC_RESET:
      ResetCurrentVci(now);
      break;
    default:
      break;
  }
}

void DiscoveryState::ExpireCurrentVci(int64_t now) {
  // Age is in whole seconds: 45,000,000 ticks is 4 s, past the 3 s limit but within the 5 s route
  // limit. A negative age keeps the record.
  const int64_t age = (now - currentVci.lastSeen) / kTicksPerSecond;
  if (age < 0) return;
  const int64_t limit = std::strcmp(currentVci.connType, kConnRoute) == 0 ? 5 : 3;
  if (age > limit) ResetCurrentVci(now);
}

void DiscoveryState::PublishDescription() {
  if (currentVci.SN[0] != '\0') {
    const std::string text = FormatDescription(currentVci);
    const char* old = reinterpret_cast<const char*>(description_);
    const size_t oldLen = ::strnlen(old, kAreaSize);
    if (oldLen != text.size() || std::memcmp(old, text.data(), text.size()) != 0) {
      const size_t n = text.size() < kAreaSize - 1 ? text.size() : kAreaSize - 1;
      std::memcpy(description_, text.data(), n);
      description_[n] = 0;
      description_[kAreaSize - 1] = 0;
    }
  } else {
    // ServeMailbox leaves the reset command in the mailbox; once the reset has emptied the record,
    // the command is set back to idle here.
    if (description_[0] != 0) description_[0] = 0;
    if (mailbox_[0] == VCI_FUNC_RESET) mailbox_[0] = VCI_FUNC_IDLE;
  }
}

void DiscoveryState::ResetCurrentVci(int64_t now) {
  currentVci = EmptyVci();
  currentVci.lastSeen = now;
}

void DiscoveryState::AreaAnswer(const DiscoveredVci& vci, int64_t now) {
  DiscoveredVci* entry = nullptr;
  for (auto it = routeList.begin(); it != routeList.end();) {
    if (std::strcmp(it->SN, vci.SN) == 0) {
      it->lastSeen = now;
      entry = &*it;
      break;
    }
    // Only entries passed over before a match are pruned when silent for over 3 s; entries after
    // the match stay as they are.
    if ((now - it->lastSeen) / kTicksPerSecond > 3)
      it = routeList.erase(it);
    else
      ++it;
  }
  const bool route = std::strcmp(vci.connType, kConnRoute) == 0;
  if (!entry && route) {
    routeList.push_front(vci);
    routeList.front().lastSeen = now;
    entry = &routeList.front();
  }
  if (std::strcmp(vci.connType, kConnRj45) == 0 || std::strcmp(vci.connType, kConnUsb) == 0 ||
      std::strcmp(vci.connType, kConnWifi) == 0) {
    currentVci = vci;
  } else if (route) {
    const std::string pattern = ReadSelection(mailbox_);
    const char* ip = currentVci.vciIP;
    // A router-reached VCI becomes current only when a selection pattern is set, the current
    // address contains none of the three listed texts, and its serial contains the pattern.
    if (!pattern.empty() && !Contains(ip, kRelayQueryAddress) && !Contains(ip, kVciAddressText) &&
        !Contains(ip, kWifiAccessPointText) && Contains(entry->SN, pattern.c_str()))
      currentVci = *entry;
  }
}

void DiscoveryState::RelayAnswer(const DiscoveredVci& vci, int64_t now) {
  currentVci = vci;
  currentVci.lastSeen = now;
}

void DiscoveryState::ClearDescription() { description_[0] = 0; }

}  // namespace korvain::service
