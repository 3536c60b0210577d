// The name lookup of an exchange under an ExchangeWatch (needs root): in a
// private network whose name server takes queries and never answers, the
// exchange ends at its deadline, or at once on its cancel, however long the
// lookup goes on, and the lookups left behind are bounded; a name that
// resolves is reached under its name, also when its first address drops
// every packet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestProcess.h"
#include "platform/ExchangeWatch.h"
#include "support/Netns.h"
#include "support/SilentFirstAddress.h"
#include "support/SilentNameServer.h"

namespace korvain::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs `body` on a thread of its own in a private network whose name server
// never answers; the reason when that cannot be set up.
template <class Body>
std::string WithSilentNames(Body body) {
  std::string why;
  std::thread([&] {
    if (!test::EnterPrivateNetwork(false, &why)) return;
    test::SilentNameServer names;
    if (!names.Start(&why)) return;
    body(names);
  }).join();
  return why;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(ExchangeWatchLookup, AnUnansweredLookupEndsAtTheDeadlineOrAtOnceOnCancel) {
  struct Case {
    const char* name;
    int deadlineMs;
    bool cancelOnceAsked;
    ExchangeWatch::End end;
  };
  const Case cases[] = {
      {"deadline", 400, false, ExchangeWatch::End::kDeadline},
      {"cancel", 60000, true, ExchangeWatch::End::kCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = WithSilentNames([&](test::SilentNameServer& names) {
      std::mutex namesLock;
      auto asked = [&] {
        std::lock_guard<std::mutex> guard(namesLock);
        return names.Asked("silent");
      };
      ExchangeWatch::Cancel cancel;
      if (c.cancelOnceAsked) cancel = asked;
      const auto start = Clock::now();
      ExchangeWatch watch(milliseconds(0), start + milliseconds(c.deadlineMs),
                          ExchangeWatch::kNoCap, cancel);
      httplib::Client client("http://silent.korvain.test:8080");
      client.set_socket_options(watch.Follow());
      httplib::Request request;
      request.method = "GET";
      request.path = "/";
      httplib::Response response;
      httplib::Error error = httplib::Error::Success;
      const bool sent = watch.Send(client, "silent.korvain.test", request, response, error);
      const long long took = MsSince(start);
      EXPECT_FALSE(sent);
      EXPECT_EQ(error, httplib::Error::Connection);
      EXPECT_EQ(watch.ended(), c.end);
      bool lookedUp = asked();
      for (const auto until = Clock::now() + milliseconds(5000); !lookedUp && Clock::now() < until;
           lookedUp = asked())
        std::this_thread::sleep_for(milliseconds(20));
      EXPECT_TRUE(lookedUp) << "the name was never looked up";
      // The resolver waits 30 s for an answer: the exchange did not.
      EXPECT_LT(took, (c.cancelOnceAsked ? 0 : c.deadlineMs) + 1500);
    });
    if (!why.empty()) GTEST_SKIP() << why;
  }
}

TEST(ExchangeWatchLookup, AResolvedNameIsReachedUnderItsName) {
  // "localhost" comes from the hosts file (IPv6 first, where it is there,
  // while the server listens on IPv4 only); a numeric host is not looked up.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const std::string why = WithSilentNames([&](test::SilentNameServer& names) {
      httplib::Server server;
      std::string hostHeader;
      server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        hostHeader = request.get_header_value("Host");
        response.set_content("hello", "text/plain");
      });
      const int port = server.bind_to_any_port("127.0.0.1");
      ASSERT_GT(port, 0);
      std::thread serving([&] { server.listen_after_bind(); });

      ExchangeWatch watch(milliseconds(0), Clock::now() + milliseconds(20000));
      httplib::Client client("http://" + std::string(host) + ":" + std::to_string(port));
      client.set_socket_options(watch.Follow());
      httplib::Request request;
      request.method = "GET";
      request.path = "/";
      httplib::Response response;
      httplib::Error error = httplib::Error::Success;
      const bool sent = watch.Send(client, host, request, response, error);
      server.stop();
      serving.join();

      ASSERT_TRUE(sent) << httplib::to_string(error);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, "hello");
      EXPECT_EQ(hostHeader, std::string(host) + ":" + std::to_string(port));
      EXPECT_EQ(watch.ended(), ExchangeWatch::End::kNone);
      EXPECT_FALSE(names.Asked(host)) << "asked the name server for a name it need not";
    });
    if (!why.empty()) GTEST_SKIP() << why;
  }
}

