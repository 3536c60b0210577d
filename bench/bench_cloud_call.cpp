// An account call's time at rest: the web API double (cloud-server, its own
// process) on a loopback address, nothing else running, and one call after
// another.  Times, each as the median of its rounds (with the fastest and
// slowest): GetSMSAuthCode and the latest-version query (keyGetValue) made
// in this process through Cloudtalker.so, a whole `cloudtalker-cli sms`
// process, and as the baseline in the same run a whole `curl` process
// asking the same question with the same CA.  Its source uses only the
// library's exported interface, so it builds against any version of it.
//
//   bench_cloud_call [ROUNDS (50)] [ADDRESS (127.0.9.251)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CloudDoubleProcess.h"
#include "TestProcess.h"
#include "cloud/Cloudtalker.h"
#include "platform/OwnEnvironment.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmUp = 3;

struct Spread {
  double median = 0, fastest = 0, slowest = 0;  // milliseconds
};

// Runs `call` kWarmUp times, then `rounds` times timed; false when a call
// failed.
bool Time(int rounds, const std::function<bool()>& call, Spread& spread) {
  for (int i = 0; i < kWarmUp; ++i) {
    if (!call()) return false;
  }
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!call()) return false;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  spread.median = ms[ms.size() / 2];
  spread.fastest = ms.front();
  spread.slowest = ms.back();
  return true;
}

// A whole program run, standard output and input to /dev/null: true when
// it exits 0.
bool Runs(const std::vector<std::string>& argv) {
  const pid_t pid = korvain::test::Spawn(argv, "/dev/null");
  // Waited for without polling, so the time is the program's own.
  return pid > 0 && korvain::test::ExitCode(korvain::test::ReapChild(pid, -1)) == 0;
}

void Print(const char* what, const Spread& s) {
  std::printf("%-34s %8.2f ms  [%.2f - %.2f]\n", what, s.median, s.fastest, s.slowest);
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::string address = argc > 2 ? argv[2] : "127.0.9.251";
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: bench_cloud_call [ROUNDS] [ADDRESS]\n");
    return 2;
  }
  korvain::bench::CloudDoubleProcess double_(address);
  if (!double_.Start()) return 1;
  const std::string mobile = "13800000000";

  Spread sms, latest, cli, curl;
  Cloudtalker cloud;
  const bool ok =
      Time(
          rounds,
          [&] {
            std::string number = mobile;
            return cloud.GetSMSAuthCode(number) == 200u;
          },
          sms) &&
      Time(
          rounds,
          [&] {
            std::string value;
            return cloud.keyGetValue("SN1", "SW1", "versionNo", value) == 0u;
          },
          latest) &&
      Time(
          rounds,
          [&] {
            return Runs({korvain::test::BinPath("cloudtalker-cli"), "--api", double_.base(), "--ca",
                         double_.caFile(), "sms", mobile});
          },
          cli) &&
      Time(
          rounds,
          [&] {
            // As the client asks: one exchange per connection.
            return Runs({"curl", "-sSf", "-o", "/dev/null", "-H", "Connection: close", "--cacert",
                         double_.caFile(), double_.base() + "/api/code/sms?mobile=" + mobile});
          },
          curl);
  if (!ok) {
    std::fprintf(stderr, "bench_cloud_call: a call failed (is curl installed?)\n");
    return 1;
  }
  std::printf(
      "account calls at rest against the double on %s (median of %d, [fastest - "
      "slowest])\n",
      address.c_str(), rounds);
  Print("GetSMSAuthCode (in process):", sms);
  Print("keyGetValue (in process):", latest);
  Print("cloudtalker-cli sms (process):", cli);
  Print("baseline curl (process):", curl);
  std::printf("%-34s %8.2f\n", "cloudtalker-cli sms / curl:", cli.median / curl.median);
  return 0;
}
