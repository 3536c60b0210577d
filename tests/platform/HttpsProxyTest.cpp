// The system's default HTTPS proxy as the environment names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/HttpsProxy.h"

using korvain::platform::HttpsProxy;
using korvain::platform::HttpsProxyFor;

namespace {

struct ProxyCase {
  const char* what;
  const char* httpsProxy;  // null: unset
  const char* noProxy;     // null: unset
  const char* host;
  bool use;
  bool valid;
  const char* proxyHost;
  int port;
  const char* user;
  const char* password;
};

const ProxyCase kCases[] = {
    {"none set", nullptr, nullptr, "a.example.org", false, true, "", 0, "", ""},
    {"plain", "http://proxy.lan:3128", nullptr, "a.example.org", true, true, "proxy.lan", 3128, "",
     ""},
    {"no scheme, default port", "proxy.lan", nullptr, "h", true, true, "proxy.lan", 1080, "", ""},
    {"trailing slash", "http://10.0.0.1:8080/", nullptr, "h", true, true, "10.0.0.1", 8080, "", ""},
    {"credentials decoded", "http://us%40er:p%3Ass@proxy.lan:3128", nullptr, "h", true, true,
     "proxy.lan", 3128, "us@er", "p:ss"},
    {"IPv6 proxy", "http://[fd00::1]:3128", nullptr, "h", true, true, "fd00::1", 3128, "", ""},
    {"no_proxy exact", "http://p:1", "other, a.example.org", "a.example.org", false, true, "", 0,
     "", ""},
    {"no_proxy domain", "http://p:1", "example.org", "a.example.org", false, true, "", 0, "", ""},
    {"no_proxy leading dot", "http://p:1", ".example.org", "a.example.org", false, true, "", 0, "",
     ""},
    {"no_proxy case and port", "http://p:1", "A.Example.ORG:443", "a.example.org", false, true, "",
     0, "", ""},
    {"no_proxy star", "http://p:1", "*", "anything", false, true, "", 0, "", ""},
    {"no_proxy address", "http://p:1", "127.0.9.1", "127.0.9.1", false, true, "", 0, "", ""},
    {"no_proxy is no suffix match", "http://p:1", "example.org", "badexample.org", true, true, "p",
     1, "", ""},
    {"no_proxy other host", "http://p:1", "localhost", "127.0.0.1", true, true, "p", 1, "", ""},
    {"https scheme refused", "https://p:1", nullptr, "h", false, false, "", 0, "", ""},
    {"socks refused", "socks5://p:1080", nullptr, "h", false, false, "", 0, "", ""},
    {"bad port", "http://p:99999", nullptr, "h", false, false, "", 0, "", ""},
    {"port no number", "http://p:x1", nullptr, "h", false, false, "", 0, "", ""},
    {"bad percent", "http://a%4:b@p:1", nullptr, "h", false, false, "", 0, "", ""},
};

class HttpsProxyTable : public ::testing::TestWithParam<ProxyCase> {
 protected:
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
};

TEST_P(HttpsProxyTable, FromTheEnvironment) {
  const ProxyCase& c = GetParam();
  Clear();
  if (c.httpsProxy) ::setenv("https_proxy", c.httpsProxy, 1);
  if (c.noProxy) ::setenv("no_proxy", c.noProxy, 1);
  const HttpsProxy p = HttpsProxyFor(c.host);
  EXPECT_EQ(p.use, c.use);
  EXPECT_EQ(p.valid, c.valid);
  if (c.use) {
    EXPECT_EQ(p.host, c.proxyHost);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
  }
}

INSTANTIATE_TEST_SUITE_P(Platform, HttpsProxyTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                           std::string n = info.param.what;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The upper-case names count when the lower-case ones are not set.
TEST(HttpsProxy, UpperCaseNames) {
  ::setenv("HTTPS_PROXY", "http://up:8", 1);
  EXPECT_EQ(HttpsProxyFor("h").host, "up");
  ::setenv("NO_PROXY", "h", 1);
  EXPECT_FALSE(HttpsProxyFor("h").use);
  ::setenv("https_proxy", "http://low:9", 1);
  ::setenv("no_proxy", "other", 1);
  EXPECT_EQ(HttpsProxyFor("h").host, "low");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
}

}  // namespace
