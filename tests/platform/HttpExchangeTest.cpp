// The HTTP(S) client layer every client of the project runs on: each
// exchange ends with its bound, whatever the peer, the name server or the
// proxy do, and tells why; names are looked up within the exchange's
// deadline and cancel, with the lookup workers of the whole process bounded;
// an address that never answers is raced past; the environment's proxy is
// taken only where asked for, its variables read as libcurl reads them; the
// status and the head are libcurl's reading; a callback that throws ends its
// exchange and leaves nothing open; a name outside ASCII is reached by its
// IDNA form.  The tests that need a private network or mount namespace need
// root.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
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
    case test::HostileEnd::kBroken:
      return End::kMalformed;
    case test::HostileEnd::kWhole:
    case test::HostileEnd::kRefused:
    case test::HostileEnd::kTaken:
    case test::HostileEnd::kEmpty:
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
    // A whole answer is kDone whatever its status: the status is the
    // caller's to judge.
    if (test::EndOf(c.kind) == test::HostileEnd::kRefused) {
      EXPECT_EQ(result.head.status, test::StatusOf(c.kind));
      EXPECT_EQ(result.head.reason, "Error");
      EXPECT_EQ(body, test::BodyOf(c.kind, "{}"));
    }
    if (test::EndOf(c.kind) == test::HostileEnd::kTaken ||
        test::EndOf(c.kind) == test::HostileEnd::kEmpty) {
      EXPECT_EQ(result.head.status, test::StatusOf(c.kind));
      EXPECT_EQ(body, test::BodyOf(c.kind, "{}"));
    }
    if (test::EndOf(c.kind) == test::HostileEnd::kBroken) {
      // Seen in the head, at once: the peer would hold the connection.
      EXPECT_LT(took, kDeadlineMs * 9 / 10);
      EXPECT_TRUE(body.empty());
    }
  }
}

