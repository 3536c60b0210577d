// vci-sim: a VCI as the PC software expects it, for tests and demos.
//
//   vci-sim [--bind ADDR] [--port N] [--fault NAME] [--seed N] [--echo]
//           [--rx-rate N] [--rx-channel N] [--rx-length N] [--log FILE]
//           [--control] [--wifi [--wifi-port N] [--wifi-fault NAME] [--wifi-ap SSID:KEY]...]
//
// The device link listens on ADDR:N (default 127.0.0.1:38881).  --control
// reads commands from standard input ("inject CHANNEL COUNT [LENGTH]",
// "fault NAME", "rate N [LENGTH [CHANNEL]]", "pin PIN MILLIVOLTS", "channels",
// "drop", "reset", "quit").
// --wifi also serves the WiFi module on ADDR (TCP 38882); control command
// "wifi-fault NAME".  Runs until SIGINT/SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "tools/vci-sim/DeviceLinkServer.h"
#include "tools/vci-sim/Discovery.h"
#include "tools/vci-sim/WifiModuleServer.h"

using namespace korvain::vcisim;

namespace {

// Set by the quit control command; the control loop checks it before reading each line.
std::atomic<bool> g_stop{false};

// Everything the command line sets. Before use, main fills in the discovery and WiFi addresses,
// the WiFi log path and the WiFi seed from the link settings.
struct Config {
  ServerOptions link;
  bool control = false;
  bool discovery = false;  // UDP discovery answers (served by its own module)
  DiscoveryConfig disc;
  bool wifi = false;  // the WiFi module's command service
  WifiModuleOptions wifiModule;
};

// One entry per option: name, whether it takes a value, and what it sets.
struct Option {
  const char* name;
  bool hasValue;
  const char* help;
  // Returns false for a value it rejects, which Parse reports as a bad value.
  std::function<bool(Config&, const std::string&)> apply;
};

// Base 0 lets values be given in decimal, in hex with 0x, or in octal with a leading 0. An empty
// text, trailing characters or a value above 32 bits is refused.
bool ToU32(const std::string& s, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (s.empty() || *end != '\0' || v > 0xFFFFFFFFul) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The list is built anew on each call. Its order is the order Usage prints, and Parse takes the
// following argument as a value only for entries whose hasValue is set.
std::vector<Option> Options() {
  return {
      {"--bind", true, "address of the device link (default 127.0.0.1)",
       [](Config& c, const std::string& v) {
         c.link.bindAddress = v;
         return true;
       }},
      {"--port", true, "TCP port of the device link (default 38881)",
       [](Config& c, const std::string& v) {
         uint32_t p;
         // Port 0 and anything above 65535 are refused before the narrowing cast.
         if (!ToU32(v, p) || p == 0 || p > 65535) return false;
         c.link.port = static_cast<uint16_t>(p);
         return true;
       }},
      {"--fault", true,
       "none|no-seed|zero-seed|split-seed|corrupt|silence|close|split-reply|rx-with-reply",
       [](Config& c, const std::string& v) { return ParseFault(v, c.link.fault); }},
      {"--seed", true, "fixed seed (default: random per connection)",
       [](Config& c, const std::string& v) { return ToU32(v, c.link.seed); }},
      {"--echo", false, "queued messages come back as received messages",
       [](Config& c, const std::string&) {
         c.link.echo = true;
         return true;
       }},
      {"--rx-rate", true, "received messages per second on every open channel",
       [](Config& c, const std::string& v) { return ToU32(v, c.link.rxRate); }},
      {"--rx-channel", true, "channel of generated received messages (default: every one)",
       [](Config& c, const std::string& v) { return ToU32(v, c.link.rxChannel); }},
      {"--rx-length", true, "data bytes of generated received messages (default 8)",
       [](Config& c, const std::string& v) { return ToU32(v, c.link.rxDataLength); }},
      {"--log", true, "request log file",
       [](Config& c, const std::string& v) {
         c.link.logPath = v;
         return true;
       }},
      {"--control", false, "read control commands from standard input",
       [](Config& c, const std::string&) {
         c.control = true;
         return true;
       }},
      {"--discovery", false, "answer UDP discovery probes",
       [](Config& c, const std::string&) {
         c.discovery = true;
         return true;
       }},
      {"--sn", true, "serial number in the discovery answer",
       [](Config& c, const std::string& v) {
         c.disc.serialNumber = v;
         return true;
       }},
      {"--model", true, "model code (portNumber) in the discovery answer (default W9CC01)",
       [](Config& c, const std::string& v) {
         c.disc.model = v;
         return true;
       }},
      {"--disc-port", true, "UDP port of the discovery answer (default 38881)",
       [](Config& c, const std::string& v) {
         uint32_t p;
         if (!ToU32(v, p) || p == 0 || p > 65535) return false;
         c.disc.port = static_cast<uint16_t>(p);
         return true;
       }},
      {"--disc-head", false, "discovery answer with an 8-byte head",
       [](Config& c, const std::string&) {
         c.disc.withHead = true;
         return true;
       }},
      {"--disc-sep", true, "separator of the discovery answer: comma|crlf|lf",
       [](Config& c, const std::string& v) {
         if (v == "comma")
           c.disc.separator = ",";
         else if (v == "crlf")
           c.disc.separator = "\r\n";
         else if (v == "lf")
           c.disc.separator = "\n";
         else
           return false;
         return true;
       }},
      {"--disc-no-count", false, "leave the \"count\" pair out of the discovery answer",
       [](Config& c, const std::string&) {
         c.disc.withCount = false;
         return true;
       }},
      {"--disc-field", true, "KEY=VALUE added to (or replaced in) the discovery answer",
       [](Config& c, const std::string& v) {
         const size_t eq = v.find('=');
         if (eq == std::string::npos || eq == 0) return false;
         c.disc.fields.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         return true;
       }},
      {"--disc-omit", true, "KEY left out of the discovery answer",
       [](Config& c, const std::string& v) {
         c.disc.omit.push_back(v);
         return true;
       }},
      {"--wifi", false, "serve the WiFi module (TCP 38882) on the same address",
       [](Config& c, const std::string&) {
         c.wifi = true;
         return true;
       }},
      {"--wifi-port", true, "TCP port of the WiFi module (default 38882)",
       [](Config& c, const std::string& v) {
         uint32_t p;
         if (!ToU32(v, p) || p == 0 || p > 65535) return false;
         c.wifiModule.port = static_cast<uint16_t>(p);
         return true;
       }},
      {"--wifi-fault", true,
       "none|no-seed|zero-seed|split-seed|silence|corrupt|head-only|split-reply|trailing|"
       "short-length|huge-length|close",
       [](Config& c, const std::string& v) { return ParseWifiFault(v, c.wifiModule.fault); }},
      {"--wifi-ap", true, "SSID:KEY of an access point the module sees (repeatable)",
       [](Config& c, const std::string& v) {
         // Splits at the last colon, so the SSID may contain colons but the key cannot; an empty
         // SSID is refused and an empty key is accepted. Channel and BSSID follow from how many
         // points were already given: channels cycle through 1, 6 and 11, and the third point
         // (index 2) gets channel 11 and a BSSID ending in 61:02.
         const size_t colon = v.rfind(':');
         if (colon == std::string::npos || colon == 0) return false;
         AccessPoint ap;
         ap.ssid = v.substr(0, colon);
         ap.key = v.substr(colon + 1);
         ap.channel = std::to_string(1 + 5 * (c.wifiModule.accessPoints.size() % 3));
         char bssid[18];
         std::snprintf(bssid, sizeof bssid, "00:0c:43:28:61:%02x",
                       static_cast<unsigned>(c.wifiModule.accessPoints.size() & 0xFF));
         ap.bssid = bssid;
         c.wifiModule.accessPoints.push_back(ap);
         return true;
       }},
  };
}

// One line per option, with VALUE marking the options that take one.
void Usage() {
  std::fprintf(stderr, "usage: vci-sim [options]\n");
  for (const auto& o : Options())
    std::fprintf(stderr, "  %-12s %s %s\n", o.name, o.hasValue ? "VALUE" : "     ", o.help);
}

// Returns false for help, an unknown option, a missing value or a rejected value, and main then
// prints usage and exits with 2. The next argument is taken as the value even if it starts with
// dashes. Options apply in the order given, so for a repeated option the last value wins, except
// --wifi-ap, --disc-field and --disc-omit, which each add an entry.
bool Parse(int argc, char** argv, Config& cfg) {
  const auto opts = Options();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") return false;
    const Option* found = nullptr;
    for (const auto& o : opts)
      if (a == o.name) found = &o;
    if (!found) {
      std::fprintf(stderr, "vci-sim: unknown option %s\n", a.c_str());
      return false;
    }
    std::string value;
    if (found->hasValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vci-sim: %s needs a value\n", a.c_str());
        return false;
      }
      value = argv[++i];
    }
    if (!found->apply(cfg, value)) {
      std::fprintf(stderr, "vci-sim: bad value for %s: %s\n", a.c_str(), value.c_str());
      return false;
    }
  }
  return true;
}