// One GET of "/" on `host`:`port` under `watch`; the body, or "" on failure.
std::string Fetch(ExchangeWatch& watch, const std::string& host, int port, bool givePort,
                  std::string* hostHeader = nullptr) {
  httplib::Client client("http://" + host + ":" + std::to_string(port));
  client.set_connection_timeout(60);
  client.set_socket_options(watch.Follow());
  httplib::Request request;
  request.method = "GET";
  request.path = "/";
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const bool sent = givePort ? watch.Send(client, host, port, request, response, error)
                             : watch.Send(client, host, request, response, error);
  if (!sent || watch.ended() != ExchangeWatch::End::kNone) return std::string();
  if (hostHeader) *hostHeader = response.get_header_value("X-Host");
  return response.body;
}

// A first address whose packets vanish is given up for the second: tried
// beside it when the port is known, else after its share of the time.
TEST(ExchangeWatchLookup, AnAddressThatNeverAnswersIsGivenUpForTheNext) {
  std::string why;
  std::thread([&] {
    test::SilentFirstAddress network;
    if (!network.Start(&why)) return;
    httplib::Server server;
    std::string hostHeader;
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
      response.set_header("X-Host", request.get_header_value("Host"));
      response.set_content("hello", "text/plain");
    });
    const int port = server.bind_to_any_port(test::SilentFirstAddress::kServer);
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    for (const char* name : {test::SilentFirstAddress::kName, test::SilentFirstAddress::kName6}) {
      for (const bool givePort : {true, false}) {
        SCOPED_TRACE(std::string(name) + (givePort ? ", port given" : ", no port"));
        {
          ExchangeWatch probe(milliseconds(0), Clock::now() + milliseconds(5000));
          const std::vector<std::string> addresses = probe.Lookup(name);
          ASSERT_EQ(addresses.size(), 2u);
          EXPECT_NE(addresses[0], test::SilentFirstAddress::kServer);
        }
        // Neither the client's own connect time-out (60 s) nor the
        // deadline ends the exchange: the first address is given up.
        const auto start = Clock::now();
        ExchangeWatch watch(milliseconds(0), start + milliseconds(60000));
        std::string seen;
        EXPECT_EQ(Fetch(watch, name, port, givePort, &seen), "hello");
        EXPECT_EQ(seen, std::string(name) + ":" + std::to_string(port));
        EXPECT_LT(MsSince(start), 30000);
      }
    }
    server.stop();
    serving.join();
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

// Lookups left behind are bounded: beyond the bound an exchange fails at
// once without asking, and once the resolver has given up on them, names
// are asked again.
TEST(ExchangeWatchLookup, LookupsLeftBehindAreBounded) {
  constexpr int kResolverGivesUpS = 2;
  std::string why;
  std::thread([&] {
    if (!test::EnterPrivateNetwork(false, &why)) return;
    test::SilentNameServer names(kResolverGivesUpS);
    if (!names.Start(&why)) return;
    // Lookups cut off by a short deadline, until the bound is reached.
    int n = 0;
    while (ExchangeWatch::LeftBehind() < ExchangeWatch::kMaxLeftBehind && n < 100) {
      const std::string label = "left" + std::to_string(n++);
      ExchangeWatch watch(milliseconds(0), Clock::now() + milliseconds(100));
      EXPECT_TRUE(watch.Lookup(label + ".korvain.test").empty());
      // The deadline passes while the lookup runs.
      EXPECT_TRUE(test::PollUntil([&] { return names.Asked(label); }, 10000));
    }
    ASSERT_EQ(ExchangeWatch::LeftBehind(), ExchangeWatch::kMaxLeftBehind);
    {
      ExchangeWatch watch(milliseconds(0), Clock::now() + milliseconds(60000));
      EXPECT_TRUE(watch.Lookup("beyond.korvain.test").empty());
      EXPECT_EQ(watch.ended(), ExchangeWatch::End::kNone);
    }
    // The resolver gives up on every one of them: none is left behind.
    EXPECT_TRUE(test::PollUntil([] { return ExchangeWatch::LeftBehind() == 0; }, 60000));
    {
      ExchangeWatch watch(milliseconds(0), Clock::now() + milliseconds(100));
      EXPECT_TRUE(watch.Lookup("again.korvain.test").empty());
      EXPECT_TRUE(test::PollUntil([&] { return names.Asked("again"); }, 10000));
    }
    EXPECT_FALSE(names.Asked("beyond"));
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace korvain::platform
