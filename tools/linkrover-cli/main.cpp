// linkrover-cli: drives Linkrover as the main program does.
//
//   linkrover-cli lookup
//   linkrover-cli connect SERVER PORT SN USER KEY [DEVICEKEY] [--seconds N]
//
// Linkrover.so is loaded from beside this program.  `connect` constructs the
// relay object, polls status, counters and ping every 2 s, and destructs it
// on Ctrl-C (or after N seconds).  A lookup that fails is made once more by
// the program's own copy of the lookup, which says why.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/RootPath.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/linkrover/ServerLookup.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: linkrover-cli lookup\n"
               "       linkrover-cli connect SERVER PORT SN USER KEY [DEVICEKEY] [--seconds N]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (argc < 2) return Usage();
  const std::string library = korvain::platform::ProjectLibraryPath("Linkrover.so");
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "linkrover-cli: cannot load %s: %s\n", library.c_str(), ::dlerror());
    return 1;
  }
  using GetServerIp = bool (*)(char*);
  using Construct = Linkrover* (*)(const char*, int32_t, const char*, const char*, uint32_t,
                                   const char*, int32_t*);
  using Destruct = void (*)(Linkrover*);
  auto getServerIp = reinterpret_cast<GetServerIp>(::dlsym(handle, "Linkrover_GetServerIp"));
  auto construct = reinterpret_cast<Construct>(::dlsym(handle, "Linkrover_Construct"));
  auto destruct = reinterpret_cast<Destruct>(::dlsym(handle, "Linkrover_Destruct"));
  if (!getServerIp || !construct || !destruct) {
    std::fprintf(stderr, "linkrover-cli: %s lacks an export\n", library.c_str());
    return 1;
  }
  const std::string command = argv[1];
  if (command == "lookup") {
    char address[20] = {};
    const bool ok = getServerIp(address);
    if (ok) {
      std::printf("ok %s\n", address);
      return 0;
    }
    // Why: the same lookup once more, with its reason.
    std::string why;
    char again[20] = {};
    korvain::relay::IcmpProber prober;
    if (korvain::relay::LookupRelayServer(again, prober, nullptr, &why))
      why = "the lookup failed once, then found " + std::string(again);
    std::printf("failed (%s)\n", why.c_str());
    return 1;
  }
  if (command != "connect" || argc < 7) return Usage();
  const char* deviceKey = nullptr;
  int seconds = 0;
  for (int i = 7; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (!deviceKey && arg.rfind("--", 0) != 0) {
      deviceKey = argv[i];
    } else {
      return Usage();
    }
  }
  int32_t status = 0;
  Linkrover* relay =
      construct(argv[2], std::atoi(argv[3]), argv[4], argv[5],
                static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)), deviceKey, &status);
  std::printf("construct: status %d (%s)\n", status, korvain::relay::rover::StatusName(status));
  std::fflush(stdout);
  if (!relay) return 1;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  for (int elapsed = 0; !gStop && (seconds == 0 || elapsed < seconds); elapsed += 2) {
    int8_t current = 0;
    char user[32] = {}, ip[32] = {};
    relay->GetConnectionStatus(&current, user, ip);
    std::printf("status %d (%s) peer %s user %s sent %llu read %llu ping %d ms\n", current,
                korvain::relay::rover::StatusName(current), ip, user,
                static_cast<unsigned long long>(relay->GetClientSendLength()),
                static_cast<unsigned long long>(relay->GetClientReadLength()), relay->GetPing());
    std::fflush(stdout);
    for (int i = 0; i < 20 && !gStop; ++i) ::usleep(100000);
  }
  destruct(relay);
  return 0;
}