// Handles one command per input line until quit or the end of input. discovery and wifi are null
// when those services are not running, and their commands then fall through to the command list.
void ControlLoop(DeviceLinkServer& server, Discovery* discovery, WifiModuleServer* wifi) {
  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") {
      g_stop = true;
      ::kill(::getpid(), SIGTERM);  // wakes the main thread's wait
    } else if (cmd == "inject") {
      // Fields left off keep these defaults, because extraction from an exhausted line leaves the
      // variable unchanged.
      uint32_t ch = 0, count = 1, len = 8;
      in >> ch >> count >> len;
      std::vector<RxRecord> recs;
      const auto channels = server.Services().Channels();
      const auto it = channels.find(ch);
      // Each record takes the protocol its channel was opened with, or CAN for a channel that is
      // not open, and `len` data bytes all equal to the record's index modulo 256. The printed
      // "sent" or "no connection" reflects what Inject returned.
      for (uint32_t i = 0; i < count; ++i)
        recs.push_back(RxRecord{ch, it != channels.end() ? it->second : CAN, i, 0, 0,
                                std::vector<uint8_t>(len, static_cast<uint8_t>(i))});
      std::printf("inject %u messages on channel %u: %s\n", count, ch,
                  server.Inject(recs) ? "sent" : "no connection");
    } else if (cmd == "fault") {
      std::string name;
      in >> name;
      Fault f;
      if (ParseFault(name, f))
        server.SetFault(f), std::printf("fault %s\n", FaultName(f));
      else
        std::printf("unknown fault %s\n", name.c_str());
    } else if (cmd == "rate") {
      // Fields left off keep 0, 8 and 0, as with inject.
      uint32_t r = 0, len = 8, ch = 0;
      in >> r >> len >> ch;
      server.SetRxRate(r, len, ch);
      std::printf("rate %u/s, %u bytes, channel %u\n", r, len, ch);
    } else if (cmd == "pin") {
      uint32_t pin = 0, millivolts = 0;
      in >> pin >> millivolts;
      server.Services().SetPinVoltage(pin, millivolts);
      std::printf("pin %u at %u mV\n", pin, millivolts);
    } else if (cmd == "channels") {
      const auto channels = server.Services().Channels();
      std::printf("channels %zu:", channels.size());
      for (const auto& [id, protocol] : channels) std::printf(" %u/0x%X", id, protocol);
      std::printf("\n");
    } else if (cmd == "drop") {
      server.DropConnections();
      std::printf("connections dropped\n");
    } else if (cmd == "reset") {
      server.ResetConnections();
      std::printf("connections reset\n");
    } else if (cmd == "discovery" && discovery) {
      std::string onOff;
      in >> onOff;
      // Any word other than "off", or no word at all, turns answers back on.
      discovery->SetSilent(onOff == "off");
      std::printf("discovery answers %s\n", onOff == "off" ? "off" : "on");
    } else if (cmd == "wifi-fault" && wifi) {
      std::string name;
      in >> name;
      WifiFault f;
      if (ParseWifiFault(name, f))
        wifi->SetFault(f), std::printf("wifi fault %s\n", WifiFaultName(f));
      else
        std::printf("unknown wifi fault %s\n", name.c_str());
    } else if (!cmd.empty()) {
      std::printf(
          "commands: inject CH COUNT [LEN] | fault NAME | rate N [LEN [CH]] | pin PIN MV |"
          " channels | drop | reset |"
          " discovery on|off | wifi-fault NAME | quit\n");
    }
    // Flushed after each reply so that a program driving standard input sees every answer at once.
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  Config cfg;
  // Nothing reads the requests back from this process (--log writes them):
  // none are kept in memory.
  cfg.link.keepRequests = false;
  // Exits with 2 for a usage error and with 1 when a service fails to start.
  if (!Parse(argc, argv, cfg)) {
    Usage();
    return 2;
  }
  // SIGINT and SIGTERM are taken by the main thread's wait alone: every
  // thread started from here on blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads created later inherit this mask, which is why it is set before any service starts.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  DeviceLinkServer server(cfg.link);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "vci-sim: device link on %s:%u: %s\n", cfg.link.bindAddress.c_str(),
                 cfg.link.port, error.c_str());
    return 1;
  }
  std::printf("vci-sim: device link on %s:%u (fault %s)\n", cfg.link.bindAddress.c_str(),
              cfg.link.port, FaultName(cfg.link.fault));
  // Each service that fails to start stops the ones already started before main returns 1.
  std::unique_ptr<Discovery> discovery;
  if (cfg.discovery) {
    cfg.disc.bindAddress = cfg.link.bindAddress;
    discovery = std::make_unique<Discovery>(cfg.disc);
    // One line once an answer went out, so a watcher knows the PC was reached.
    discovery->OnAnswer([answered = false]() mutable {
      if (answered) return;
      answered = true;
      std::printf("vci-sim: answered the first discovery probe\n");
      std::fflush(stdout);
    });
    if (!discovery->Start(&error)) {
      std::fprintf(stderr, "vci-sim: discovery on %s:%u: %s\n", cfg.disc.bindAddress.c_str(),
                   cfg.disc.port, error.c_str());
      server.Stop();
      return 1;
    }
    std::printf("vci-sim: discovery answers on UDP %s:%u (sn %s, model %s)\n",
                cfg.disc.bindAddress.c_str(), cfg.disc.port, cfg.disc.serialNumber.c_str(),
                cfg.disc.model.c_str());
  }
  std::unique_ptr<WifiModuleServer> wifi;
  if (cfg.wifi) {
    // The WiFi module shares the link's address and log file, each server appending through its
    // own handle. It also uses the link's fixed seed when one was given; otherwise it draws its
    // own seeds.
    cfg.wifiModule.bindAddress = cfg.link.bindAddress;
    cfg.wifiModule.logPath = cfg.link.logPath;
    if (cfg.link.seed) cfg.wifiModule.seed = cfg.link.seed;
    wifi = std::make_unique<WifiModuleServer>(cfg.wifiModule);
    if (!wifi->Start(&error)) {
      std::fprintf(stderr, "vci-sim: wifi module on %s:%u: %s\n",
                   cfg.wifiModule.bindAddress.c_str(), cfg.wifiModule.port, error.c_str());
      if (discovery) discovery->Stop();
      server.Stop();
      return 1;
    }
    // Ending the pass-through program (or a reboot) frees the VCI.
    wifi->OnEndPassThru([&server] { server.DropConnections(); });
    std::printf("vci-sim: wifi module on %s:%u (fault %s)\n", cfg.wifiModule.bindAddress.c_str(),
                cfg.wifiModule.port, WifiFaultName(cfg.wifiModule.fault));
  }
  std::fflush(stdout);

  std::thread control;
  if (cfg.control) {
    // Detached, so the thread may still be blocked reading standard input when main returns.
    control = std::thread(
        [&server, &discovery, &wifi] { ControlLoop(server, discovery.get(), wifi.get()); });
    control.detach();
  }
  int taken = 0;
  // Retries until sigwait succeeds; `taken` receives the signal that arrived but is not used
  // further.
  while (sigwait(&stopSignals, &taken) != 0) {
  }
  // The services stop in the reverse order of starting.
  if (wifi) wifi->Stop();
  if (discovery) discovery->Stop();
  server.Stop();
  // The count is the device link's connections only, not the WiFi module's.
  std::printf("vci-sim: stopped after %zu connection(s)\n", server.AcceptedCount());
  return 0;
}
