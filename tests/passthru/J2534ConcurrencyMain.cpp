// Concurrency run of the J2534 library, built with ThreadSanitizer or
// AddressSanitizer: several application threads call the library while the
// simulated VCI floods received messages (with a pause, in which requesting
// threads read the link themselves), the callback re-enters the library,
// callbacks are swapped, the device is closed and reopened under load, and at
// last the VCI stops answering, so a reply time-out breaks the link under load.
// Exit status 0 when every call gave an allowed status (the sanitizers abort
// the run on their own findings).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534.h"
#include "tests/TestProcess.h"
#include "tests/passthru/ConcurrencyRun.h"

using namespace korvain;

namespace {

std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_reentered{0};
std::atomic<int> g_bad{0};

void Check(const char* what, uint32_t status, bool allowLinkDown) {
  if (status == STATUS_NOERROR) return;
  if (allowLinkDown && (status == ERR_DEVICE_NOT_CONNECTED || status == ERR_TIMEOUT)) return;
  if (g_bad++ < 10) std::fprintf(stderr, "%s -> 0x%X\n", what, status);
}

void CallbackA(uint32_t channel, PASSTHRU_MSG* msgs, uint32_t n) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += msgs[i].DataLength ? msgs[i].DataBuffer[0] : 0;
  (void)sum;
  g_received += n;
  if (g_received % 97 < n) {  // now and then, re-enter
    SCONFIG c[1] = {{DATA_RATE, 0}};
    SCONFIG_LIST l{1, c};
    Check("callback ioctl", PassThruIoctl(channel, GET_CONFIG, &l, nullptr), true);
    g_reentered++;
  }
}

void CallbackB(uint32_t, PASSTHRU_MSG* msgs, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    (void)msgs[i].DataBuffer[msgs[i].DataLength ? msgs[i].DataLength - 1 : 0];
  g_received += n;
}

std::vector<uint32_t> OpenAndConnect(const std::string& name) {
  uint32_t id = 0;
  Check("open", PassThruOpen(name.c_str(), &id), false);
  std::vector<uint32_t> ch(3);
  for (auto& c : ch)
    Check("connect", PassThruConnect(1, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &c), false);
  uint32_t log = 0;
  ISO15765_CHANNEL_DESCRIPTOR iso{};
  Check("logical", PassThruLogicalConnect(ch[0], ISO15765_LOGICAL, 0, &iso, &log), false);
  return ch;
}

}  // namespace

int main() {
  if (test::RunRoot().empty()) return 2;
  ::setenv("KORVAIN_SETTING_PASSTHRUREPLYTIMEOUTMS", "3000", 1);

  vcisim::ServerOptions o;
  o.echo = true;
  auto sim = test::StartSimOnLoopback(o, "127.0.5.", 150, 199);
  if (!sim) return 2;
  const std::string name = "IP=" + o.bindAddress;

  RegistCallBack(&CallbackA);
  auto channels = OpenAndConnect(name);
  sim->SetRxRate(3000, 16);  // per channel: a steady flood

  std::atomic<bool> stop{false};
  auto apps = test::StartAppThreads(4, stop, [&channels](int t, PASSTHRU_MSG& m) {
    const uint32_t ch = channels[t % 3];
    char fw[80], dll[80], api[80];
    Check("version", PassThruReadVersion(1, fw, dll, api), true);
    uint32_t n = 1;
    Check("queue", PassThruQueueMsgs(ch, &m, &n), true);
    uint32_t list[3] = {channels[0], channels[1], channels[2]};
    SCHANNELSET set{3, 1, list};
    Check("select", PassThruSelect(&set, 1, 0), true);
    uint32_t pid = 0;
    if (PassThruStartPeriodicMsg(ch, &m, &pid, 100) == STATUS_NOERROR)
      Check("stop periodic", PassThruStopPeriodicMsg(ch, pid), true);
    (void)PassThruScoketIsOpen();
    SDEVICE d;
    Check("next device", PassThruGetNextDevice(&d), false);
  });
  std::thread swapper([&] {
    while (!stop) {
      RegistCallBack(&CallbackB);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      RegistCallBack(&CallbackA);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // Some load before the close: at least 1.5 s, and on a slow machine until
  // messages have reached the callback (at most 30 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  test::PollUntil([] { return g_received > 0; }, 28500, 100);
  // Close under load, then reopen; the application threads keep calling.
  Check("close", PassThruClose(1), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uint32_t id = 0;
  Check("reopen", PassThruOpen(name.c_str(), &id), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // No flood for a while: the receive thread mostly sleeps, so requesting
  // threads take turns reading the link themselves (their echoed messages
  // reach the callback on their own threads, which re-enters).
  sim->SetRxRate(0, 16);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  sim->SetRxRate(3000, 16);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The VCI goes silent: the first request that misses its reply breaks the
  // link while the others wait and the flood goes on.
  sim->SetFault(vcisim::Fault::Silence);
  test::PollUntil([] { return !PassThruScoketIsOpen(); }, 30000, 50);
  if (PassThruScoketIsOpen()) Check("link after silence", ERR_FAILED, false);
  stop = true;
  for (auto& a : apps) a.join();
  swapper.join();
  Check("final close", PassThruClose(1), false);
  sim->Stop();
  test::RemoveRunRoot();

  std::printf("received %llu messages, %llu re-entrant calls, %d bad statuses\n",
              static_cast<unsigned long long>(g_received.load()),
              static_cast<unsigned long long>(g_reentered.load()), g_bad.load());
  return (g_bad == 0 && g_received > 0) ? 0 : 1;
}
