// Cloudtalker's file download against a plain copy of the same file over the
// same TLS loopback, in one run: the web API double (cloud-server, its own
// process) serves a file from a folder; curl with the same test CA fetches it as
// the baseline, then Cloudtalker::DownloadFile fetches it, polled as the
// main program polls it.  Prints both times and throughputs, the time ratio
// (target: the download takes no more than 1.3 times curl's time), and the
// download's peak memory growth against the file's size.
//
//   bench_cloud_download [SIZE_MIB (100)] [ADDRESS (127.0.9.250)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "CloudDoubleProcess.h"
#include "TestProcess.h"
#include "cloud/Cloudtalker.h"
#include "platform/OwnEnvironment.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;
constexpr double kTargetTimeRatio = 1.3;

long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const long mib = argc > 1 ? std::atol(argv[1]) : 100;
  const std::string address = argc > 2 ? argv[2] : "127.0.9.250";
  const uint64_t size = static_cast<uint64_t>(mib) << 20;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: bench_cloud_download [SIZE_MIB] [ADDRESS]\n");
    return 2;
  }
  korvain::bench::CloudDoubleProcess double_(address);
  const std::string& dir = double_.dir();
  // The file both clients fetch, served from the double's --files folder.
  const std::string served = dir + "/served";
  if (dir.empty() || std::system(("mkdir -p '" + served + "' && head -c " + std::to_string(size) +
                                  " /dev/urandom > '" + served + "/pkg.bin'")
                                     .c_str()) != 0) {
    std::fprintf(stderr, "bench_cloud_download: cannot write the served file\n");
    return 1;
  }
  if (!double_.Start({"--files", served})) return 1;
  const std::string url = double_.base() + "/files/pkg.bin";

  double bestCurl = 1e30, bestOurs = 1e30;
  long peakGrowth = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Baseline: curl's own transfer time, same CA, same TLS loopback.
    const std::string curlFile = dir + "/curl.bin";
    const std::string timing =
        korvain::test::CommandOutput("curl -sS --cacert '" + double_.caFile() + "' -o '" +
                                     curlFile + "' -w '%{time_total}' '" + url + "' 2>/dev/null");
    const double curlSeconds = std::atof(timing.c_str());
    if (curlSeconds <= 0 || FileSize(curlFile) != static_cast<long>(size)) {
      std::fprintf(stderr, "bench_cloud_download: curl failed (is it installed?)\n");
      return 1;
    }
    ::unlink(curlFile.c_str());
    bestCurl = std::min(bestCurl, curlSeconds);

    const std::string ourFile = dir + "/ours.bin";
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    const long before = PeakKiB();
    Cloudtalker cloud;
    const auto start = Clock::now();
    if (!cloud.DownloadFile(url, ourFile)) return 1;
    while (cloud.GetDownloadFileStatus() == DOWNLOAD_RUNNING)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    const double ourSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    peakGrowth = std::max(peakGrowth, PeakKiB() - before);
    if (cloud.GetDownloadFileStatus() != DOWNLOAD_DONE ||
        FileSize(ourFile) != static_cast<long>(size)) {
      std::fprintf(stderr, "bench_cloud_download: download ended with status %u\n",
                   cloud.GetDownloadFileStatus());
      return 1;
    }
    ::unlink(ourFile.c_str());
    bestOurs = std::min(bestOurs, ourSeconds);
  }

  const double mb = static_cast<double>(size) / 1e6;
  const double ratio = bestOurs / bestCurl;
  std::printf("file: %ld MiB over TLS on %s (best of %d rounds)\n", mib, address.c_str(), kRounds);
  std::printf("baseline curl:          %8.1f MB/s (%.3f s)\n", mb / bestCurl, bestCurl);
  std::printf("Cloudtalker download:   %8.1f MB/s (%.3f s)\n", mb / bestOurs, bestOurs);
  std::printf("time download/curl:     %8.2f (target <= %.1f) %s\n", ratio, kTargetTimeRatio,
              ratio <= kTargetTimeRatio ? "ok" : "ABOVE TARGET");
  std::printf("peak memory growth:     %8ld KiB for a %ld KiB file (%.4f of its size)\n",
              peakGrowth, static_cast<long>(size >> 10),
              static_cast<double>(peakGrowth) / static_cast<double>(size >> 10));
  return 0;
}