// A server that answers one canned text to its one request and keeps the
// connection until the client closes it (or, with `closeAfter`, closes it
// itself at once).
class CannedServer {
 public:
  CannedServer(const char* address, std::string answer, bool closeAfter = false)
      : answer_(std::move(answer)) {
    listen_ = test::ListenOnFreePort(address, 0, port_);
    if (listen_ < 0) return;
    thread_ = std::thread([this, closeAfter] {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
      (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      while (!closeAfter && ::recv(fd, &c, 1, 0) == 1) {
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

// The status and the head are libcurl's reading of the answer: where a head
// starts and ends, which head is final, its status, its header lines and
// its length.  onHead sees that head once, before the body; a 101 nobody
// asked for is no answer.
TEST(HttpExchange, TheStatusAndTheHeadAreLibcurlsReading) {
  struct Case {
    const char* what;
    std::string answer;
    End end;
    int status;
    const char* reason;
    const char* header;  // a header line of the final head (null: none checked)
    const char* value;   // ... its value
    const char* absent;  // a header line of an earlier head, not in the final one
    int64_t length;
  };
  const Case cases[] = {
      {"a header line that looks like a status line",
       "HTTP/1.1 500 Error\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 2\r\n\r\n{}", End::kDone, 500,
       "Error", "HTTP/1.1 200 OK", "x", nullptr, 2},
      {"a head ending in CR CR LF",
       "HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Length: 2\r\n\r\r\n{}", End::kDone, 404,
       "Not Found", "X-A", "1", nullptr, 2},
      // libcurl takes an "http/" status line for a 200, whatever its code.
      {"a lower-case status line", "http/1.1 201 Created\r\nX-A: 1\r\nContent-Length: 2\r\n\r\n{}",
       End::kDone, 200, "Created", "X-A", "1", nullptr, 2},
      {"interim heads before the final one",
       "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n\r\n{}",
       End::kDone, 200, "OK", "X-A", "1", "Link", 2},
      {"a status line without a reason", "HTTP/1.1 200\r\nX-A: 1\r\nContent-Length: 2\r\n\r\n{}",
       End::kDone, 200, "", "X-A", "1", nullptr, 2},
      {"no body", "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n", End::kDone, 204, "No Content", "X-A",
       "1", nullptr, 0},
      {"a switch of protocols nobody asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: korvain\r\nConnection: Upgrade\r\n\r\n{}",
       End::kMalformed, 101, "Switching Protocols", nullptr, nullptr, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server(kServerAddress, c.answer);
    HttpExchange::Request request = Get(server.Url(), 3000);
    int heads = 0;
    HttpExchange::Head seen;
    std::string body;
    request.onHead = [&](const HttpExchange::Head& head) {
      ++heads;
      seen = head;
      EXPECT_TRUE(body.empty()) << "onHead after the body";
      return true;
    };
    request.onBody = [&](const char* data, size_t length) {
      body.append(data, length);
      return true;
    };
    const HttpExchange::Result result = HttpExchange::Run(request);
    EXPECT_EQ(result.end, c.end) << HttpExchange::Describe(result.end) << ": " << result.detail;
    EXPECT_EQ(result.head.status, c.status);
    EXPECT_EQ(result.head.reason, c.reason);
    if (c.end != End::kDone) {
      EXPECT_EQ(heads, 0) << "a head that is no answer went to onHead";
      EXPECT_TRUE(body.empty());
      continue;
    }
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(result.head.contentLength, c.length);
    EXPECT_EQ(body, c.length > 0 ? "{}" : "");
    if (c.header) {
      EXPECT_EQ(result.head.Value(c.header), c.value);
      EXPECT_EQ(seen.Value(c.header), c.value);
    }
    if (c.absent) {
      EXPECT_EQ(result.head.Value(c.absent), "");
    }
  }
}

// The process's open descriptors.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
  }
  return count;
}

// A callback that throws (the caller's onHead, onBody or cancel) ends its
// exchange with kThrown; the exception never unwinds through libcurl, and
// the connection and the handles are closed: twenty such exchanges leave
// the process's descriptors as they were.
TEST(HttpExchange, ACallbackThatThrowsEndsItsExchangeAndLeavesNothingOpen) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(256 * 1024, 'x'), "application/octet-stream");
  });
  const int port = server.bind_to_any_port(kServerAddress);
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url =
      "http://" + std::string(kServerAddress) + ":" + std::to_string(port) + "/";
  enum class Throws { kOnHead, kOnBody, kCancel };
  const std::pair<Throws, const char*> cases[] = {
      {Throws::kOnHead, "onHead"}, {Throws::kOnBody, "onBody"}, {Throws::kCancel, "cancel"}};
  constexpr int kRounds = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    const int before = OpenDescriptors();
    for (int round = 0; round < kRounds; ++round) {
      HttpExchange::Request request = Get(url, 10000);
      request.maxBody = HttpExchange::kNoCap;
      request.onHead = [&](const HttpExchange::Head&) -> bool {
        if (c.first == Throws::kOnHead) throw std::bad_alloc();
        return true;
      };
      request.onBody = [&](const char*, size_t) -> bool {
        if (c.first == Throws::kOnBody) throw std::bad_alloc();
        return true;
      };
      // Once the transfer is under way (the first call comes before it).
      int cancelAsked = 0;
      request.cancel = [&]() -> bool {
        if (c.first == Throws::kCancel && ++cancelAsked > 1) throw std::bad_alloc();
        return false;
      };
      const HttpExchange::Result result = HttpExchange::Run(request);
      EXPECT_EQ(result.end, End::kThrown) << HttpExchange::Describe(result.end);
    }
    // The server closes its side of each connection once the client has.
    EXPECT_TRUE(test::PollUntil([&] { return OpenDescriptors() <= before; }, 5000))
        << OpenDescriptors() - before << " descriptors more than before";
  }
  server.stop();
  serving.join();

