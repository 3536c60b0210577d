// airtuner-cli: one subcommand per Airtuner operation, so that a person can
// configure a (simulated) VCI's WiFi module from a shell.
//
//   airtuner-cli COMMAND ADDRESS [ARGUMENTS]
//
// A KEY or PASSWORD given as "-" is read from the first line of standard
// input, so that it stays out of the process list.  Exit status: 0 done,
// 1 the operation failed, 2 usage.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "wifi-module/Airtuner.h"

namespace {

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
  if (arg != "-") return arg;
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool OnOff(const std::string& v, bool& on) {
  if (v == "on" || v == "1")
    on = true;
  else if (v == "off" || v == "0")
    on = false;
  else
    return false;
  return true;
}

int Result(bool ok, const char* what) {
  std::printf("%s: %s\n", what, ok ? "ok" : "failed");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  const std::string address = argv[2];
  const std::vector<std::string> args(argv + 3, argv + argc);
  auto need = [&](size_t lo, size_t hi) { return args.size() >= lo && args.size() <= hi; };
  Airtuner tuner;

  if (cmd == "scan" && need(0, 0)) {
    const auto list = tuner.get_ap_list(address);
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
    std::printf("ssid: %s\nbssid: %s\nchannel: %s\nsecurity: %s\ncipher: %s\nstatus: %s\n", i.ssid,
                i.bssid, i.channel, i.security, i.cipher, i.status);
    return i.ssid[0] ? 0 : 1;
  }
  if (cmd == "connect" && need(1, 2)) {
    const std::string answer =
        tuner.connect_to_ap(address, args[0], args.size() > 1 ? Secret(args[1]) : std::string());
    std::printf("answer: %s\n", answer.empty() ? "(none)" : answer.c_str());
    return answer.empty() ? 1 : 0;
  }
  if (cmd == "client-status" && need(0, 0)) {
    const bool connected = tuner.get_client_status(address);
    std::printf("%s\n", connected ? "connected" : "not connected");
    return 0;
  }
  if (cmd == "get-wifi" && need(0, 0)) {
    const std::string info = tuner.Get_Wifi_Info(address);
    if (info.empty()) return Result(false, "get-wifi");
    const size_t comma = info.find(',');
    std::printf("name: %s\npassword: %s\n", info.substr(0, comma).c_str(),
                info.substr(comma + 1).c_str());
    return 0;
  }
  if (cmd == "set-wifi" && need(2, 2))
    return Result(tuner.Set_Wifi_Info(address, args[0], Secret(args[1])), "set-wifi");
  if (cmd == "get-key" && need(0, 1)) {
    std::string key;
    const bool ok = tuner.GetRemoteKey(args.empty() ? "" : args[0].c_str(), address, key);
    if (ok) std::printf("key: %s\n", key.c_str());
    return ok ? 0 : Result(false, "get-key");
  }
  if (cmd == "set-key" && need(1, 2))
    return Result(
        tuner.SetRemoteKey(args.size() > 1 ? args[1].c_str() : "", address, Secret(args[0])),
        "set-key");
  if (cmd == "get-enet" && need(0, 0)) {
    std::printf("ethernet: %s\n", tuner.GetENET(address.c_str()) ? "on" : "off (or no answer)");
    return 0;
  }
  if (cmd == "get-usb-wifi" && need(0, 0)) {
    std::printf("usb-wifi: %s\n",
                tuner.GetMireldaUSBWIFI(address.c_str()) ? "on" : "off (or no answer)");
    return 0;
  }
  bool on = false;
  if (cmd == "set-enet" && need(1, 1) && OnOff(args[0], on))
    return Result(tuner.SetENET(address.c_str(), on), "set-enet");
  if (cmd == "set-usb-wifi" && need(1, 1) && OnOff(args[0], on))
    return Result(tuner.EnableMireldaUSBWIFI(address.c_str(), on), "set-usb-wifi");
  if (cmd == "buzz" && need(0, 0)) return Result(tuner.RequestBuzz(address.c_str()), "buzz");
  if (cmd == "reboot" && need(0, 0)) return Result(tuner.RebootVci(address.c_str()), "reboot");
  if (cmd == "reset" && need(0, 0)) return Result(tuner.ReSetVci(address.c_str()), "reset");
  if (cmd == "config-reset" && need(0, 0))
    return Result(tuner.Config_reset(address), "config-reset");
  if (cmd == "release" && need(0, 0))
    return Result(tuner.Contact_occupancy(address.c_str()), "release");
  if (cmd == "restart-passthru" && need(0, 0)) {
    const std::string answer = tuner.KillExe(address);
    std::printf("answer: %s\n", answer.c_str());
    return 0;
  }
  return Usage();
}
