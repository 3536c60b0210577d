// linkharbor-cli: drives Linkharbor as the main program does.
//
//   linkharbor-cli serve PORT [USER] [--doip MODE] [--seconds N]
//
// Linkharbor.so is loaded from beside this program.  `serve` constructs the
// LAN relay object listening on PORT, sets the DoIP mode when asked, polls
// status, counters and ping every 2 s, and destructs it on Ctrl-C (or after
// N seconds).
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"
#include "relay/linkharbor/Linkharbor.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Usage() {
  std::fprintf(stderr, "usage: linkharbor-cli serve PORT [USER] [--doip MODE] [--seconds N]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (argc < 3 || std::string(argv[1]) != "serve") return Usage();
  const char* user = "";
  int doip = -1;
  int seconds = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--doip" && i + 1 < argc) {
      doip = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (i == 3 && arg.rfind("--", 0) != 0) {
      user = argv[i];
    } else {
      return Usage();
    }
  }
  const std::string library = korvain::platform::ProjectLibraryPath("Linkharbor.so");
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "linkharbor-cli: cannot load %s: %s\n", library.c_str(), ::dlerror());
    return 1;
  }
  using Construct = Linkharbor* (*)(const char*, int32_t, int32_t*);
  using Destruct = void (*)(Linkharbor*);
  auto construct = reinterpret_cast<Construct>(::dlsym(handle, "Linkharbor_Construct"));
  auto destruct = reinterpret_cast<Destruct>(::dlsym(handle, "Linkharbor_Destruct"));
  if (!construct || !destruct) {
    std::fprintf(stderr, "linkharbor-cli: %s lacks an export\n", library.c_str());
    return 1;
  }
  int32_t status = 0;
  Linkharbor* relay = construct(user, std::atoi(argv[2]), &status);
  std::printf("construct: status %d (%s)\n", status, korvain::relay::haven::StatusName(status));
  std::fflush(stdout);
  if (!relay) return 1;
  if (doip >= 0) relay->SetDoipMod(doip);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  for (int elapsed = 0; !gStop && (seconds == 0 || elapsed < seconds); elapsed += 2) {
    char sn[32] = {}, ip[32] = {}, peer[64] = {};
    uint64_t sent = 0, read = 0;
    int32_t ping = 0;
    relay->GetConnectionStatus(&status, sn, ip, peer);
    relay->GetClientSendLength(&sent);
    relay->GetClientReadLength(&read);
    relay->GetPing(&ping);
    std::printf("status %d (%s) sn %s user %s sent %llu read %llu ping %d ms\n", status,
                korvain::relay::haven::StatusName(status), sn, peer,
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(read), ping);
    std::fflush(stdout);
    for (int i = 0; i < 20 && !gStop; ++i) ::usleep(100000);
  }
  destruct(relay);
  return 0;
}
