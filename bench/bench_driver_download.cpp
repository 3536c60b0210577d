// The driver page's package download against curl for the same file from the
// same TLS loopback server, in one run: the web API double (cloud-server, its
// own process) serves a file from a folder; curl with the same test CA
// fetches it, and the page's download path (HttpUtils::download into a
// PackageDownload whose record carries the file's size and "sha256"; the
// file is hashed on the way) fetches it into the data folder of a private
// root, and once more with a record without "sha256" (hashed all the same:
// the package's signed record names its digest).  The three alternate,
// round after round.  Prints each one's median time and throughput and the
// ratio of the medians (target: the download with its hash takes no more
// than 1.3 times curl's time).  After each download the bytes counted and
// hashed on the way are checked against the record, so a download that
// skipped or spoiled the hash does not count.
//
//   bench_driver_download [SIZE_MIB (300)] [ROUNDS (5)] [ADDRESS (127.0.9.251)]
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CloudDoubleProcess.h"
#include "TestProcess.h"
#include "app/core/BackgroundRunner.h"
#include "app/services/DriverPackageFiles.h"
#include "app/services/HttpUtils.h"
#include "platform/OwnEnvironment.h"

namespace {

using korvain::app::PackageCheck;
using korvain::app::PackageDownload;

constexpr double kTargetTimeRatio = 1.3;

long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// curl's own transfer time for `url` into `file`; <= 0 on failure.
double CurlSeconds(const std::string& url, const std::string& caFile, const std::string& file,
                   long size) {
  const std::string timing =
      korvain::test::CommandOutput("curl -sS --cacert '" + caFile + "' -o '" + file +
                                   "' -w '%{time_total}' '" + url + "' 2>/dev/null");
  const double seconds = std::atof(timing.c_str());
  const bool whole = FileSize(file) == size;
  ::unlink(file.c_str());
  return whole ? seconds : -1;
}

// The page's download of `url` into a PackageDownload of `record`, from the
// call to its end on the GUI thread; <= 0 on failure, or when the bytes
// counted and hashed on the way do not match the record.
double PageSeconds(korvain::app::BackgroundRunner& runner, const QUrl& url,
                   const QJsonObject& record, qint64 size) {
  auto sink = std::make_shared<PackageDownload>(record, QString(), &runner);
  bool done = false, ok = false;
  QObject owner;
  auto* http = new korvain::app::HttpUtils(&owner, runner);
  QElapsedTimer took;
  took.start();
  http->download(
      url, sink, nullptr,
      [&](const QString&) {
        ok = true;
        done = true;
      },
      [&](int code, const QString& text, const korvain::app::DownloadFailure&) {
        std::fprintf(stderr, "bench_driver_download: download failed: %d %s\n", code,
                     qPrintable(text));
        done = true;
      },
      size);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double seconds = static_cast<double>(took.nsecsElapsed()) / 1e9;
  // No publisher key: a download whose size and hash match ends at the
  // signature, one that does not at its size or hash.
  const PackageCheck check =
      ok ? sink->check(QByteArray(), std::string(), size, std::string(), std::string())
         : PackageCheck::NotWhole;
  sink->discard();
  if (check != PackageCheck::Signature) {
    if (ok) std::fprintf(stderr, "bench_driver_download: size or hash differs\n");
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const long mib = argc > 1 ? std::atol(argv[1]) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string address = argc > 3 ? argv[3] : "127.0.9.251";
  const long size = mib << 20;
  if (mib <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_driver_download [SIZE_MIB] [ROUNDS] [ADDRESS]\n");
    return 2;
  }
  korvain::bench::CloudDoubleProcess double_(address);
  const std::string& dir = double_.dir();
  const std::string served = dir + "/served";
  if (dir.empty() || std::system(("mkdir -p '" + served + "' '" + dir + "/root' && head -c " +
                                  std::to_string(size) + " /dev/urandom > '" + served + "/pkg.zip'")
                                     .c_str()) != 0) {
    std::fprintf(stderr, "bench_driver_download: cannot write the served file\n");
    return 1;
  }
  const std::string digest =
      korvain::test::CommandOutput("sha256sum '" + served + "/pkg.zip'").substr(0, 64);
  if (digest.size() != 64) {
    std::fprintf(stderr, "bench_driver_download: no sha256sum of the served file\n");
    return 1;
  }
  if (!double_.Start({"--files", served})) return 1;
  // The data folder lies below this root.
  ::setenv("KORVAIN_ROOT", (dir + "/root").c_str(), 1);
  QCoreApplication app(argc, argv);
  korvain::app::BackgroundRunner runner;

  const std::string url = double_.base() + "/files/pkg.zip";
  const QJsonObject withHash{{"size", static_cast<double>(size)},
                             {"sha256", QString::fromStdString(digest)},
                             {"url", QString::fromStdString(url)}};
  QJsonObject withoutHash = withHash;
  withoutHash.remove("sha256");
  std::vector<double> curl, page, pageNoHash;
  for (int round = 0; round < rounds; ++round) {
    // Each in turn, starting at another one each round.
    for (int i = 0; i < 3; ++i) {
      const int which = (round + i) % 3;
      double seconds = 0;
      if (which == 0) {
        seconds = CurlSeconds(url, double_.caFile(), dir + "/curl.bin", size);
        if (seconds <= 0) {
          std::fprintf(stderr, "bench_driver_download: curl failed (is it installed?)\n");
          return 1;
        }
        curl.push_back(seconds);
      } else {
        seconds = PageSeconds(runner, QUrl(QString::fromStdString(url)),
                              which == 1 ? withHash : withoutHash, size);
        if (seconds <= 0) return 1;
        (which == 1 ? page : pageNoHash).push_back(seconds);
      }
    }
  }

  const double mb = static_cast<double>(size) / 1e6;
  const double c = Median(curl), p = Median(page), n = Median(pageNoHash);
  const double ratio = p / c;
  std::printf("file: %ld MiB over TLS on %s (medians of %d alternated rounds)\n", mib,
              address.c_str(), rounds);
  std::printf("baseline curl:                 %8.1f MB/s (%.3f s)\n", mb / c, c);
  std::printf("page download, sha256 checked: %8.1f MB/s (%.3f s)\n", mb / p, p);
  std::printf("page download, none named:     %8.1f MB/s (%.3f s)\n", mb / n, n);
  std::printf("time download/curl:            %8.2f (target <= %.1f) %s\n", ratio, kTargetTimeRatio,
              ratio <= kTargetTimeRatio ? "ok" : "ABOVE TARGET");
  runner.stop();
  return 0;
}
