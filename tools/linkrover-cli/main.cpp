// linkrover-cli: drives Linkrover as the main program does.
//
//   linkrover-cli lookup
//   linkrover-cli connect SERVER PORT SN USER KEY [DEVICEKEY] [--seconds N]
//
// `lookup` runs the library's lookup (relay/linkrover/ServerLookup.h) in the
// program itself, logged as the library logs it: one request, and when it
// fails, that request's reason.  `connect` loads Linkrover.so from beside
// this program, constructs the relay object, polls status, counters and ping
// every 2 s, and destructs it on Ctrl-C (or after N seconds).
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"
#include "relay/common/QuorvexLogger.h"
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

// One lookup, as Linkrover_GetServerIp makes it, with the reason of its
// failure.  Its lines go to a log of the library's name, which the library
// opens when it is loaded.
int Lookup() {
  char address[20] = {};
  std::string why;
  bool ok = false;
  try {
    korvain::relay::QuorvexLogger::OpenNew("Linkrover");
    korvain::relay::IcmpProber prober;
    ok = korvain::relay::LookupRelayServer(address, prober, nullptr, &why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (ok) {
    std::printf("ok %s\n", address);
    return 0;
  }
  std::printf("failed (%s)\n", why.c_str());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "lookup") return Lookup();
  if (command != "connect" || argc < 7) return Usage();
  const std::string library = korvain::platform::ProjectLibraryPath("Linkrover.so");
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "linkrover-cli: cannot load %s: %s\n", library.c_str(), ::dlerror());
    return 1;
  }
  using Construct = Linkrover* (*)(const char*, int32_t, const char*, const char*, uint32_t,
                                   const char*, int32_t*);
  using Destruct = void (*)(Linkrover*);
  auto construct = reinterpret_cast<Construct>(::dlsym(handle, "Linkrover_Construct"));
  auto destruct = reinterpret_cast<Destruct>(::dlsym(handle, "Linkrover_Destruct"));
  if (!construct || !destruct) {
    std::fprintf(stderr, "linkrover-cli: %s lacks an export\n", library.c_str());
    return 1;
  }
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
