// linkhaven-cli: tries Linkhaven by hand.
//
//   linkhaven-cli lookup SN CODE
//   linkhaven-cli connect SERVER SN USER KEY [--doip MODE] [--seconds N]
//
// `lookup` runs the library's lookup (relay/linkhaven/RelayServerLookup.h)
// in the program itself: one request, and when it fails, that request's
// reason.  `connect` loads Linkhaven.so from beside this program.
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
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkhaven/RelayServerLookup.h"

namespace {
// Set by the signal handler and polled by the loop; sig_atomic_t and volatile make that write
// valid from a handler.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: linkhaven-cli lookup SN CODE\n"
               "       linkhaven-cli connect SERVER SN USER KEY [--doip MODE] [--seconds N]\n");
  return 2;
}

// One lookup, as Linkhaven_GetServerIp makes it, with the reason of its
// failure.
int Lookup(const char* sn, const char* code) {
  // Receives the looked-up address when the lookup succeeds.
  char address[20] = {};
  std::string why;
  bool ok = false;
  // An exception from the lookup becomes the printed reason, so it ends with a failure line and 1
  // instead of terminating.
  try {
    ok = korvain::relay::LookupRelayServer(sn, code, address, nullptr, &why);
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
  if (command == "lookup") {
    if (argc != 4) return Usage();
    return Lookup(argv[2], argv[3]);
  }
  // connect needs SERVER SN USER KEY, so at least six arguments counting the program and command.
  if (command != "connect" || argc < 6) return Usage();
  const std::string library = korvain::platform::ProjectLibraryPath("Linkhaven.so");
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "linkhaven-cli: cannot load %s: %s\n", library.c_str(), ::dlerror());
    return 1;
  }
  using Construct = Linkhaven* (*)(const char*, const char*, const char*, uint32_t, int32_t*);
  using Destruct = void (*)(Linkhaven*);
  auto construct = reinterpret_cast<Construct>(::dlsym(handle, "Linkhaven_Construct"));
  auto destruct = reinterpret_cast<Destruct>(::dlsym(handle, "Linkhaven_Destruct"));
  if (!construct || !destruct) {
    std::fprintf(stderr, "linkhaven-cli: %s lacks an export\n", library.c_str());
    return 1;
  }
  int doip = -1;
  int seconds = 0;
  // Options are read in pairs from index 6; a single last argument with no value after it is not
  // read.
  for (int i = 6; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--doip")
      doip = std::atoi(argv[i + 1]);
    else if (option == "--seconds")
      seconds = std::atoi(argv[i + 1]);
    else
      return Usage();
  }
  int32_t status = 0;
  // KEY is parsed as decimal; text that is not a number gives 0.
  Linkhaven* relay = construct(argv[2], argv[3], argv[4],
                               static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), &status);
  std::printf("construct: status %d (%s)\n", status, korvain::relay::haven::StatusName(status));
  if (!relay) return 1;
  if (doip >= 0) relay->SetDoipMod(doip);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // One pass per second; with --seconds 0 (the default) it runs until SIGINT or SIGTERM.
  for (int elapsed = 0; !gStop && (seconds == 0 || elapsed < seconds); ++elapsed) {
    char ip[32] = {}, user[64] = {};
    uint64_t sent = 0, read = 0;
    int32_t own = 0, peer = 0;
    relay->GetConnectionStatus(&status, ip, user);
    relay->GetClientSendLength(&sent);
    relay->GetClientReadLength(&read);
    relay->GetPing(&own, &peer);
    std::printf("status %d (%s) peer %s user %s sent %llu read %llu ping %d/%d ms\n", status,
                korvain::relay::haven::StatusName(status), ip, user,
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(read), own,
                peer);
    std::fflush(stdout);
    ::sleep(1);
  }
  // Reached after a signal or the time limit, so the relay is always destructed on a normal end.
  destruct(relay);
  return 0;
}
