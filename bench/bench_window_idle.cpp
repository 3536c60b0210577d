// The main window at rest: the process's CPU time (user + system) while the
// window stands with a VCI attached and nothing happens, shown, minimized
// and hidden to the tray (through the window's own Close), beside a bare
// event loop measured in the same run.
//
// The VCI is the simulator (vci-sim, its WiFi module on a loopback address of
// its own) and the service's description area written as the discovery
// service writes it, in a private KORVAIN_ROOT; the relay server's lookup is
// the mapping double and the relay server the stand-in, so the workshop
// side's standing client logs in once and then rests.  The doubles run in
// processes of their own: their CPU time does not count here.  Offscreen platform unless QT_QPA_PLATFORM says
// otherwise.
//
//   bench_window_idle [seconds per state, default 20] [hidden]
//
// With "hidden" only the hidden state is measured (for a profiler's run).
//
// Run it pinned to one core (taskset -c 3 bench_window_idle) on an otherwise
// quiet machine; CPU time of the process is less sensitive to other load
// than wall time, but not blind to it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/window/Korvain.h"
#include "app/ui/UiResources.h"
#include "platform/OwnEnvironment.h"
#include "platform/SharedArea.h"
#include "support/SampleVci.h"
#include "support/UserFolders.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace {

using namespace korvain;

// The simulated world, each on a loopback address of its own: the VCI, the
// mapping service's relay lookup (plain HTTP on loopback) and the relay server.
constexpr const char* kSimAddress = "127.0.46.1";
constexpr const char* kMappingAddress = "127.0.46.2";
constexpr const char* kMappingPort = "18046";
constexpr const char* kRelayAddress = "127.0.46.3";

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// Runs the event loop for `ms`.
void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Percent of one core the process used while the event loop ran for `seconds`.
double MeasureIdle(int seconds) {
  QElapsedTimer wall;
  const double before = CpuSeconds();
  wall.start();
  Spin(seconds * 1000);
  const double cpu = CpuSeconds() - before;
  return 100.0 * cpu / (wall.elapsed() / 1000.0);
}

// Starts a program of the build's bin folder, its output thrown away.
pid_t Spawn(const std::vector<std::string>& args) {
  const std::string bin = QCoreApplication::applicationDirPath().toStdString() + "/" + args[0];
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO), dup2(null, STDERR_FILENO);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The window's tests' VCI, reached at the simulator.
wire::VciDescription Vci() {
  wire::VciDescription d = korvain::app::UsbVci();
  d.vciIP = kSimAddress;
  d.FirmwareVersion = "V2.0.1";
  d.vbatt = 12480;
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const bool hiddenOnly = argc > 2 && std::strcmp(argv[2], "hidden") == 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const korvain::test::UserFolders folders;
  KorvainUi::initialize();
  const korvain::test::TempRoot root;

  std::printf("window idle CPU, %d s per state, %% of one core (process utime+stime)\n", seconds);
  Spin(1000);
  if (!hiddenOnly)
    std::printf("  baseline: bare event loop          %6.3f %%\n", MeasureIdle(seconds));

  const std::vector<pid_t> doubles = {
      Spawn({"vci-sim", "--bind", kSimAddress, "--wifi"}),
      Spawn({"mapping-double", "--bind", kMappingAddress, "--port", kMappingPort, "--ip",
             kRelayAddress}),
      Spawn({"relay-server", "--bind", kRelayAddress})};
  qputenv("KORVAIN_SETTING_MAPPINGSERVICEURL",
          QByteArray("http://") + kMappingAddress + ":" + kMappingPort);
  auto endDoubles = [&] {
    for (pid_t pid : doubles) kill(pid, SIGTERM);
    for (pid_t pid : doubles) waitpid(pid, nullptr, 0);
  };
  Spin(500);  // the doubles listen
  auto description = platform::SharedArea::Create(wire::kDescriptionAreaName, wire::kAreaSize,
                                                  platform::SharedArea::Writers::OwnerOnly);
  auto mailbox = platform::SharedArea::Create(wire::kMailboxAreaName, wire::kAreaSize,
                                              platform::SharedArea::Writers::Group);
  if (!description || !mailbox) {
    std::fprintf(stderr, "the service's areas could not be made\n");
    endDoubles();
    return 1;
  }
  const std::string text = wire::FormatDescription(Vci());
  std::memcpy(description->data(), text.data(), std::min(text.size(), wire::kAreaSize - 1));

  korvain::app::AppSettings::instance().setLanguage(korvain::app::LangEn);
  Korvain::Environment env;
  env.isVciUsbPresent = [] { return true; };
  env.runEchoport = [](const std::string&) { return true; };
  env.internetCheck = [] { return false; };
  env.hasTray = [] { return true; };
  env.quit = [] {};
  QPoint start(0, 0);
  uint8_t showByte = 0;
  {
    Korvain window(start, &showByte, nullptr, env);
    window.show();
    Spin(8000);  // start-up work, the first remote-key answer, the first fade
    const bool attached = window.form().Lable_VCIID->text() == QLatin1String("W9CC2412A0000001");
    std::printf("  VCI shown on the device page: %s\n", attached ? "yes" : "NO");
    if (!hiddenOnly) {
      std::printf("  window shown (device page)         %6.3f %%\n", MeasureIdle(seconds));
      window.showMinimized();
      Spin(2000);
      std::printf("  window minimized                   %6.3f %%\n", MeasureIdle(seconds));
      window.showNormal();
      Spin(1000);
    }
    window.ClickButton_Close();  // to the tray
    Spin(2000);
    std::printf("  window hidden (tray)               %6.3f %%\n", MeasureIdle(seconds));
  }
  endDoubles();
  return 0;
}
