#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ExportedNames.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "relay/common/MD5.h"
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkhaven/RelayServerLookup.h"
#include "support/GonePeer.h"
#include "support/PeakMemory.h"
#include "support/ScopedEnv.h"
#include "tools/mapping-double/MappingDouble.h"

using korvain::tools::MappingDouble;

namespace {

constexpr const char* kAddress = "127.0.3.10";

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start(kAddress, 0));
    env_.Setting("MappingServiceUrl",
                 "http://" + std::string(kAddress) + ":" + std::to_string(service_.port()));
    env_.Setting("MappingAuthTemplate", "test:%s|%s|%d");
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  korvain::test::ScopedEnv env_;
  korvain::test::TempRoot root_;
  MappingDouble service_;
};

TEST_F(LookupTest, GoodAnswerFillsTheBufferAndSendsTheDigest) {
  service_.SetRelayAddress("10.20.30.40");
  char address[20];
  std::memset(address, 'x', sizeof(address));
  ASSERT_TRUE(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address));
  EXPECT_STREQ(address, "10.20.30.40");
  const auto request = service_.lastRequest();
  EXPECT_EQ(request.sn, "V2A0123456789ABC");
  EXPECT_EQ(request.code, "123456");
  // The template's places take serial number and code; "%d" is not a place.
  EXPECT_EQ(request.authorization,
            Lower(korvain::relay::MD5("test:V2A0123456789ABC|123456|%d").hexdigest()));
}

TEST_F(LookupTest, SerialNumberCannotAddQueryItems) {
  char address[20] = {};
  ASSERT_TRUE(Linkhaven_GetServerIp("AB&code=1 #", "42", address));
  const auto request = service_.lastRequest();
  EXPECT_EQ(request.sn, "AB&code=1 #");
  EXPECT_EQ(request.code, "42");
  EXPECT_NE(request.target.find("sn=AB%26code%3D1%20%23&code=42"), std::string::npos)
      << request.target;
}

TEST_F(LookupTest, BadAnswersLeaveTheBufferUntouched) {
  struct Case {
    int status;
    const char* body;
  };
  const Case cases[] = {
      {404, "{}"},
      {500, "{\"data\":{\"ip\":\"1.2.3.4\"}}"},
      {200, "not json"},
      {200, "{\"data\":null}"},
      {200, "{\"data\":{}}"},
      {200, "{\"data\":{\"ip\":\"\"}}"},
      {200, "{\"data\":{\"ip\":1234}}"},
      {200, "{\"data\":{\"ip\":\"123.123.123.123.1234\"}}"},  // 20 characters: no room
      {200, "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.SetAnswer(c.status, c.body);
    char address[20];
    std::memset(address, 'x', sizeof(address));
    EXPECT_FALSE(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address));
    EXPECT_EQ(std::string(address, sizeof(address)), std::string(20, 'x'));
  }
  // 19 characters still fit.
  service_.SetAnswer(200, "{\"data\":{\"ip\":\"123.123.123.12.1234\"}}");
  char address[20] = {};
  EXPECT_TRUE(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address));
  EXPECT_STREQ(address, "123.123.123.12.1234");
}

TEST(LinkhavenExports, DestructIgnoresNull) { Linkhaven_Destruct(nullptr); }

// The three names are the library's whole dynamic interface.
TEST(LinkhavenExports, ExactlyTheThreeNamesAreDefined) {
  const std::string library = korvain::test::BinPath("Linkhaven.so");
  const std::vector<std::string> names = korvain::test::DefinedDynamicNames(library);
  // Besides them only the slot counter of name lookups, which the dynamic
  // linker binds once for the whole process.
  EXPECT_EQ(names, (std::vector<std::string>{"Linkhaven_Construct", "Linkhaven_Destruct",
                                             "Linkhaven_GetServerIp",
                                             korvain::test::kLookupWorkersSymbol}));
  EXPECT_EQ(korvain::test::DynamicSymbolType(library, korvain::test::kLookupWorkersSymbol), 'u');
}

// `size` zero bytes, gzip-compressed a MiB at a time.
std::string GzipZeros(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> zeros(1 << 20, 0);
  std::vector<unsigned char> out(1 << 16);
  std::string result;
  for (size_t done = 0; done < size; done += zeros.size()) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      result.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return result;
}

// The answer is read only up to its cap, after decompression: a small gzip
// body that inflates to 512 MiB is refused without holding it.
TEST_F(LookupTest, CompressedAnswerIsCutAtTheCapAfterInflating) {
  const std::string bomb = GzipZeros(512u << 20);
  ASSERT_LT(bomb.size(), 1u << 20);
  service_.SetEncodedAnswer(200, bomb, "gzip");
  ASSERT_GE(korvain::test::ResetPeakResident(), 0);
  const long before = korvain::test::PeakResidentKiB();
  char address[20];
  std::memset(address, 'x', sizeof(address));
  EXPECT_FALSE(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address));
  EXPECT_EQ(std::string(address, sizeof(address)), std::string(20, 'x'));
  EXPECT_EQ(service_.requestCount(), 1);
  EXPECT_LT(korvain::test::PeakResidentKiB() - before, 32 * 1024);

  // A good answer still goes through the same receiver compressed.
  const std::string good = "{\"data\":{\"ip\":\"10.1.1.1\"}}";
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> out(256);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(good.data()));
  z.avail_in = static_cast<uInt>(good.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  service_.SetEncodedAnswer(200, std::string(reinterpret_cast<char*>(out.data()), z.total_out),
                            "gzip");
  deflateEnd(&z);
  EXPECT_TRUE(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address));
  EXPECT_STREQ(address, "10.1.1.1");
}

