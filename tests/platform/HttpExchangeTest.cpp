// The HTTP(S) client layer every client of the project runs on: each
// exchange ends with its bound, whatever the peer, the name server or the
// proxy do, and tells why; names are looked up within the exchange's
// deadline and cancel, with the lookup workers of the whole process bounded;
// an address that never answers is raced past; the environment's proxy is
// taken only where asked for.  The tests that need a private network or
// mount namespace need root.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestProcess.h"
#include "platform/AddressRace.h"
#include "platform/HttpExchange.h"
#include "platform/NameLookup.h"
#include "support/ConnectProxy.h"
#include "support/HostilePeer.h"
#include "support/LoopbackListen.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "support/SilentFirstAddress.h"
#include "support/SilentNameServer.h"

namespace korvain::platform {
namespace {

using Clock = std::chrono::steady_clock;
using End = HttpExchange::End;
using std::chrono::milliseconds;

constexpr const char* kPeerAddress = "127.0.61.1";
constexpr const char* kServerAddress = "127.0.61.2";
constexpr const char* kProxyAddress = "127.0.61.3";

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

HttpExchange::Request Get(const std::string& url, int deadlineMs) {
  HttpExchange::Request request;
  request.url = url;
  request.deadline = Clock::now() + milliseconds(deadlineMs);
  request.maxBody = 64 * 1024;
  return request;
}

// Runs `body` on a thread of its own in a private network whose name server
// never answers (giving up after `giveUpS`); the reason when that cannot be
// set up.
template <class Body>
std::string WithSilentNames(Body body, int giveUpS = 30) {
  std::string why;
  std::thread([&] {
    if (!test::EnterPrivateNetwork(false, &why)) return;
    test::SilentNameServer names(giveUpS);
    if (!names.Start(&why)) return;
    body(names);
  }).join();
  return why;
}

// How the layer ends an exchange with each hostile peer.
End ExpectedEnd(test::Hostile kind) {
  switch (test::EndOf(kind)) {
    case test::HostileEnd::kTime:
      return End::kDeadline;
    case test::HostileEnd::kHeadCap:
      return End::kHeadTooLarge;
    case test::HostileEnd::kBodyCap:
      return End::kBodyTooLarge;
    case test::HostileEnd::kCut:
      return End::kCut;
    case test::HostileEnd::kWhole:
      break;
  }
  return End::kDone;
}

TEST(HttpExchange, EveryHostilePeerEndsTheExchangeWithItsBoundAndItsReason) {
  constexpr uint64_t kBodyCap = 2 << 20;  // above the length kResetInBody announces
  constexpr int kDeadlineMs = 1500;
  constexpr int kSlackMs = 5000;  // a loaded machine
  for (const auto& c : test::kHostileCases) {
    SCOPED_TRACE(c.name);
    test::HostilePeer peer(kPeerAddress, c.kind);
    ASSERT_TRUE(peer.ok());
    const long before = test::ResetPeakResident();
    ASSERT_GE(before, 0) << "the peak of resident memory cannot be reset";
    HttpExchange::Request request =
        Get("http://" + std::string(kPeerAddress) + ":" + std::to_string(peer.port()) + "/x",
            kDeadlineMs);
    request.maxBody = kBodyCap;
    std::string body;
    request.onBody = [&](const char* data, size_t length) {
      if (body.size() < 16) body.append(data, std::min<size_t>(length, 16));
      return true;
    };
    const auto start = Clock::now();
    const HttpExchange::Result result = HttpExchange::Run(request);
    const long long took = MsSince(start);
    EXPECT_EQ(result.end, ExpectedEnd(c.kind))
        << HttpExchange::Describe(result.end) << ": " << result.detail;
    EXPECT_LT(took, kDeadlineMs + kSlackMs);
    // What the exchange kept: its own buffers, never the peer's stream.
    EXPECT_LT(test::PeakResidentKiB() - before, 8 * 1024);
    EXPECT_LE(result.bodyBytes, kBodyCap);
    if (ExpectedEnd(c.kind) == End::kDeadline) {
      EXPECT_GE(took, kDeadlineMs * 9 / 10);
    }
    if (c.kind == test::Hostile::kLongStatus) {
      EXPECT_EQ(result.head.status, 200);
      EXPECT_EQ(body, "{}");
    }
  }
}

// A server that answers one canned text to every request and keeps the
// connection until the client closes it.
class CannedServer {
 public:
  CannedServer(const char* address, std::string answer) : answer_(std::move(answer)) {
    listen_ = test::ListenOnFreePort(address, 0, port_);
    if (listen_ < 0) return;
    thread_ = std::thread([this] {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
      (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      while (::recv(fd, &c, 1, 0) == 1) {
      }
      ::close(fd);
    });
  }
  ~CannedServer() {
    ::shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  std::string Url() const {
    return "http://" + std::string(kServerAddress) + ":" + std::to_string(port_) + "/x";
  }

 private:
  const std::string answer_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The caps as the layer counts them: an announced length past the body cap
// is refused before the body, a head is counted line by line up to the cap
// exactly, and the idle bound and the cancel end an exchange early.
TEST(HttpExchange, CapsIdleBoundAndCancelEndAnExchangeEarly) {
  {
    SCOPED_TRACE("announced length past the cap");
    CannedServer server(kServerAddress, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n[[[");
    const auto start = Clock::now();
    const HttpExchange::Result result = HttpExchange::Run(Get(server.Url(), 20000));
    EXPECT_EQ(result.end, End::kBodyTooLarge);
    EXPECT_EQ(result.bodyBytes, 0u);
    EXPECT_LT(MsSince(start), 5000);
  }
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string ending = "Content-Length: 2\r\n\r\n";
  for (const int over : {0, 1}) {
    SCOPED_TRACE(over ? "a head one byte past the cap" : "a head of the cap exactly");
    const uint64_t cap = 4096;
    const std::string filler =
        "X-Fill: " + std::string(cap - status.size() - ending.size() - 10 + over, 'f') + "\r\n";
    CannedServer server(kServerAddress, status + filler + ending + "{}");
    HttpExchange::Request request = Get(server.Url(), 20000);
    request.maxHead = cap;
    const HttpExchange::Result result = HttpExchange::Run(request);
    EXPECT_EQ(result.end, over ? End::kHeadTooLarge : End::kDone);
    if (!over) {
      EXPECT_EQ(result.head.Value("x-fill").size(), filler.size() - 10);
    }
  }
  {
    SCOPED_TRACE("idle");
    test::HostilePeer peer(kPeerAddress, test::Hostile::kSilent);
    HttpExchange::Request request =
        Get("http://" + std::string(kPeerAddress) + ":" + std::to_string(peer.port()), 30000);
    request.idle = milliseconds(300);
    const auto start = Clock::now();
    EXPECT_EQ(HttpExchange::Run(request).end, End::kIdle);
    EXPECT_LT(MsSince(start), 3000);
  }
  {
    SCOPED_TRACE("cancel");
    test::HostilePeer peer(kPeerAddress, test::Hostile::kTrickle);
    HttpExchange::Request request =
        Get("http://" + std::string(kPeerAddress) + ":" + std::to_string(peer.port()), 30000);
    std::atomic<bool> cancel{false};
    request.cancel = [&] { return cancel.load(); };
    std::thread canceller([&] {
      test::PollUntil([&] { return peer.bodySent() >= 2; });
      cancel = true;
    });
    const HttpExchange::Result result = HttpExchange::Run(request);
    const auto cancelled = Clock::now();
    canceller.join();
    EXPECT_EQ(result.end, End::kCancelled);
    EXPECT_EQ(result.head.status, 200);
    EXPECT_LT(MsSince(cancelled), 500);
  }
}

TEST(HttpExchangeLookup, AnUnansweredLookupEndsAtTheDeadlineOrAtOnceOnCancel) {
  constexpr int kResolverGivesUpS = 3;
  struct Case {
    const char* name;
    int deadlineMs;
    bool cancelOnceAsked;
    End end;
  };
  const Case cases[] = {
      {"deadline", 400, false, End::kDeadline},
      {"cancel", 60000, true, End::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = WithSilentNames(
        [&](test::SilentNameServer& names) {
          std::mutex namesLock;
          auto asked = [&] {
            std::lock_guard<std::mutex> guard(namesLock);
            return names.Asked("silent");
          };
          HttpExchange::Request request = Get("http://silent.korvain.test:8080/", c.deadlineMs);
          if (c.cancelOnceAsked) request.cancel = asked;
          const auto start = Clock::now();
          const HttpExchange::Result result = HttpExchange::Run(request);
          const long long took = MsSince(start);
          EXPECT_EQ(result.end, c.end);
          EXPECT_FALSE(result.connected);
          EXPECT_TRUE(test::PollUntil(asked, 5000)) << "the name was never looked up";
          // The resolver waits 3 s for an answer: the exchange did not.
          EXPECT_LT(took, (c.cancelOnceAsked ? 0 : c.deadlineMs) + 1500);
        },
        kResolverGivesUpS);
    if (!why.empty()) GTEST_SKIP() << why;
  }
}

TEST(HttpExchangeLookup, ANameIsReachedUnderItsNameAndANumericHostIsNotLookedUp) {
  // "localhost" comes from the hosts file (IPv6 first, where it is there,
  // while the server listens on IPv4 only: that address is refused and the
  // next one taken).
  struct Case {
    const char* host;      // as in the address
    const char* listenOn;  // where the server listens
  };
  const Case cases[] = {{"localhost", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"}, {"[::1]", "::1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string why = WithSilentNames([&](test::SilentNameServer& names) {
      httplib::Server server;
      std::string hostHeader;
      server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        hostHeader = request.get_header_value("Host");
        response.set_content("hello", "text/plain");
      });
      const int port = server.bind_to_any_port(c.listenOn);
      if (port <= 0) {
        ADD_FAILURE() << "cannot listen on " << c.listenOn;
        return;
      }
      std::thread serving([&] { server.listen_after_bind(); });
      const std::string where = std::string(c.host) + ":" + std::to_string(port);
      const HttpExchange::Result result = HttpExchange::Run(Get("http://" + where + "/", 20000));
      server.stop();
      serving.join();
      ASSERT_EQ(result.end, End::kDone) << result.detail;
      EXPECT_EQ(result.head.status, 200);
      EXPECT_EQ(result.body, "hello");
      EXPECT_EQ(hostHeader, where);
      EXPECT_FALSE(names.Asked(c.host)) << "asked the name server for a name it need not";
    });
    if (!why.empty()) GTEST_SKIP() << why;
  }
}

// A first address whose packets vanish is raced past: the next one is tried
// beside it long before it would be given up on its own (kAddressTry).
TEST(HttpExchangeLookup, AnAddressThatNeverAnswersIsRacedPast) {
  std::string why;
  std::thread([&] {
    test::SilentFirstAddress network;
    if (!network.Start(&why)) return;
    httplib::Server server;
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_header_value("Host"), "text/plain");
    });
    const int port = server.bind_to_any_port(test::SilentFirstAddress::kServer);
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    for (const char* name : {test::SilentFirstAddress::kName, test::SilentFirstAddress::kName6}) {
      SCOPED_TRACE(name);
      const NameLookup::Result found = NameLookup::Find(name, Clock::now() + milliseconds(5000));
      ASSERT_EQ(found.addresses.size(), 2u);
      EXPECT_NE(found.addresses[0], test::SilentFirstAddress::kServer);
      const std::string where = std::string(name) + ":" + std::to_string(port);
      const auto start = Clock::now();
      const HttpExchange::Result result = HttpExchange::Run(Get("http://" + where + "/", 60000));
      EXPECT_EQ(result.end, End::kDone) << result.detail;
      EXPECT_EQ(result.body, where);
      // Without the race the first address alone would take kAddressTry.
      EXPECT_LT(MsSince(start), AddressRace::kAddressTry.count() * 3 / 4);
    }
    server.stop();
    serving.join();
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

// However many lookups are cut off at once, at most kMaxWorkers go on in
// the process; the others never asked the name server, and once the
// resolver has given up on those left, names are asked again.
TEST(HttpExchangeLookup, CutOffLookupsLeaveAtMostTheBoundBehind) {
  constexpr int kResolverGivesUpS = 1;
  constexpr int kLookups = 20;
  const std::string why = WithSilentNames(
      [&](test::SilentNameServer& names) {
        // Lookups that earlier tests left behind end first.
        ASSERT_TRUE(test::PollUntil([] { return NameLookup::Workers() == 0; }, 60000));
        std::vector<std::thread> askers;
        for (int i = 0; i < kLookups; ++i) {
          askers.emplace_back([i] {
            const NameLookup::Result found = NameLookup::Find(
                "cut" + std::to_string(i) + ".korvain.test", Clock::now() + milliseconds(300));
            EXPECT_EQ(found.outcome, NameLookup::Outcome::kDeadline);
          });
        }
        for (auto& asker : askers) asker.join();
        EXPECT_EQ(NameLookup::Workers(), NameLookup::kMaxWorkers);
        const auto asked = [&] {
          int n = 0;
          for (int i = 0; i < kLookups; ++i) n += names.Asked("cut" + std::to_string(i)) ? 1 : 0;
          return n;
        };
        EXPECT_TRUE(test::PollUntil([&] { return asked() == NameLookup::kMaxWorkers; }, 5000));
        EXPECT_TRUE(test::PollUntil([] { return NameLookup::Workers() == 0; }, 60000));
        EXPECT_EQ(asked(), NameLookup::kMaxWorkers);
        EXPECT_EQ(NameLookup::Find("again.korvain.test", Clock::now() + milliseconds(100)).outcome,
                  NameLookup::Outcome::kDeadline);
        EXPECT_TRUE(test::PollUntil([&] { return names.Asked("again"); }, 10000));
      },
      kResolverGivesUpS);
  if (!why.empty()) GTEST_SKIP() << why;
}

// The test certificates for kServerAddress, made once.
const std::string& CertificateFolder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/korvain-ca-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) return std::string();
    const std::string command = "'" + test::BinPath("make-test-ca.sh") + "' '" + dir + "' " +
                                kServerAddress + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? std::string(dir) : std::string();
  }();
  return folder;
}

// The environment's proxy, for the exchanges that take it: the variables
// and no_proxy as libcurl reads them, only http:// and https:// proxies, the
// proxy's credentials, and a proxy's answer read within the same bounds as
// a server's.
TEST(HttpExchange, TheSystemProxyIsTakenOnlyWhereAskedFor) {
  const std::string certs = CertificateFolder();
  if (certs.empty()) GTEST_SKIP() << "openssl could not make the test certificates";
  httplib::SSLServer server((certs + "/server.pem").c_str(), (certs + "/server.key").c_str());
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello", "text/plain");
  });
  const int port = server.bind_to_any_port(kServerAddress);
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url =
      "https://" + std::string(kServerAddress) + ":" + std::to_string(port) + "/";
  const std::string tunnel =
      "CONNECT " + std::string(kServerAddress) + ":" + std::to_string(port) + " HTTP/1.1";

  struct Case {
    const char* what;
    const char* variable;  // null: none set
    const char* scheme;    // of the proxy text
    const char* noProxy;   // null: unset
    bool systemProxy;
    const char* reply;  // the proxy's answer to CONNECT (null: its usual one)
    bool endless;       // ... a status line without end
    End end;
    End orEnd;  // an end as good (a bound that libcurl may draw elsewhere)
    bool throughProxy;
  };
  const std::string longReply = "HTTP/1.1 200 " + std::string(30000, 'C') + "\r\n\r\n";
  const Case cases[] = {
      {"https_proxy", "https_proxy", "http://", nullptr, true, nullptr, false, End::kDone,
       End::kDone, true},
      {"HTTPS_PROXY", "HTTPS_PROXY", "http://", nullptr, true, nullptr, false, End::kDone,
       End::kDone, true},
      {"all_proxy", "all_proxy", "http://", nullptr, true, nullptr, false, End::kDone, End::kDone,
       true},
      {"no scheme", "https_proxy", "", nullptr, true, nullptr, false, End::kDone, End::kDone, true},
      {"no_proxy names the host", "https_proxy", "http://", "localhost, .example.org,127.0.61.2",
       true, nullptr, false, End::kDone, End::kDone, false},
      {"not asked for", "https_proxy", "http://", nullptr, false, nullptr, false, End::kDone,
       End::kDone, false},
      {"socks refused", "https_proxy", "socks5://", nullptr, true, nullptr, false, End::kSetup,
       End::kSetup, false},
      {"tunnel refused", "https_proxy", "http://", nullptr, true,
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false, End::kProxy, End::kProxy,
       true},
      {"reply line of 30,000 bytes", "https_proxy", "http://", nullptr, true, longReply.c_str(),
       false, End::kDone, End::kProxy, true},
      {"reply line without end", "https_proxy", "http://", nullptr, true, nullptr, true,
       End::kProxy, End::kHeadTooLarge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ConnectProxy proxy(kProxyAddress, c.reply ? c.reply : "", c.endless);
    ASSERT_GT(proxy.port(), 0);
    test::ScopedEnv env;
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env.Unset(name);
    env.Set(c.variable, c.scheme + std::string("us%40er:p%3Ass@") + kProxyAddress + ":" +
                            std::to_string(proxy.port()));
    if (c.noProxy) env.Set("no_proxy", c.noProxy);
    HttpExchange::Request request = Get(url, 10000);
    request.caFile = certs + "/ca.pem";
    request.systemProxy = c.systemProxy;
    const HttpExchange::Result result = HttpExchange::Run(request);
    EXPECT_TRUE(result.end == c.end || result.end == c.orEnd)
        << HttpExchange::Describe(result.end) << ": " << result.detail;
    if (result.end == End::kDone) {
      EXPECT_EQ(result.body, "hello");
    }
    const std::vector<std::string> heads = proxy.Heads();
    if (!c.throughProxy) {
      EXPECT_TRUE(heads.empty());
      continue;
    }
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), tunnel);
    // "us@er:p:ss"
    EXPECT_NE(heads[0].find("Proxy-Authorization: Basic dXNAZXI6cDpzcw=="), std::string::npos)
        << heads[0];
  }
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace korvain::platform
