// A program with its own build of CVqHttp (the one whose plain-HTTP sender
// sends, as the main program has) that also loads Cloudtalker.so: each uses
// its own copy, so the library still sends nothing over plain HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "CloudFixture.h"
#include "cloud/CVqHttp.h"
#include "cloud/Cloudtalker.h"

namespace {

constexpr const char* kPlainAddress = "127.0.9.5";

class PlainServer {
 public:
  PlainServer() {
    server_.Get("/api/code/sms", [this](const httplib::Request&, httplib::Response& res) {
      ++count_;
      res.set_content("{\"plain\":true}", "application/json");
    });
    port_ = server_.bind_to_any_port(kPlainAddress);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    korvain::test::PollUntil([this] { return server_.is_running(); }, 20000, 5);
  }
  ~PlainServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const {
    return "http://" + std::string(kPlainAddress) + ":" + std::to_string(port_);
  }
  int count() const { return count_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> count_{0};
};

TEST(CVqHttpTwin, ProgramAndLibraryEachUseTheirOwnBuild) {
  korvain::test::TempRoot root;
  PlainServer plain;
  // This program's build sends over plain HTTP.
  CVqHttp http;
  EXPECT_EQ(http.SendHttpOrHttpsRequest(plain.base() + "/api/code/sms?mobile=1", HTTP_REQUEST_GET,
                                        "", ""),
            "{\"plain\":true}");
  EXPECT_EQ(http.GetRespCode(), 200u);
  EXPECT_EQ(plain.count(), 1);

  // The library's build, given the same plain address, sends nothing.
  korvain::test::ScopedEnv env;
  env.Setting("CloudApiUrl", plain.base());
  Cloudtalker cloud;
  std::string mobile = "1";
  EXPECT_EQ(cloud.GetSMSAuthCode(mobile), 0u);
  EXPECT_EQ(plain.count(), 1);
  env.ClearSetting("CloudApiUrl");

  // The program does export its own CVqHttp, so only the library's own
  // binding keeps the two apart.
  const std::string symbols = korvain::test::CommandOutput(
      "nm -D --defined-only -C /proc/" + std::to_string(::getpid()) + "/exe 2>/dev/null");
  EXPECT_NE(symbols.find("CVqHttp::SendHttpOrHttpsRequest"), std::string::npos);
}

}  // namespace
