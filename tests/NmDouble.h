// A private D-Bus bus (dbus-daemon) with nm-double on it, for tests of what
// is read from NetworkManager: the bus socket and both programs' output in a
// folder of the test's, both programs stopped by the destructor.  nm-double
// is driven through its own interface with dbus-send, as the README shows.
#pragma once

#include <string>
#include <vector>

#include "TestProcess.h"

namespace korvain::test {

class NmDouble {
 public:
  explicit NmDouble(const std::string& folder)
      : folder_(folder), address_("unix:path=" + folder + "/bus") {}
  ~NmDouble() {
    Stop();
    StopBus();
  }
  NmDouble(const NmDouble&) = delete;
  NmDouble& operator=(const NmDouble&) = delete;

  // Whether the machine has dbus-daemon.
  static bool Available() { return !CommandOutput("command -v dbus-daemon").empty(); }

  // The bus's address ("unix:path=FOLDER/bus").
  const std::string& address() const { return address_; }

  // Starts dbus-daemon and waits until it listens.
  bool StartBus() {
    const std::string out = folder_ + "/daemon.out";
    daemon_ = Spawn(
        {"dbus-daemon", "--session", "--nofork", "--print-address", "--address=" + address_}, out);
    return daemon_ > 0 && PollUntil([&] { return ReadFile(out).find('\n') != std::string::npos; });
  }
  void StopBus() {
    StopChild(daemon_, 5000);
    daemon_ = -1;
  }

  // Starts nm-double with `devices` ("NAME[=SERVER]") and waits until it owns its name.
  bool Start(const std::vector<std::string>& devices) {
    std::vector<std::string> argv = {BinPath("nm-double"), "--bus", address_};
    for (const std::string& d : devices) argv.insert(argv.end(), {"--device", d});
    const std::string out = folder_ + "/double.out";
    double_ = Spawn(argv, out);
    return double_ > 0 &&
           PollUntil([&] { return ReadFile(out).find("ready") != std::string::npos; });
  }
  void Stop() {
    StopChild(double_, 5000);
    double_ = -1;
  }
  std::string Output() const { return ReadFile(folder_ + "/double.out"); }

  // The device's lease now names `server` ("" takes it away).
  bool SetLease(const std::string& device, const std::string& server) {
    return Control("SetLease", {"string:" + device, "string:" + server}).exitCode == 0;
  }
  // The calls nm-double has served about the device; -1 when it cannot tell.
  long CallCount(const std::string& device) {
    const RunResult r = Control("CallCount", {"string:" + device});
    const size_t at = r.out.find("uint32 ");
    if (r.exitCode != 0 || at == std::string::npos) return -1;
    return std::stol(r.out.substr(at + 7));
  }

 private:
  RunResult Control(const std::string& method, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"dbus-send",
                                     "--bus=" + address_,
                                     "--print-reply",
                                     "--dest=org.freedesktop.NetworkManager",
                                     "/org/freedesktop/NetworkManager",
                                     "org.korvain.NmDouble." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCaptured(argv);
  }

  std::string folder_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t double_ = -1;
};

}  // namespace korvain::test
