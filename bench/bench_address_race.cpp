// How soon an exchange gets its answer through a name whose first address
// drops every packet (the next address is tried beside it, AddressRace),
// against the same exchange to the server's own address in the same run:
// the median time of each (with the fastest and slowest) and what the
// silent first address costs, for an IPv4 and an IPv6 first address.  Left
// to itself, the first address would be given up only after
// AddressRace::kAddressTry.  Needs root (a private network of its own).
//
//   bench_address_race [ROUNDS (20)]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/AddressRace.h"
#include "platform/HttpExchange.h"
#include "platform/OwnEnvironment.h"
#include "support/SilentFirstAddress.h"

using korvain::platform::AddressRace;
using korvain::platform::HttpExchange;
using korvain::test::SilentFirstAddress;
using Clock = std::chrono::steady_clock;

namespace {

struct Spread {
  double median = 0, fastest = 0, slowest = 0;  // milliseconds
};

// `rounds` exchanges with `url`, timed; false when one failed.
bool Time(const std::string& url, int rounds, Spread& spread) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    HttpExchange::Request request;
    request.url = url;
    request.deadline = Clock::now() + std::chrono::seconds(30);
    request.maxBody = 64 * 1024;
    const auto start = Clock::now();
    const HttpExchange::Result result = HttpExchange::Run(request);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result.ok()) {
      std::fprintf(stderr, "%s: %s\n", url.c_str(), result.detail.c_str());
      return false;
    }
  }
  std::sort(ms.begin(), ms.end());
  spread = {ms[ms.size() / 2], ms.front(), ms.back()};
  return true;
}

void Print(const std::string& what, const Spread& s) {
  std::printf("%-40s %8.2f ms  [%.2f - %.2f]\n", what.c_str(), s.median, s.fastest, s.slowest);
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: bench_address_race [ROUNDS]\n");
    return 2;
  }
  int code = 0;
  std::thread([&] {
    SilentFirstAddress network;
    std::string why;
    if (!network.Start(&why)) {
      std::fprintf(stderr, "bench_address_race: %s (root needed)\n", why.c_str());
      code = 1;
      return;
    }
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
    const int port = server.bind_to_any_port(SilentFirstAddress::kServer);
    if (port <= 0) {
      code = 1;
      return;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string tail = ":" + std::to_string(port) + "/";
    Spread direct, first4, first6;
    if (!Time("http://" + std::string(SilentFirstAddress::kServer) + tail, rounds, direct) ||
        !Time("http://" + std::string(SilentFirstAddress::kName) + tail, rounds, first4) ||
        !Time("http://" + std::string(SilentFirstAddress::kName6) + tail, rounds, first6)) {
      code = 1;
    } else {
      Print("server's own address (baseline)", direct);
      Print("silent IPv4 address first", first4);
      Print("silent IPv6 address first", first6);
      std::printf(
          "the silent first address costs %.2f ms (IPv4), %.2f ms (IPv6); "
          "given up on its own only after %lld ms\n",
          first4.median - direct.median, first6.median - direct.median,
          static_cast<long long>(AddressRace::kAddressTry.count()));
    }
    server.stop();
    serving.join();
  }).join();
  return code;
}
