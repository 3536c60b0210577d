// relay-server: a stand-in for the internet relay server.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "tools/relay-server/RelayServer.h"

namespace {
// Only the SIGINT and SIGTERM handler sets it; main polls it.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

void Usage() {
  std::cerr
      << "usage: relay-server [--bind ADDR] [--port N] [--seed N] [--device "
         "SN:KEY[:USER[:IP]]]...\n"
         "                    [--no-seed] [--split-seed] [--junk-with-seed] [--split-frames] "
         "[--bad-check]\n"
         "                    [--silent-after-login] [--close-after-login] [--refuse CODE] [-v]\n";
}
}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  korvain::tools::RelayServer::Options options;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Returns the option's value, or prints the usage and exits with 2 when none is left.
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) {
          Usage();
          std::exit(2);
        }
        return argv[++i];
      };
      // --seed reads with base 0, so hex with 0x works; a number stoul or stoi cannot read throws
      // and ends at the usage message below.
      if (arg == "--bind")
        options.bindAddress = next();
      else if (arg == "--port")
        options.port = static_cast<uint16_t>(std::stoul(next()));
      else if (arg == "--seed")
        options.seed = static_cast<uint32_t>(std::stoul(next(), nullptr, 0));
      else if (arg == "--no-seed")
        options.sendSeed = false;
      else if (arg == "--junk-with-seed")
        options.junkWithSeed = true;
      else if (arg == "--split-seed")
        options.splitSeed = true;
      else if (arg == "--split-frames")
        options.splitFrames = true;
      else if (arg == "--bad-check")
        options.corruptAfterLogin = true;
      else if (arg == "--silent-after-login")
        options.silentAfterLogin = true;
      else if (arg == "--close-after-login")
        options.closeAfterLogin = true;
      else if (arg == "--refuse")
        options.refuseCode = std::stoi(next());
      else if (arg == "-v")
        options.verbose = true;
      else if (arg == "--device") {
        // SN:KEY[:USER[:IP]]
        const std::string spec = next();
        korvain::tools::RelayServer::Device device;
        size_t a = spec.find(':');
        if (a == std::string::npos) {
          Usage();
          return 2;
        }
        const std::string sn = spec.substr(0, a);
        size_t b = spec.find(':', a + 1);
        device.key = static_cast<uint32_t>(std::stoul(spec.substr(a + 1, b - a - 1)));
        if (b != std::string::npos) {
          size_t c = spec.find(':', b + 1);
          device.user = spec.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
          if (c != std::string::npos) device.ip = spec.substr(c + 1);
        }
        // A later --device with the same serial number replaces the earlier one.
        options.devices[sn] = device;
      } else {
        Usage();
        return 2;
      }
    }
  } catch (const std::exception&) {  // a number that does not read as one
    Usage();
    return 2;
  }
  // Checked before Start too, so a conflict is not reported as a listen error.
  const std::string conflict = korvain::tools::RelayServer::Conflict(options);
  if (!conflict.empty()) {
    std::cerr << "relay-server: " << conflict << "\n";
    return 2;
  }
  // The handlers only set the flag; the wait loop below acts on it.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  korvain::tools::RelayServer server(options);
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << "relay-server: cannot listen on " << options.bindAddress << ":" << options.port
              << ": " << error << "\n";
    return 1;
  }
  // server.port() is printed, not the option, so port 0 shows the port actually bound.
  std::cout << "relay-server listening on " << options.bindAddress << ":" << server.port()
            << std::endl;
  while (!gStop) ::usleep(100000);
  // Reached once the 100 ms poll above sees the flag; Stop runs here on the main thread.
  server.Stop();
  return 0;
}
