#include "app/core/VciListMailbox.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"

namespace korvain::app {

namespace {

std::unique_ptr<platform::SharedArea> OpenMailbox() {
  return platform::SharedArea::Open(wire::kMailboxAreaName, wire::kAreaSize,
                                    platform::SharedArea::Access::ReadWrite);
}

uint8_t CommandByte(uint8_t* mailbox) {
  return __atomic_load_n(mailbox + wire::kMailboxCommandOffset, __ATOMIC_ACQUIRE);
}

void SetCommandByte(uint8_t* mailbox, uint8_t value) {
  __atomic_store_n(mailbox + wire::kMailboxCommandOffset, value, __ATOMIC_RELEASE);
}

}  // namespace

std::vector<std::string> queryRouterVciList(int limitMs) {
  std::array<uint8_t, wire::kAreaSize> answer{};
  if (auto box = OpenMailbox()) {
    uint8_t* m = box->data();
    CommandByte(m);  // the fence before the copy of what is there already
    std::memcpy(answer.data(), m, answer.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    SetCommandByte(m, wire::VCI_FUNC_LIST_REQUEST);
    for (;;) {
      // The service writes its answer completely before it stores the 2.
      if (CommandByte(m) == wire::VCI_FUNC_LIST_READY) {
        std::memcpy(answer.data(), m, answer.size());
        std::memset(m + 1, 0, wire::kAreaSize - 1);
        SetCommandByte(m, wire::VCI_FUNC_IDLE);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (answer[wire::kMailboxCommandOffset] != wire::VCI_FUNC_LIST_READY) return {};
  return wire::ReadListAnswer(answer.data());
}

bool writeVciSelection(const std::string& sn) {
  auto box = OpenMailbox();
  if (!box) return false;
  // Only the serial number's own characters: a text that holds a NUL ends there.
  wire::WriteSelection(box->data(), std::string(sn.c_str()));
  return true;
}

}  // namespace korvain::app
