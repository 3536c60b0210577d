// airtuner-cli: one subcommand per Airtuner operation, so that a person can
// configure a (simulated) VCI's WiFi module from a shell.
//
//   airtuner-cli COMMAND ADDRESS [ARGUMENTS]
//
// A KEY or PASSWORD given as "-" is read from the first line of standard
// input, so that it stays out of the process list.  Exit status: 0 done (the
// module answered), 1 the operation failed (the reason is printed: the
// character or length that was refused before sending, the module's FAIL
// answer, or why no answer came), 2 usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "wifi-module/Airtuner.h"
#include "wifi-module/ModuleText.h"
#include "wire/Endpoints.h"

namespace {

using namespace korvain::wifi;

// The time-out in milliseconds for each wait in WaitFor; the "within 2 s" text in NoAnswerReason
// states the same value, so the two change together.
constexpr int kCheckMs = 2000;

// Prints the command summary to stderr and returns exit status 2; main also ends here when a
// command's name or argument count matches nothing.
int Usage() {
  std::fprintf(
      stderr,
      "usage: airtuner-cli COMMAND ADDRESS [ARGUMENTS]\n"
      "  scan ADDRESS                    access points the module sees\n"
      "  ap-info ADDRESS                 the access point the module is connected to\n"
      "  connect ADDRESS SSID [KEY]      connect the module (no KEY: default pass phrase)\n"
      "  client-status ADDRESS           connected or not\n"
      "  get-wifi ADDRESS                the VCI's own WiFi name and pass phrase\n"
      "  set-wifi ADDRESS NAME PASSWORD  set them\n"
      "  get-key ADDRESS [SN]            the remote key\n"
      "  set-key ADDRESS KEY [SN]        set the remote key\n"
      "  get-enet ADDRESS | set-enet ADDRESS on|off           Ethernet switch\n"
      "  get-usb-wifi ADDRESS | set-usb-wifi ADDRESS on|off   USB-WiFi switch\n"
      "  buzz ADDRESS                    make the VCI beep\n"
      "  reboot ADDRESS                  reboot the VCI\n"
      "  reset ADDRESS                   reset the module's configuration\n"
      "  config-reset ADDRESS            the same, waiting for the module's answer\n"
      "  release ADDRESS                 end the pass-through program (free the VCI)\n"
      "  restart-passthru ADDRESS        restart the pass-through program\n"
      "A KEY or PASSWORD of \"-\" is read from standard input.\n");
  return 2;
}

// "-" stands for the first line of standard input.
std::string Secret(const std::string& arg) {
  // Any argument other than a lone "-" is taken as it stands.
  if (arg != "-") return arg;
  std::string line;
  // Only one line is read; if standard input is already at its end, the result is an empty string.
  std::getline(std::cin, line);
  // Drops a trailing CR, so input ending in CR LF gives the same secret as input ending in LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Accepts on/1 and off/0 only; on any other word `on` is left unchanged and false sends main on to
// the usage text.
bool OnOff(const std::string& v, bool& on) {
  if (v == "on" || v == "1")
    on = true;
  else if (v == "off" || v == "0")
    on = false;
  else
    return false;
  return true;
}

// Waits up to kCheckMs for `events` on `fd`; the poll's revents, 0 on time-out.
short WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc;
  // A signal that interrupts poll restarts the full wait; any other error gives 0, just as a
  // time-out does.
  do rc = ::poll(&p, 1, kCheckMs);
  while (rc < 0 && errno == EINTR);
  // Callers test only for zero, so POLLERR or POLLHUP count as an event and the cause is read
  // afterwards.
  return rc > 0 ? p.revents : 0;
}

// Why the module at `address` gave no answer: the address, the connection to
// its port or its seed, found with a connection of our own that sends
// nothing.
std::string NoAnswerReason(const std::string& address) {
  // Names the address and the port, for use in every message below.
  const std::string where = address + " port " + std::to_string(korvain::wire::kWifiModulePort);
  sockaddr_storage to{};
  socklen_t toLength = 0;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  // IPv6 is tried first; text that parses as neither family gets its own message before any socket
  // is made.
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(korvain::wire::kWifiModulePort);
    toLength = sizeof *v6;
  } else if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(korvain::wire::kWifiModulePort);
    toLength = sizeof *v4;
  } else {
    return "\"" + address + "\" is no IPv4 or IPv6 address";
  }
  // Non-blocking, so connect returns at once and WaitFor bounds the wait for it.
  const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  std::string reason;
  int error = 0;
  // A refusal may show at once, with errno set by connect, or after EINPROGRESS only once the
  // socket is writable, when SO_ERROR holds the outcome.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), toLength) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      error = 0;
      if (WaitFor(fd, POLLOUT) == 0) {
        // A time-out sets the reason here and leaves error at 0, so the generic message below is
        // not used.
        reason = "no connection to " + where + " within 2 s";
      } else {
        socklen_t len = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      }
    }
  }
  if (reason.empty() && error != 0)
    reason = "no connection to " + where + ": " + std::strerror(error);
  if (reason.empty()) {
    // Reads up to the four bytes of the seed the module sends first; nothing is ever written on
    // this connection.
    uint8_t seed[4];
    size_t got = 0;
    bool closed = false;
    while (got < sizeof seed && WaitFor(fd, POLLIN) != 0) {
      const ssize_t n = ::recv(fd, seed + got, sizeof seed - got, 0);
      // recv returning 0 is an orderly close; a negative value is treated the same way.
      if (n <= 0) {
        closed = true;
        break;
      }
      got += static_cast<size_t>(n);
    }
    // There are three outcomes. If all four seed bytes arrived, the module is up but its answer
    // was missing or invalid. Otherwise the peer closed first, or the wait timed out, even after
    // some seed bytes.
    if (got == sizeof seed)
      reason = "the module at " + where + " sends its seed, but no valid answer came in time";
    else if (closed)
      reason = "the module at " + where + " closed the connection before its seed";
    else
      reason = "the module at " + where + " accepted the connection but sent no seed";
  }
  ::close(fd);
  return reason;
}

