#include "service/DiscoveryState.h"

#include <atomic>
#include <cstring>

namespace korvain::service {

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

}  // namespace

std::string SelectionPattern(const uint8_t* mailbox) {
  const char* p = reinterpret_cast<const char*>(mailbox + kSelectionOffset);
  return std::string(p, ::strnlen(p, kSelectionSize));
}

DiscoveryState::DiscoveryState(uint8_t* description, uint8_t* mailbox)
    : currentVci(EmptyVci()), description_(description), mailbox_(mailbox) {}

void DiscoveryState::serve_mailbox(int64_t now) {
  switch (mailbox_[0]) {
    case VCI_FUNC_LIST_REQUEST: {
      const size_t count = routeList.size() < kMaxSlots ? routeList.size() : kMaxSlots;
      PutU32(mailbox_ + kMailboxReservedOffset, 0);
      PutU32(mailbox_ + kMailboxCountOffset, static_cast<uint32_t>(count));
      std::memset(mailbox_ + kSelectionOffset, 0, kAreaSize - kSelectionOffset);
      size_t slot = 0;
      for (const DiscoveredVci& v : routeList) {
        if (slot == count) break;
        std::memcpy(mailbox_ + kSlotOffset + kSlotSize * slot, v.SN, ::strnlen(v.SN, kSlotSize));
        ++slot;
      }
      // The answer is complete before the requester can see the 2.
      std::atomic_thread_fence(std::memory_order_release);
      mailbox_[0] = VCI_FUNC_LIST_READY;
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
      reset_current_vci(now);
      break;
    default:
      break;
  }
}

void DiscoveryState::expire_current_vci(int64_t now) {
  const int64_t age = (now - currentVci.lastSeen) / kTicksPerSecond;
  if (age < 0) return;
  const int64_t limit = std::strcmp(currentVci.connType, "ROUTE") == 0 ? 5 : 3;
  if (age > limit) reset_current_vci(now);
}

void DiscoveryState::publish_description() {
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
    if (description_[0] != 0) description_[0] = 0;
    if (mailbox_[0] == VCI_FUNC_RESET) mailbox_[0] = VCI_FUNC_IDLE;
  }
}

void DiscoveryState::reset_current_vci(int64_t now) {
  currentVci = EmptyVci();
  currentVci.lastSeen = now;
}

void DiscoveryState::area_answer(const DiscoveredVci& vci, int64_t now) {
  DiscoveredVci* entry = nullptr;
  for (auto it = routeList.begin(); it != routeList.end();) {
    if (std::strcmp(it->SN, vci.SN) == 0) {
      it->lastSeen = now;
      entry = &*it;
      break;
    }
    if ((now - it->lastSeen) / kTicksPerSecond > 3)
      it = routeList.erase(it);
    else
      ++it;
  }
  const bool route = std::strcmp(vci.connType, "ROUTE") == 0;
  if (!entry && route) {
    routeList.push_front(vci);
    routeList.front().lastSeen = now;
    entry = &routeList.front();
  }
  if (std::strcmp(vci.connType, "RJ45") == 0 || std::strcmp(vci.connType, "USB") == 0 ||
      std::strcmp(vci.connType, "WIFI") == 0) {
    currentVci = vci;
  } else if (route) {
    const std::string pattern = SelectionPattern(mailbox_);
    const char* ip = currentVci.vciIP;
    if (!pattern.empty() && !Contains(ip, "127.0.0.1") && !Contains(ip, "169.254.100.1") &&
        !Contains(ip, "192.168.100.1") && Contains(entry->SN, pattern.c_str()))
      currentVci = *entry;
  }
}

void DiscoveryState::relay_answer(const DiscoveredVci& vci, int64_t now) {
  currentVci = vci;
  currentVci.lastSeen = now;
}

void DiscoveryState::clear_description() { description_[0] = 0; }

}  // namespace korvain::service