TEST_F(LookupTest, UnreachableServiceGivesFalse) {
  service_.Stop();
  char address[20] = {};
  EXPECT_FALSE(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address));
  EXPECT_STREQ(address, "");
}

// The lookup over https checks the certificate chain and the host name.
TEST(LookupHttps, CertificateAndHostNameAreChecked) {
  korvain::test::TempRoot root;
  const std::string dir = root.path();
  // A test CA and two server certificates it signs: one for the address the
  // service runs on, one for another address.
  const std::string script =
      "cd '" + dir +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
      " -subj /CN=korvain-test-ca"
      " && for h in 127.0.3.11 127.0.3.99; do"
      " openssl req -newkey rsa:2048 -nodes -keyout $h.key -out $h.csr -subj /CN=$h"
      " && printf 'subjectAltName=IP:%s\\n' $h > $h.ext"
      " && openssl x509 -req -in $h.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $h.pem"
      " -days 2 -extfile $h.ext || exit 1; done";
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "openssl could not make the test certificates";
  }
  struct Case {
    const char* name;
    const char* certificateFor;
    bool trustTestCa;
    bool found;
  };
  korvain::test::ScopedEnv env;
  const Case cases[] = {
      {"trusted CA, right host", "127.0.3.11", true, true},
      {"CA not trusted", "127.0.3.11", false, false},
      {"trusted CA, certificate of another host", "127.0.3.99", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir + "/" + c.certificateFor;
    MappingDouble service(base + ".pem", base + ".key");
    service.SetRelayAddress("10.9.8.7");
    ASSERT_TRUE(service.Start("127.0.3.11", 0));
    env.Setting("MappingServiceUrl", "https://127.0.3.11:" + std::to_string(service.port()));
    if (c.trustTestCa) {
      env.Setting("MappingCaFile", dir + "/ca.pem");
    } else {
      env.ClearSetting("MappingCaFile");
    }
    char address[20] = {};
    EXPECT_EQ(Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address), c.found);
    EXPECT_STREQ(address, c.found ? "10.9.8.7" : "");
    // A refused certificate ends the exchange before any request is sent.
    EXPECT_EQ(service.requestCount(), c.found ? 1 : 0);
  }
}

// A mapping service that goes away mid-exchange fails the lookup, never the
// process: each lookup runs in a child whose SIGPIPE is at its default action
// (a silent service is waited for 30 s: not run here).
TEST(LookupHttps, PeerThatGoesAwayEndsTheLookupNotTheProcess) {
  if (!korvain::test::kChildMayStartThreads)
    GTEST_SKIP() << "the forked child starts threads: not under ThreadSanitizer";
  korvain::test::TempRoot root;
  if (!korvain::test::MakeTestCertificates(root.path(), "127.0.3.12"))
    GTEST_SKIP() << "openssl could not make the test certificates";
  korvain::test::ScopedEnv env;
  env.Setting("MappingCaFile", root.path() + "/ca.pem");
  using korvain::test::PeerEnd;
  for (PeerEnd end :
       {PeerEnd::kCloseAfterHello, PeerEnd::kCloseAfterHandshake, PeerEnd::kResetInBody}) {
    SCOPED_TRACE(korvain::test::PeerEndName(end));
    korvain::test::GonePeer peer("127.0.3.12", end, root.path() + "/server.pem",
                                 root.path() + "/server.key");
    ASSERT_TRUE(peer.ok());
    env.Setting("MappingServiceUrl", "https://127.0.3.12:" + std::to_string(peer.port()));
    EXPECT_EQ(korvain::test::ExitInChild([] {
                char address[20] = {};
                return !Linkhaven_GetServerIp("V2A0123456789ABC", "123456", address) &&
                       address[0] == '\0';
              }),
              "exit 0");
    EXPECT_GE(peer.connections(), 1);
  }
}

// A mapping service that never answers.  With `handshakes` the kernel
// completes the connections (the request goes out, no answer comes back);
// without, its backlog is full and a new connection hangs in its handshake,
// as behind a firewall that drops the packets.
class SilentListener {
 public:
  SilentListener(const char* address, bool handshakes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, handshakes ? 8 : 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // A backlog of 0 holds one connection that nobody takes: fill it.
    for (int i = 0; !handshakes && i < 2; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(filler);
    }
    if (!handshakes) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~SilentListener() {
    for (const int fd : fillers_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// The lookup waits a minute for a connection and half a minute for the
// answer; a cancel ends it at once, in the handshake as in the wait for the
// answer, over http as over https.
TEST(LookupCancel, ACancelEndsTheLookupAtOnce) {
  korvain::test::TempRoot root;
  korvain::test::ScopedEnv env;
  struct Case {
    const char* name;
    const char* scheme;
    bool handshakes;
  };
  const Case cases[] = {
      {"no answer", "http", true},
      {"no TLS answer", "https", true},
      {"no handshake", "http", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener service("127.0.3.12", c.handshakes);
    ASSERT_NE(service.port(), 0);
    env.Setting("MappingServiceUrl",
                std::string(c.scheme) + "://127.0.3.12:" + std::to_string(service.port()));
    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&start] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
          .count();
    };
    char address[20];
    std::memset(address, 'x', sizeof(address));
    EXPECT_FALSE(korvain::relay::LookupRelayServer("V2A0123456789ABC", "123456", address,
                                                   [&] { return elapsedMs() >= 300; }));
    const auto took = elapsedMs();
    EXPECT_GE(took, 300) << "the lookup did not wait for the service";
    EXPECT_LT(took, 2000) << "the cancel did not end the lookup";
    EXPECT_EQ(std::string(address, sizeof(address)), std::string(20, 'x'));
  }
}

}  // namespace
