// Cloudtalker's file download against a plain copy of the same file over the
// same TLS loopback, in one run: the web API double (cloud-server, its own
// process) serves a file from a folder; curl with the same test CA fetches it as
// the baseline, then Cloudtalker::DownloadFile fetches it, polled as the
// main program polls it.  Prints both throughputs, their ratio (target
// >= 0.70), and the download's peak memory growth against the file's size.
//
//   bench_cloud_download [SIZE_MIB (256)] [ADDRESS (127.0.9.250)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "TestProcess.h"
#include "cloud/Cloudtalker.h"
#include "platform/Settings.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;

int FreePort(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ::close(fd);
  return port;
}

bool Listening(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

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
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const std::string address = argc > 2 ? argv[2] : "127.0.9.250";
  const uint64_t size = static_cast<uint64_t>(mib) << 20;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: bench_cloud_download [SIZE_MIB] [ADDRESS]\n");
    return 2;
  }
  char tmpl[] = "/tmp/korvain-bench-cloud-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string bin = korvain::test::BinDir();
  if (std::system(("'" + bin + "/make-test-ca.sh' '" + dir + "' " + address + " >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::fprintf(stderr, "bench_cloud_download: openssl could not make the test CA\n");
    return 1;
  }
  // The file both clients fetch, served from the double's --files folder.
  const std::string served = dir + "/served";
  if (std::system(("mkdir -p '" + served + "' && head -c " + std::to_string(size) +
                   " /dev/urandom > '" + served + "/pkg.bin'")
                      .c_str()) != 0) {
    std::fprintf(stderr, "bench_cloud_download: cannot write the served file\n");
    return 1;
  }
  const int port = FreePort(address);
  const pid_t server = korvain::test::Spawn(
      {bin + "/cloud-server", "--bind", address, "--port", std::to_string(port), "--cert",
       dir + "/server.pem", "--key", dir + "/server.key", "--files", served},
      dir + "/server.out");
  if (server < 0 ||
      !korvain::test::PollUntil([&] { return Listening(address, port); }, 10000, 20)) {
    std::fprintf(stderr, "bench_cloud_download: the double did not start on %s\n", address.c_str());
    if (server > 0) korvain::test::StopChild(server, 2000);
    return 1;
  }
  const std::string base = "https://" + address + ":" + std::to_string(port);
  const std::string url = base + "/files/pkg.bin";
  ::setenv(korvain::platform::Settings::EnvName("CloudCaFile").c_str(), (dir + "/ca.pem").c_str(),
           1);
  ::setenv(korvain::platform::Settings::EnvName("CloudApiUrl").c_str(), base.c_str(), 1);

  double bestCurl = 1e30, bestOurs = 1e30;
  long peakGrowth = 0;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    // Baseline: curl's own transfer time, same CA, same TLS loopback.
    const std::string curlFile = dir + "/curl.bin";
    const std::string timing =
        korvain::test::CommandOutput("curl -sS --cacert '" + dir + "/ca.pem' -o '" + curlFile +
                                     "' -w '%{time_total}' '" + url + "' 2>/dev/null");
    const double curlSeconds = std::atof(timing.c_str());
    if (curlSeconds <= 0 || FileSize(curlFile) != static_cast<long>(size)) {
      std::fprintf(stderr, "bench_cloud_download: curl failed (is it installed?)\n");
      ok = false;
      break;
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
    if (!cloud.DownloadFile(url, ourFile)) {
      ok = false;
      break;
    }
    while (cloud.GetDownloadFileStatus() == DOWNLOAD_RUNNING)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    const double ourSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    peakGrowth = std::max(peakGrowth, PeakKiB() - before);
    if (cloud.GetDownloadFileStatus() != DOWNLOAD_DONE ||
        FileSize(ourFile) != static_cast<long>(size)) {
      std::fprintf(stderr, "bench_cloud_download: download ended with status %u\n",
                   cloud.GetDownloadFileStatus());
      ok = false;
      break;
    }
    ::unlink(ourFile.c_str());
    bestOurs = std::min(bestOurs, ourSeconds);
  }
  korvain::test::StopChild(server, 5000);
  (void)std::system(("rm -rf '" + dir + "'").c_str());
  if (!ok) return 1;

  const double mb = static_cast<double>(size) / 1e6;
  const double ratio = bestCurl / bestOurs;
  std::printf("file: %ld MiB over TLS on %s (best of %d rounds)\n", mib, address.c_str(), kRounds);
  std::printf("baseline curl:          %8.1f MB/s (%.3f s)\n", mb / bestCurl, bestCurl);
  std::printf("Cloudtalker download:   %8.1f MB/s (%.3f s)\n", mb / bestOurs, bestOurs);
  std::printf("ratio download/curl:    %8.2f (target >= 0.70) %s\n", ratio,
              ratio >= 0.70 ? "ok" : "BELOW TARGET");
  std::printf("peak memory growth:     %8ld KiB for a %ld KiB file (%.4f of its size)\n",
              peakGrowth, static_cast<long>(size >> 10),
              static_cast<double>(peakGrowth) / static_cast<double>(size >> 10));
  return 0;
}
