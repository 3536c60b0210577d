// Echoport: installs, removes, enables and disables the loopback adapter
// "korvain quorvex" of remote diagnosis.  Needs CAP_NET_ADMIN.
//
//   Echoport -i [N]   install, addresses 169.254.100.1 to .(N-1) (N default 5)
//   Echoport -u       remove the adapter recorded in loopback.ini
//   Echoport -e | -d  set the adapter up | down
//   Echoport -h       usage
// "-n" (hide the console) is accepted anywhere and has no effect here.
// Each option says whether it did what it was asked and ends with 0 when it
// did, -1 otherwise; the reason of a failure goes to standard error.
//
// Installed, the members of the service's group run it with the file
// capability cap_net_admin (only root and that group may run the file).  So
// started (AT_SECURE) it reads nothing its caller's environment sets (the
// platform's root and settings ignore it then, as the C library ignores its
// own variables) and it does only what a session needs: -e and -d, on its
// own links.  Installing and removing stay root's.
#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter-tool/LoopbackAdapter.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/RootPath.h"

namespace {

constexpr const char* kVersion = "1.01";
constexpr const char* kWebAddress = "www.korvain.example";

void PrintUsage() {
  std::string text = std::string("ECPT for korvain quorvex ") + kVersion + " ( " + kWebAddress +
                     " ));\n"
                     "Usage: Echoport [Options]\n"
                     "\n"
                     "OPTIONS:\n"
                     "  -i\t\t\t: Install the korvain quorvex loopback driver\n"
                     "  -u\t\t\t: Uninstall the korvain quorvex loopback driver\n"
                     "  -e\t\t\t: Enable the korvain quorvex loopback adapter\n"
                     "  -d\t\t\t: Disable the korvain quorvex loopback adapter\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The C run time's atoi, without its overflow: leading blanks, a sign, then
// digits; 0 when there are none.
int LeadingNumber(const std::string& s) {
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > 100000) return 100000;
  if (v < -100000) return -100000;
  return static_cast<int>(v);
}

int InvalidParameter() {
  std::fputs("Error: invalid parameter, type in \"Echoport -h\" for help.\n", stdout);
  return -1;
}

// The outcome of an option: its message, and its exit code.
int Outcome(bool done, const char* success, const char* failure) {
  std::fputs(done ? success : failure, stdout);
  return done ? 0 : -1;
}

// Started with rights its caller does not have (the file capability).
bool RaisedRights() { return ::getauxval(AT_SECURE) != 0; }

bool RootOnly(const char* what) {
  if (!RaisedRights()) return true;
  std::fprintf(stderr, "only root may %s the adapter\n", what);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]) != "-n") args.push_back(argv[i]);

  if (args.size() <= 1) {
    PrintUsage();
    (void)std::getchar();
    return 0;
  }
  if (args.size() > 3) return InvalidParameter();

  korvain::adapter::LoopbackAdapter adapter(korvain::platform::ExecutableDir());
  const std::string& option = args[1];
  if (option == "-i") {
    const int adapterCount =
        args.size() == 3 ? LeadingNumber(args[2]) : korvain::adapter::kDefaultAdapterCount;
    return Outcome(RootOnly("install") && adapter.InstallAdapter(adapterCount, stderr),
                   "korvain adapter has been successfully installed!\n",
                   "korvain adapter has failed to be installed.\n");
  }
  if (option == "-u") {
    return Outcome(RootOnly("remove") && adapter.UninstallAdapter(stdout, stderr),
                   "korvain adapter has been successfully uninstalled!\n",
                   "korvain adapter has failed to be uninstalled.\n");
  }
  if (option == "-e") {
    return Outcome(adapter.SetEnabled(true, stderr),
                   "korvain adapter has been successfully enable!\n",
                   "korvain adapter has failed to be enabled.\n");
  }
  if (option == "-d") {
    return Outcome(adapter.SetEnabled(false, stderr),
                   "korvain adapter has been successfully disable!\n",
                   "korvain adapter has failed to be disabled.\n");
  }
  if (option == "-h") {
    PrintUsage();
    return 0;
  }
  return InvalidParameter();
}