// Printed on stdout like the ok line, so a script reads the outcome from one stream; gives exit
// status 1.
int Failed(const std::string& what, const std::string& reason) {
  std::printf("%s: failed: %s\n", what.c_str(), reason.c_str());
  return 1;
}

// A text refused before anything was sent.
int Refused(const std::string& what, const char* which, const std::string& fault) {
  // Names the rejected text and adds that nothing was sent.
  return Failed(what, std::string(which) + " " + fault + "; nothing was sent");
}

int Result(bool ok, const std::string& what, const std::string& address) {
  // Used where false means only that no answer came, so the reason comes from probing the
  // connection.
  if (!ok) return Failed(what, NoAnswerReason(address));
  std::printf("%s: ok\n", what.c_str());
  return 0;
}

// For results that are also what a missing answer gives (an empty list, "not
// connected", "off"): whether the module answers at all, asked with a
// request that always has a non-empty answer.
bool ModuleAnswers(Airtuner& tuner, const std::string& address) {
  // A non-empty reply is the only evidence; each probe costs one more request to the module.
  return !tuner.Get_Wifi_Info(address).empty();
}

bool StartsWith(const std::string& text, const char* word) {
  // A text shorter than `word` compares as unequal, so it does not match.
  return text.compare(0, std::strlen(word), word) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  // Every command needs at least a name and an address.
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  const std::string address = argv[2];
  const std::vector<std::string> args(argv + 3, argv + argc);
  // Inclusive bounds on the number of arguments after the address; a command whose count falls
  // outside them goes on down the chain and ends in Usage.
  auto need = [&](size_t lo, size_t hi) { return args.size() >= lo && args.size() <= hi; };
  Airtuner tuner;

  if (cmd == "scan" && need(0, 0)) {
    const auto list = tuner.get_ap_list(address);
    // An empty list is ambiguous, so the probe tells a module that sees no access points from one
    // that did not answer.
    if (list.empty() && !ModuleAnswers(tuner, address)) return Failed(cmd, NoAnswerReason(address));
    std::printf("%-4s %-32s %-19s %-22s %-8s %-7s %-7s %s\n", "ch", "ssid", "bssid", "security",
                "signal", "mode", "extch", "type");
    for (const auto& ap : list)
      std::printf("%-4s %-32s %-19s %-22s %-8s %-7s %-7s %s\n", ap.channel, ap.ssid, ap.bssid,
                  ap.security, ap.signal, ap.mode, ap.extch, ap.type);
    std::printf("%zu access point(s)\n", list.size());
    return 0;
  }
  if (cmd == "ap-info" && need(0, 0)) {
    const apclient_info i = tuner.get_ap_info(address);
    // An empty SSID means either no connection or no answer; the probe decides which.
    if (!i.ssid[0]) {
      if (!ModuleAnswers(tuner, address)) return Failed(cmd, NoAnswerReason(address));
      std::printf("ap-info: connected to no access point\n");
      return 0;
    }
    std::printf("ssid: %s\nbssid: %s\nchannel: %s\nsecurity: %s\ncipher: %s\nstatus: %s\n", i.ssid,
                i.bssid, i.channel, i.security, i.cipher, i.status);
    return 0;
  }
  if (cmd == "connect" && need(1, 2)) {
    // The key is read, perhaps from stdin, before the name is checked. An empty key skips the key
    // check and leaves the module to use its default pass phrase.
    const std::string key = args.size() > 1 ? Secret(args[1]) : std::string();
    if (const std::string f = ConnectNameFault(args[0]); !f.empty())
      return Refused(cmd, "the network name", f);
    if (const std::string f = key.empty() ? "" : ConnectKeyFault(key); !f.empty())
      return Refused(cmd, "the key", f);
    const std::string answer = tuner.connect_to_ap(address, args[0], key);
    if (answer.empty()) return Failed(cmd, NoAnswerReason(address));
    // The module says FAIL when it could not join the access point.
    if (StartsWith(answer, "FAIL")) return Failed(cmd, "the module answered \"" + answer + "\"");
    std::printf("answer: %s\n", answer.c_str());
    return 0;
  }
  if (cmd == "client-status" && need(0, 0)) {
    const bool connected = tuner.get_client_status(address);
    if (!connected && !ModuleAnswers(tuner, address)) return Failed(cmd, NoAnswerReason(address));
    std::printf("%s\n", connected ? "connected" : "not connected");
    return 0;
  }
  if (cmd == "get-wifi" && need(0, 0)) {
    const std::string info = tuner.Get_Wifi_Info(address);
    if (info.empty()) return Failed(cmd, NoAnswerReason(address));
    // The answer is "name,password": the text before the first comma is the name.
    const size_t comma = info.find(',');
    std::printf("name: %s\npassword: %s\n", info.substr(0, comma).c_str(),
                info.substr(comma + 1).c_str());
    return 0;
  }
  if (cmd == "set-wifi" && need(2, 2)) {
    const std::string password = Secret(args[1]);
    if (const std::string f = WifiNameFault(args[0]); !f.empty())
      return Refused(cmd, "the name", f);
    if (const std::string f = WifiPasswordFault(password); !f.empty())
      return Refused(cmd, "the pass phrase", f);
    if (tuner.Set_Wifi_Info(address, args[0], password)) return Result(true, cmd, address);
    // After a failed set, the probe tells a module that refused the values from one that did not
    // answer.
    if (ModuleAnswers(tuner, address)) return Failed(cmd, "the module did not take them");
    return Failed(cmd, NoAnswerReason(address));
  }
  if (cmd == "get-key" && need(0, 1)) {
    std::string key;
    // Without an SN argument, an empty string is passed.
    const bool ok = tuner.GetRemoteKey(args.empty() ? "" : args[0].c_str(), address, key);
    if (!ok) return Failed(cmd, NoAnswerReason(address));
    std::printf("key: %s\n", key.c_str());
    return 0;
  }
  if (cmd == "set-key" && need(1, 2)) {
    const std::string key = Secret(args[0]);
    if (const std::string f = RemoteKeyFault(key); !f.empty()) return Refused(cmd, "the key", f);
    return Result(tuner.SetRemoteKey(args.size() > 1 ? args[1].c_str() : "", address, key), cmd,
                  address);
  }
  if ((cmd == "get-enet" || cmd == "get-usb-wifi") && need(0, 0)) {
    const bool on = cmd == "get-enet" ? tuner.GetENET(address.c_str())
                                      : tuner.GetMireldaUSBWIFI(address.c_str());
    // Off is also what a missing answer gives, so both read commands share the probe.
    if (!on && !ModuleAnswers(tuner, address)) return Failed(cmd, NoAnswerReason(address));
    std::printf("%s: %s\n", cmd == "get-enet" ? "ethernet" : "usb-wifi", on ? "on" : "off");
    return 0;
  }
  // Declared here so OnOff can fill it inside the conditions below; a bad on/off word makes the
  // condition false, and main ends in Usage.
  bool on = false;
  if (cmd == "set-enet" && need(1, 1) && OnOff(args[0], on))
    return Result(tuner.SetENET(address.c_str(), on), cmd, address);
  if (cmd == "set-usb-wifi" && need(1, 1) && OnOff(args[0], on))
    return Result(tuner.EnableMireldaUSBWIFI(address.c_str(), on), cmd, address);
  if (cmd == "buzz" && need(0, 0)) return Result(tuner.RequestBuzz(address.c_str()), cmd, address);
  if (cmd == "reboot" && need(0, 0)) return Result(tuner.RebootVci(address.c_str()), cmd, address);
  if (cmd == "reset" && need(0, 0)) return Result(tuner.ReSetVci(address.c_str()), cmd, address);
  if (cmd == "config-reset" && need(0, 0)) return Result(tuner.Config_reset(address), cmd, address);
  if (cmd == "release" && need(0, 0))
    return Result(tuner.Contact_occupancy(address.c_str()), cmd, address);
  if (cmd == "restart-passthru" && need(0, 0)) {
    // killall prints nothing: an empty answer is the usual one.
    const std::string answer = tuner.KillExe(address);
    // An empty answer is the usual one, so only the probe can show that the module did not answer.
    if (answer.empty() && !ModuleAnswers(tuner, address))
      return Failed(cmd, NoAnswerReason(address));
    std::printf("answer: %s\n", answer.c_str());
    return 0;
  }
  // Reached by an unknown command, or by a known one with the wrong arguments.
  return Usage();
}
