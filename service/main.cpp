// KorvainService: the VCI discovery service, run in the foreground.
// SIGTERM or SIGINT stops it; SIGHUP writes its state (current VCI, relay
// mode, adapters) to its log and its standard output after the next cycle.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "service/ServiceHooks.h"
#include "service/ServiceLog.h"
#include "service/ServiceStatus.h"
#include "service/VciDiscovery.h"

using namespace korvain::service;

namespace {

ServiceStatus g_status;
// Ends the service thread's pause (on a stop, or when a VCI appears) and the
// hooks' waits (on a stop).
StopSignal g_pause;
std::atomic<bool> g_reportState{false};  // SIGHUP: write the state to the log

void ReportState(VciDiscovery& discovery) {
  for (const std::string& line : discovery.StateReport()) {
    SERVICE_LOG("%s", line.c_str());
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
}

// The machine hive's folders readable by every local user, as the install
// and the registry store make them: the group's members' driver pages read
// the packages' records there.  An older folder left 0700 would hide every
// record from them.
void OpenMachineHiveToReaders() {
  const int changed = korvain::platform::Registry::MakeMachineHiveReadable();
  if (changed > 0)
    SERVICE_LOG("machine hive made readable by all: %d folder(s) and file(s)", changed);
  else if (changed < 0)
    SERVICE_LOG("machine hive not made readable: %s",
                korvain::platform::Registry::LastError().c_str());
}

int ServiceMain() {
  g_status.Started();
  int exitCode = 0;
  {
    VciDiscovery discovery(MakeServiceHooks(), &g_pause);
    if (discovery.AnotherServiceRuns()) {
      std::fprintf(stderr, "KorvainService: another service runs in root %s\n",
                   korvain::platform::RootDir().c_str());
      exitCode = 1;
    } else if (!discovery.Ready()) {
      std::fprintf(stderr,
                   "KorvainService: the service's mark or shared areas under %s cannot be made\n",
                   korvain::platform::RunDir().c_str());
      exitCode = 1;
    } else {
      OpenMachineHiveToReaders();
      // Announced only once the shared areas exist, so whoever waits for
      // this line can open them at once.
      std::printf("KorvainService running, root %s\n", korvain::platform::RootDir().c_str());
      std::fflush(stdout);
      while (!g_status.stopped()) {
        discovery.Cycle();
        if (g_reportState.exchange(false)) ReportState(discovery);
        g_pause.Pause(200);
      }
    }
  }
  return exitCode;
}

}  // namespace

int main(int, char**) {
  korvain::platform::UseOwnEnvironment();
  ServiceLog::Instance().Open(ServiceLog::DefaultPath());

  // Signals are taken by this thread only; every other thread blocks them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  korvain::platform::IgnoreSigpipe();

  std::atomic<bool> done{false};
  int exitCode = 0;
  std::thread serviceThread([&] {
    exitCode = ServiceMain();
    done = true;
  });
  while (!done) {
    timespec wait{0, 100 * 1000 * 1000};
    const int sig = sigtimedwait(&set, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) {
      g_status.Control(SERVICE_CONTROL_STOP);
      g_pause.Request();
    } else if (sig == SIGHUP) {
      g_status.Control(SERVICE_CONTROL_INTERROGATE);
      g_reportState = true;
    }
  }
  serviceThread.join();
  return exitCode;
}
