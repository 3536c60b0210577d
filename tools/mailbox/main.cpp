// korvain-mailbox: drives the discovery service through its two shared areas,
// as the main program does.
//
//   korvain-mailbox dump                 print the description of the current VCI
//   korvain-mailbox watch [SECONDS]      print the description each time it changes
//   korvain-mailbox list                 list request: VCIs reached through a router
//   korvain-mailbox select SN            write a selection pattern (at most 16 chars)
//   korvain-mailbox select --clear       clear the selection pattern
//   korvain-mailbox relay-on | relay-off | reset   write 16, 17 or 255
//   korvain-mailbox raw                  hex dump of the mailbox
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/SharedArea.h"
#include "wire/Bytes.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

using korvain::platform::SharedArea;
using namespace korvain::wire;

namespace {

constexpr size_t kSize = kAreaSize;

int Usage() {
  std::fprintf(stderr,
               "usage: korvain-mailbox dump | watch [SECONDS] | list | select SN | select --clear |"
               " relay-on | relay-off | reset | raw\n");
  return 2;
}

// Copy of the description area, NUL-terminated; false when the service has
// not made it.
bool ReadDescription(std::string& text) {
  auto area = SharedArea::Open(kDescriptionAreaName, kSize, SharedArea::Access::Read);
  if (!area) return false;
  text = DescriptionText(area->data(), kSize);
  return true;
}

std::unique_ptr<SharedArea> OpenMailbox() {
  auto area = SharedArea::Open(kMailboxAreaName, kSize, SharedArea::Access::ReadWrite);
  if (!area) std::fprintf(stderr, "korvain-mailbox: the service's mailbox does not exist\n");
  return area;
}

int Dump() {
  std::string text;
  if (!ReadDescription(text)) {
    std::fprintf(stderr, "korvain-mailbox: the service's description area does not exist\n");
    return 1;
  }
  std::fputs(text.empty() ? "(no current VCI)\n" : text.c_str(), stdout);
  return 0;
}

int Watch(int seconds) {
  std::string last = "\x01";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seconds <= 0 || std::chrono::steady_clock::now() < end) {
    std::string text;
    if (!ReadDescription(text)) text = "(no service)";
    if (text != last) {
      const auto t = std::time(nullptr);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&t));
      std::printf("--- %s\n%s", stamp, text.empty() ? "(no current VCI)\n" : text.c_str());
      if (!text.empty() && text.back() != '\n') std::printf("\n");
      std::fflush(stdout);
      last = text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return 0;
}

// The requester's side of a list request: write 1, look at byte 0 every
// millisecond for at most 1000 ms, take the answer on 2 and hand the mailbox
// back (bytes 1 to 1023 cleared, byte 0 = 0).
int List() {
  auto box = OpenMailbox();
  if (!box) return 1;
  volatile uint8_t* b = box->data();
  b[0] = VCI_FUNC_LIST_REQUEST;
  uint8_t answer[kSize];
  bool ready = false;
  for (int ms = 0; ms < 1000; ++ms) {
    if (b[0] == VCI_FUNC_LIST_READY) {
      ready = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ready) {
    std::fprintf(stderr, "korvain-mailbox: no answer within 1000 ms\n");
    return 1;
  }
  std::atomic_thread_fence(std::memory_order_acquire);  // the answer was complete before the 2
  std::memcpy(answer, box->data(), kSize);
  std::memset(box->data() + 1, 0, kSize - 1);
  b[0] = VCI_FUNC_IDLE;
  std::printf("count = %u\n", ReadLE32(answer + kMailboxCountOffset));
  for (const std::string& sn : ReadListAnswer(answer)) std::printf("%s\n", sn.c_str());
  return 0;
}

int Select(const std::string& sn, bool clear) {
  auto box = OpenMailbox();
  if (!box) return 1;
  WriteSelection(box->data(), clear ? std::string() : sn);
  return 0;
}

int Command(uint8_t value) {
  auto box = OpenMailbox();
  if (!box) return 1;
  box->data()[0] = value;
  return 0;
}

int Raw() {
  auto box = SharedArea::Open(kMailboxAreaName, kSize, SharedArea::Access::Read);
  if (!box) {
    std::fprintf(stderr, "korvain-mailbox: the service's mailbox does not exist\n");
    return 1;
  }
  for (size_t i = 0; i < kSize; i += 16) {
    std::printf("%04zx:", i);
    for (size_t j = 0; j < 16; ++j) std::printf(" %02x", box->data()[i + j]);
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  if (cmd == "dump") return Dump();
  if (cmd == "watch") return Watch(argc > 2 ? std::atoi(argv[2]) : 0);
  if (cmd == "list") return List();
  if (cmd == "select" && argc == 3) {
    const std::string arg = argv[2];
    return Select(arg, arg == "--clear");
  }
  if (cmd == "relay-on") return Command(VCI_FUNC_RELAY_ON);
  if (cmd == "relay-off") return Command(VCI_FUNC_RELAY_OFF);
  if (cmd == "reset") return Command(VCI_FUNC_RESET);
  if (cmd == "raw") return Raw();
  return Usage();
}
