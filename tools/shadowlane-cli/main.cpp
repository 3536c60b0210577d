// shadowlane-cli: drives Shadowlane as the main program does.
//
//   shadowlane-cli SERVER SN USER KEY [--channel PROTOCOL:PINS:BAUD[:FDRATE]]...
//                  [--ignition PIN] [--seconds N]
//
// Shadowlane.so is loaded from beside this program.  It opens (the local VCI
// through the pass-through library and the remote one through the relay
// server at SERVER), connects the channels (by default two CAN channels at
// 500 kbit/s, on pins 6,14 and 3,11), enables forwarding with the ignition
// pin (default 0: not watched), prints status, counters and pings every 2 s,
// and closes on Ctrl-C (or after N seconds).
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "passthru/J2534.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"
#include "relay/shadowlane/Shadowlane.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Usage() {
  std::fprintf(
      stderr,
      "usage: shadowlane-cli SERVER SN USER KEY [--channel PROTOCOL:PINS:BAUD[:FDRATE]]...\n"
      "                      [--ignition PIN] [--seconds N]\n"
      "       PROTOCOL is a number (5 CAN), PINS a comma list (6,14)\n");
  return 2;
}

// ParseChannel always overwrites protocol and baud; fdRate stays 0 unless a fourth part is given.
struct ChannelSpec {
  uint32_t protocol = CAN;
  std::vector<uint32_t> pins;
  uint32_t baud = 500000;
  uint32_t fdRate = 0;
};

// Base 0 reads "0x5" and "5" alike; empty text, trailing characters or a value over 32 bits fail.
bool ParseNumber(const std::string& text, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 0xFFFFFFFFul) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// PROTOCOL:PINS:BAUD[:FDRATE]
bool ParseChannel(const std::string& text, ChannelSpec& out) {
  // "5:6,14:500000" gives three parts: protocol 5, pins {6,14}, baud 500000, fdRate left 0.
  // "5::500000" has no pins and fails.
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() < 3 || parts.size() > 4) return false;
  if (!ParseNumber(parts[0], out.protocol) || !ParseNumber(parts[2], out.baud)) return false;
  if (parts.size() == 4 && !ParseNumber(parts[3], out.fdRate)) return false;
  std::stringstream pins(parts[1]);
  for (std::string pin; std::getline(pins, pin, ',');) {
    uint32_t value = 0;
    if (!ParseNumber(pin, value)) return false;
    out.pins.push_back(value);
  }
  return !out.pins.empty();
}
}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  // The first four arguments are positional, and KEY must read as a number.
  if (argc < 5) return Usage();
  uint32_t key = 0;
  if (!ParseNumber(argv[4], key)) return Usage();
  std::vector<ChannelSpec> channels;
  uint32_t ignition = 0;
  int seconds = 0;
  // Each option takes the next argument as its value; a missing value, an unknown option or an
  // unreadable number leads to the usage message.
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    uint32_t number = 0;
    if (arg == "--channel") {
      ChannelSpec spec;
      if (!ParseChannel(value, spec)) return Usage();
      channels.push_back(spec);
    } else if (arg == "--ignition" && ParseNumber(value, number)) {
      ignition = number;
    } else if (arg == "--seconds" && ParseNumber(value, number)) {
      seconds = static_cast<int>(number);
    } else {
      return Usage();
    }
  }
  // The defaults apply only when no --channel was given.
  if (channels.empty()) {
    channels.push_back(ChannelSpec{CAN, {6, 14}, 500000, 0});
    channels.push_back(ChannelSpec{CAN, {3, 11}, 500000, 0});
  }

  const std::string library = korvain::platform::ProjectLibraryPath("Shadowlane.so");
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "shadowlane-cli: Failed to load %s: %s\n", library.c_str(), ::dlerror());
    return 1;
  }
  using Create = Shadowlane* (*)(void*);
  auto create = reinterpret_cast<Create>(::dlsym(handle, "CreateShadowlane"));
  // A missing CreateShadowlane symbol and a null object both end in the message below.
  Shadowlane* lane = create ? create(nullptr) : nullptr;
  if (!lane) {
    std::fprintf(stderr, "shadowlane-cli: %s gives no object\n", library.c_str());
    return 1;
  }

  // Set before Open, so a signal during Open or Connect only sets the flag; the report loop then
  // checks it first and makes no report.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const int32_t status = lane->Open(argv[1], argv[2], argv[3], key);
  std::printf("open: status %d (%s)\n", status, korvain::relay::shadow::StatusName(status));
  std::fflush(stdout);
  // Any status but no-error closes the lane and exits with 1.
  if (status != korvain::relay::shadow::REMOTE_STATUS_NOERROR) {
    lane->Close();
    return 1;
  }
  int exitCode = 0;
  // Every channel is tried; a failed one sets the exit code to 1 and prints channel 0, and the
  // rest still connect.
  for (const ChannelSpec& c : channels) {
    uint32_t id = 0;
    const bool ok = lane->Connect(c.protocol, c.pins.data(), static_cast<uint32_t>(c.pins.size()),
                                  c.baud, c.fdRate, &id);
    std::printf("connect protocol 0x%X baud %u fd %u: %s, channel %u\n", c.protocol, c.baud,
                c.fdRate, ok ? "ok" : "failed", ok ? id : 0);
    if (!ok) exitCode = 1;
  }
  // Forwarding is enabled after all connects, whether they succeeded or not.
  lane->EnableForward(ignition);
  std::printf("forwarding on, ignition pin %u\n", ignition);
  std::fflush(stdout);

  // After each report, 20 sleeps of 100 ms check the flag, so Ctrl-C ends the wait within about
  // 100 ms. --seconds 5 gives reports at elapsed 0, 2 and 4, about 6 s in all.
  for (int elapsed = 0; !gStop && (seconds == 0 || elapsed < seconds); elapsed += 2) {
    int32_t current = 0;
    char address[32] = {}, user[64] = {};
    lane->GetConnectionStatus(&current, address, user);
    uint32_t own = 0, peer = 0;
    lane->GetPing(&own, &peer);
    std::printf("status %d (%s) peer %s user %s sent %llu read %llu ping %u ms peer ping %u ms\n",
                current, korvain::relay::shadow::StatusName(current), address, user,
                static_cast<unsigned long long>(lane->GetClientSendLength()),
                static_cast<unsigned long long>(lane->GetClientReadLength()), own, peer);
    std::fflush(stdout);
    for (int i = 0; i < 20 && !gStop; ++i) ::usleep(100000);
  }
  // Reached after a successful Open whether the loop ended by signal or by time.
  lane->Close();
  std::printf("closed\n");
  return exitCode;
}
