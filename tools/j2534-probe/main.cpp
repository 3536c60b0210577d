// j2534-probe: loads the pass-through library by path and runs a scripted
// sequence of calls, printing each call and its status.
//
//   j2534-probe [--lib PATH] [--name TEXT] [--script version|full]
//               [--messages N] [--wait-ms N]
//
// --lib defaults to Korvain-W9_0500.so beside the probe; --name is the open
// call's name (default "IP=127.0.0.1"; "-" opens with a null name, which
// takes the VCI from the description area).  "version" opens, reads the
// versions and closes; "full" (default) also connects a CAN channel, sets a
// filter, queues messages, waits for received messages through the callback,
// runs ioctls and select, and disconnects.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534Loader.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"

using korvain::passthru::J2534Loader;

namespace {

// Atomics because main reads both counters in its wait loop while the callback updates them; the
// callback may be invoked on a thread other than main's.
std::atomic<uint32_t> g_received{0};
std::atomic<uint32_t> g_calls{0};

// Adds every call and message to the counters, but prints only while the call count is at most 3,
// and then at most the first 8 bytes of the first message.
void OnMessages(uint32_t channel, PASSTHRU_MSG* msgs, uint32_t n) {
  g_calls++;
  g_received += n;
  // Calls with zero messages are counted as well, so they use up the three printed calls.
  if (g_calls <= 3 && n > 0) {
    std::printf("  callback: channel %u, %u message(s), first %u byte(s):", channel, n,
                msgs[0].DataLength);
    for (uint32_t i = 0; i < msgs[0].DataLength && i < 8; ++i)
      std::printf(" %02X", msgs[0].DataBuffer[i]);
    std::printf("\n");
    std::fflush(stdout);
  }
}

int g_failures = 0;

// Any status other than the expected one is marked and counted but does not stop the script;
// returning the status lets main branch on the open call.
uint32_t Show(const char* call, uint32_t status, uint32_t expect = STATUS_NOERROR) {
  std::printf("%-44s -> 0x%02X%s\n", call, status, status == expect ? "" : "  (unexpected)");
  if (status != expect) ++g_failures;
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string lib = korvain::platform::ProjectLibraryPath("Korvain-W9_0500.so");
  std::string name = "IP=127.0.0.1";
  std::string script = "full";
  uint32_t messages = 3;
  uint32_t waitMs = 3000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as this option's value, moving i past it; a missing value ends the
    // program with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "j2534-probe: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--lib")
      lib = value();
    else if (a == "--name")
      name = value();
    else if (a == "--script")
      script = value();
    else if (a == "--messages")
      messages = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
    else if (a == "--wait-ms")
      waitMs = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 0));
    else {
      std::fprintf(stderr,
                   "usage: j2534-probe [--lib PATH] [--name TEXT|-] [--script version|full] "
                   "[--messages N] [--wait-ms N]\n");
      return 2;
    }
  }
  // Checked after parsing, so a bad script name is reported even when it came last.
  if (script != "version" && script != "full") {
    std::fprintf(stderr, "j2534-probe: unknown script %s\n", script.c_str());
    return 2;
  }

  J2534Loader pt;
  std::string error;
  std::printf("load %s\n", lib.c_str());
  if (!pt.Load(lib, &error)) {
    std::fprintf(stderr, "j2534-probe: cannot load %s: %s\n", lib.c_str(), error.c_str());
    return 1;
  }
  // Registered before the open call, so messages arriving after the connect reach the counters.
  pt.RegistCallBack(&OnMessages);
  std::printf("RegistCallBack(callback)\n");

  // "-" becomes a null name, and the printed call shows it as (null).
  const char* openName = name == "-" ? nullptr : name.c_str();
  uint32_t device = 0;
  char call[128];
  std::snprintf(call, sizeof call, "PassThruOpen(\"%s\")", openName ? openName : "(null)");
  // Only a failed open ends the script; later failures are counted and the script goes on.
  if (Show(call, pt.Open(openName, &device)) != STATUS_NOERROR) return 1;
  std::printf("  device id %u, link %s\n", device, pt.ScoketIsOpen() ? "open" : "closed");

  // Zeroed first so a failed read prints empty strings rather than garbage.
  char fw[80] = "", dll[80] = "", api[80] = "";
  Show("PassThruReadVersion", pt.ReadVersion(device, fw, dll, api));
  std::printf("  firmware \"%s\", library \"%s\", API \"%s\"\n", fw, dll, api);

  if (script == "full") {
    uint32_t channel = 0;
    RESOURCE_STRUCT res{1, 0, nullptr};
    // Pins 6 and 14 are passed as the channel's resource list.
    uint32_t pins[2] = {6, 14};
    res.NumOfResources = 2;
    res.ResourceListPtr = pins;
    Show("PassThruConnect(CAN, 500000)", pt.Connect(device, CAN, 0, 500000, res, &channel));
    std::printf("  channel id %u\n", channel);

    // With all mask bits set, the pass filter lets through only messages whose first four bytes
    // equal 00 00 07 E8.
    uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0xFF}, pattern[4] = {0, 0, 0x07, 0xE8};
    PASSTHRU_MSG m{CAN, 0, 0, 0, 0, 4, 4, mask, 4};
    PASSTHRU_MSG p{CAN, 0, 0, 0, 0, 4, 4, pattern, 4};
    uint32_t filter = 0;
    Show("PassThruStartMsgFilter(PASS_FILTER)",
         pt.StartMsgFilter(channel, PASS_FILTER, &m, &p, &filter));
    std::printf("  filter id %u\n", filter);

    SCONFIG cfg[1] = {{DATA_RATE, 0}};
    SCONFIG_LIST list{1, cfg};
    Show("PassThruIoctl(GET_CONFIG, DATA_RATE)", pt.Ioctl(channel, GET_CONFIG, &list, nullptr));
    std::printf("  DATA_RATE = %u\n", cfg[0].Value);
    uint32_t pin = 16, mv = 0;
    RESOURCE_STRUCT pinRes{1, 1, &pin};
    Show("PassThruIoctl(READ_PIN_VOLTAGE, pin 16)",
         pt.Ioctl(device, READ_PIN_VOLTAGE, &pinRes, &mv));
    std::printf("  voltage %u mV\n", mv);
    // This call is expected to be refused: any other status, success included, is counted as
    // unexpected.
    Show("PassThruIoctl(SET_DEVICE_CONFIG)", pt.Ioctl(device, SET_DEVICE_CONFIG, nullptr, nullptr),
         ERR_IOCTL_ID_NOT_SUPPORTED);

    // The data vectors hold the bytes the messages point to and live to the end of the block. Each
    // message is 7 bytes ending with its index, which wraps past 255 in the uint8_t cast.
    std::vector<std::vector<uint8_t>> data(messages);
    std::vector<PASSTHRU_MSG> msgs(messages);
    for (uint32_t i = 0; i < messages; ++i) {
      data[i] = {0x00, 0x00, 0x07, 0xE0, 0x02, 0x10, static_cast<uint8_t>(i)};
      msgs[i] = PASSTHRU_MSG{CAN, 0, 0, 0, 0, 7, 7, data[i].data(), 7};
    }
    // In and out: the count offered on entry, the count taken on return.
    uint32_t n = messages;
    std::snprintf(call, sizeof call, "PassThruQueueMsgs(%u messages)", messages);
    Show(call, pt.QueueMsgs(channel, msgs.data(), &n));
    std::printf("  %u taken\n", n);

    std::printf("wait up to %u ms for received messages\n", waitMs);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Polls every 10 ms until as many messages as were queued have arrived or the wait ends;
    // whatever the filter passes counts toward the total.
    while (g_received.load() < messages && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("  %u message(s) in %u callback call(s)\n", g_received.load(), g_calls.load());

    uint32_t ids[1] = {channel};
    SCHANNELSET set{1, 1, ids};
    Show("PassThruSelect(1 channel, timeout 0)", pt.Select(&set, 1, 0));
    std::printf("  %u channel(s) with waiting messages\n", set.ChannelCount);

    Show("PassThruStopMsgFilter", pt.StopMsgFilter(channel, filter));
    Show("PassThruDisconnect", pt.Disconnect(channel));
  }

  char err[80] = "";
  Show("PassThruGetLastError", pt.GetLastError(err));
  std::printf("  \"%s\"\n", err);
  Show("PassThruClose", pt.Close(device));
  std::printf("link %s; %d unexpected status(es)\n", pt.ScoketIsOpen() ? "open" : "closed",
              g_failures);
  // Exits with 1 when any status differed from what was expected.
  return g_failures == 0 ? 0 : 1;
}
