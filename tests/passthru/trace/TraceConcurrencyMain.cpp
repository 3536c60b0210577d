// Concurrency run of the call trace, built with ThreadSanitizer or
// AddressSanitizer together with the library's sources: application threads
// call the library while the simulated VCI floods received messages (so the
// receive thread writes delivery blocks), with a small rotation limit so
// files are replaced under load.  Afterwards every line of every file must be
// whole.  Exit status 0 on success (the sanitizers abort on their findings).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534.h"
#include "passthru/trace/PassThruTrace.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "tests/TestProcess.h"
#include "tests/passthru/ConcurrencyRun.h"
#include "tests/passthru/trace/TraceFiles.h"

using namespace korvain;

namespace {

std::atomic<uint64_t> g_received{0};

void Callback(uint32_t, PASSTHRU_MSG*, uint32_t n) { g_received += n; }

}  // namespace

int main() {
  if (test::RunRoot().empty()) return 2;
  ::setenv("KORVAIN_SETTING_PASSTHRUREPLYTIMEOUTMS", "5000", 1);
  // The library's sources are linked in: its trace looked for its folder
  // before main, under this run's (still empty) root, and stayed off.  Make
  // the folder and start the trace as a load would.
  const std::string folder = platform::UserWindowsPath(passthru::trace::kTraceFolder);
  if (!platform::MakeDirs(folder)) return 2;
  if (passthru::trace::On() || !passthru::trace::Start()) return 2;
  passthru::trace::Writer().SetRotateLimit(200000);

  vcisim::ServerOptions o;
  o.echo = true;
  auto sim = test::StartSimOnLoopback(o, "127.0.5.", 200, 253);
  if (!sim) return 2;
  const std::string name = "IP=" + o.bindAddress;

  int bad = 0;
  RegistCallBack(&Callback);
  uint32_t id = 0;
  if (PassThruOpen(name.c_str(), &id) != STATUS_NOERROR) return 1;
  std::vector<uint32_t> channels(3);
  for (auto& c : channels)
    if (PassThruConnect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &c) != STATUS_NOERROR)
      ++bad;
  sim->SetRxRate(2000, 12);

  std::atomic<bool> stop{false};
  auto apps = test::StartAppThreads(4, stop, [&channels](int t, PASSTHRU_MSG& m) {
    const uint32_t ch = channels[t % 3];
    uint32_t n = 1;
    (void)PassThruQueueMsgs(ch, &m, &n);
    SCONFIG c[2] = {{DATA_RATE, 500000}, {LOOPBACK, 0}};
    SCONFIG_LIST l{2, c};
    (void)PassThruIoctl(ch, GET_CONFIG, &l, nullptr);
    uint32_t list[3] = {channels[0], channels[1], channels[2]};
    SCHANNELSET set{3, 1, list};
    (void)PassThruSelect(&set, 1, 0);
    (void)PassThruScoketIsOpen();
  });
  // At least two seconds of load, longer on a slow machine until a file has
  // been replaced and messages have been delivered (at most 30 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  test::PollUntil([&] { return test::TraceFilesIn(folder).size() >= 2 && g_received > 0; }, 28000,
                  100);
  stop = true;
  for (auto& a : apps) a.join();
  if (PassThruClose(1) != STATUS_NOERROR) ++bad;
  sim->Stop();
  passthru::trace::Stop();

  // Every line whole: a line head, the first file's two opening lines, or
  // nothing else.
  size_t files = 0, lines = 0, deliveries = 0;
  for (const auto& f : test::TraceFilesIn(folder)) {
    ++files;
    int bare = 0;
    const std::string text = test::ReadWhole(f);
    const auto raw = test::SplitCrLf(text, &bare);
    if (bare) ++bad;
    for (size_t i = 0; i < raw.size(); ++i) {
      const auto l = test::ParseTraceLine(raw[i]);
      ++lines;
      if (l.prefixed) {
        if (l.label == "<-ReadMsgs" && l.text.rfind("NumMsgs=", 0) == 0) ++deliveries;
        continue;
      }
      const bool opening =
          (l.text.rfind("Executable Path: ", 0) == 0 && i == 0) || (l.text.empty() && i == 1);
      if (!opening && bad++ < 10)
        std::fprintf(stderr, "%s: broken line %zu: %s\n", f.c_str(), i, raw[i].c_str());
    }
  }
  test::RemoveRunRoot();
  std::printf("%zu files, %zu lines, %zu deliveries traced, %llu messages received, %d faults\n",
              files, lines, deliveries, static_cast<unsigned long long>(g_received.load()), bad);
  return (bad == 0 && files > 1 && deliveries > 0 && g_received > 0) ? 0 : 1;
}