  // A head that the server's close ends without its empty line reaches
  // onHead only once libcurl is done with the exchange: a throw there is
  // the callback's too.
  CannedServer cut(kServerAddress, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", true);
  HttpExchange::Request request = Get(cut.Url(), 10000);
  int heads = 0;
  request.onHead = [&](const HttpExchange::Head&) -> bool {
    ++heads;
    throw std::bad_alloc();
  };
  const HttpExchange::Result result = HttpExchange::Run(request);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(result.end, End::kThrown) << HttpExchange::Describe(result.end);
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

// A name outside ASCII is reached by its IDNA form: that name is looked up
// (here in the hosts file of a private mount namespace, which knows only the
// "xn--" form) and sent as Host, whatever the program's locale (this test's
// is "C"); a name that has none is refused and says why.
TEST(HttpExchangeLookup, ANameOutsideAsciiIsReachedByItsIdnaForm) {
  constexpr const char* kIdnAddress = "127.0.61.4";
  constexpr const char* kAsciiName = "xn--bcher-kva.example";
  std::string why;
  std::thread([&] {
    if (!test::EnterPrivateNetwork(false, &why)) return;
    test::SilentNameServer names;
    if (!names.Start(&why)) return;
    char folder[] = "/tmp/korvain-idn-XXXXXX";
    if (!::mkdtemp(folder)) {
      why = "no temporary folder";
      return;
    }
    const std::string hosts = std::string(folder) + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n" << kIdnAddress << " " << kAsciiName << "\n";
    const bool mounted = ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    if (mounted) {
      httplib::Server server;
      server.Get("/", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.get_header_value("Host"), "text/plain");
      });
      const int port = server.bind_to_any_port(kIdnAddress);
      ASSERT_GT(port, 0);
      std::thread serving([&] { server.listen_after_bind(); });
      const std::string at = ":" + std::to_string(port) + "/";
      for (const char* name : {"b\xC3\xBC"
                               "cher.example",
                               "B\xC3\x9C"
                               "CHER.example"}) {
        SCOPED_TRACE(name);
        const HttpExchange::Result result =
            HttpExchange::Run(Get("http://" + std::string(name) + at, 10000));
        EXPECT_EQ(result.end, End::kDone)
            << HttpExchange::Describe(result.end) << ": " << result.detail;
        EXPECT_EQ(result.body, kAsciiName + at.substr(0, at.size() - 1));
      }
      // Not UTF-8: no IDNA form.
      const HttpExchange::Result refused =
          HttpExchange::Run(Get("http://\xFF\xFE.example" + at, 10000));
      EXPECT_EQ(refused.end, End::kSetup);
      EXPECT_NE(refused.detail.find("ASCII"), std::string::npos) << refused.detail;
      EXPECT_FALSE(refused.connected);
      server.stop();
      serving.join();
      ::umount2("/etc/hosts", MNT_DETACH);
    } else {
      why = "cannot bind /etc/hosts";
    }
    ::unlink(hosts.c_str());
    ::rmdir(folder);
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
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

// The proxy the layer looks up is the one libcurl takes from the
// environment: the scheme's lower-case variable, else its upper-case one
// (never HTTP_PROXY), else all_proxy, else ALL_PROXY; a variable that is set
// but empty counts as unset.
TEST(HttpExchange, TheEnvironmentsProxyIsReadAsLibcurlReadsIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* scheme;
    const char* proxy;
  };
  const Case cases[] = {
      {"https_proxy first",
       {{"https_proxy", "a"}, {"HTTPS_PROXY", "b"}, {"all_proxy", "c"}},
       "https",
       "a"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "b"}, {"all_proxy", "c"}}, "https", "b"},
      {"an empty https_proxy", {{"https_proxy", ""}, {"HTTPS_PROXY", "b"}}, "https", "b"},
      {"all_proxy", {{"all_proxy", "c"}, {"ALL_PROXY", "d"}}, "https", "c"},
      {"an empty all_proxy",
       {{"https_proxy", ""}, {"all_proxy", ""}, {"ALL_PROXY", "d"}},
       "https",
       "d"},
      {"every one empty",
       {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}},
       "https",
       ""},
      {"http_proxy", {{"http_proxy", "e"}, {"https_proxy", "a"}}, "http", "e"},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "f"}, {"all_proxy", "c"}}, "http", "c"},
      {"an empty http_proxy", {{"http_proxy", ""}, {"ALL_PROXY", "d"}}, "http", "d"},
      {"none for http", {{"https_proxy", "a"}, {"HTTPS_PROXY", "b"}}, "http", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv env;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.Unset(name);
    for (const auto& variable : c.variables) env.Set(variable.first, variable.second);
    EXPECT_EQ(HttpExchange::EnvironmentProxy(c.scheme), c.proxy);
  }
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
  {
    // libcurl skips the empty variable and takes the next: so does the
    // layer, which looks that proxy's name up.
    SCOPED_TRACE("an empty https_proxy beside HTTPS_PROXY, the proxy named");
    test::ConnectProxy proxy("127.0.0.1");
    ASSERT_GT(proxy.port(), 0);
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      env.Unset(name);
    env.Set("https_proxy", "");
    env.Set("HTTPS_PROXY", "http://localhost:" + std::to_string(proxy.port()));
    HttpExchange::Request request = Get(url, 10000);
    request.caFile = certs + "/ca.pem";
    request.systemProxy = true;
    const HttpExchange::Result result = HttpExchange::Run(request);
    EXPECT_EQ(result.end, End::kDone)
        << HttpExchange::Describe(result.end) << ": " << result.detail;
    EXPECT_EQ(result.body, "hello");
    const std::vector<std::string> heads = proxy.Heads();
    EXPECT_FALSE(heads.empty());
    if (!heads.empty()) {
      EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")), tunnel);
    }
  }
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace korvain::platform
