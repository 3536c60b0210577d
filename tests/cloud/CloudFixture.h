// Shared set-up of the cloud tests: a test CA made with make-test-ca.sh in a
// temporary folder (once per test program), the web API double on this
// suite's loopback addresses (127.0.9.x), and the client's settings pointed
// at it through the environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "support/LoopbackListen.h"
#include "support/ScopedEnv.h"
#include "tools/cloud-server/CloudDouble.h"

namespace korvain::test {

constexpr const char* kCloudAddress = "127.0.9.1";      // the double, right certificate
constexpr const char* kWrongNameAddress = "127.0.9.2";  // certificate for another name
constexpr const char* kSilentAddress = "127.0.9.3";     // accepts, never answers
constexpr const char* kNobodyAddress = "127.0.9.4";     // nothing listens
constexpr const char* kProxyAddress = "127.0.9.5";      // the tests' HTTPS proxy
constexpr const char* kAccountAddress = "127.0.36.1";   // the account pages' double

// The certificates of the whole test program.
class TestCa {
 public:
  static const TestCa& Get() {
    static TestCa ca;
    return ca;
  }
  bool ok() const { return ok_; }
  std::string caFile() const { return good_ + "/ca.pem"; }
  std::string goodCert() const { return good_ + "/server.pem"; }
  std::string goodKey() const { return good_ + "/server.key"; }
  // Signed by the same CA for 127.0.9.99 only.
  std::string wrongNameCert() const { return wrong_ + "/server.pem"; }
  std::string wrongNameKey() const { return wrong_ + "/server.key"; }
  // Signed by a CA the client does not trust, for the right name.
  std::string foreignCert() const { return foreign_ + "/server.pem"; }
  std::string foreignKey() const { return foreign_ + "/server.key"; }
  const std::string& dir() const { return dir_; }

  ~TestCa() {
    if (dir_.rfind("/tmp/korvain-ca-", 0) == 0)
      (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }

 private:
  TestCa() {
    char tmpl[] = "/tmp/korvain-ca-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) return;
    dir_ = d;
    good_ = dir_ + "/good";
    wrong_ = dir_ + "/wrong";
    foreign_ = dir_ + "/foreign";
    const std::string script = "'" + BinPath("make-test-ca.sh") + "'";
    const std::string command =
        "(" + script + " '" + good_ +
        "' 127.0.9.1 127.0.9.3 127.0.9.4 127.0.36.1 localhost && mkdir -p '" + wrong_ +
        "' && cp '" + good_ + "/ca.pem' '" + good_ + "/ca.key' '" + wrong_ + "/' && " + script +
        " '" + wrong_ + "' 127.0.9.99 && " + script + " '" + foreign_ +
        "' 127.0.9.1) >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }

  bool ok_ = false;
  std::string dir_, good_, wrong_, foreign_;
};

// A running double on kCloudAddress with the client's API root and CA file
// pointed at it.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestCa& ca = TestCa::Get();
    if (!ca.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
    double_ = std::make_unique<tools::CloudDouble>(ca.goodCert(), ca.goodKey());
    ASSERT_TRUE(double_->Start(address_, 0));
    env_.Setting("CloudApiUrl", double_->BaseUrl());
    env_.Setting("CloudCaFile", ca.caFile());
    env_.Setting("CloudDownloadTimeoutMs", "3000");
    // Downloads reach the double directly, whatever proxy this machine has.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
      env_.Unset(name);
  }
  void TearDown() override {
    if (double_) double_->Stop();
  }
  std::string Url(const std::string& path) const { return double_->BaseUrl() + path; }

  // Where the double listens (set before SetUp runs).
  const char* address_ = kCloudAddress;
  ScopedEnv env_;
  TempRoot root_;
  std::unique_ptr<tools::CloudDouble> double_;
};

}  // namespace korvain::test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvain::test {

// A TCP listener that never accepts: connections complete in the kernel and
// then hear nothing.  connectionWaiting() tells whether one arrived.
class SilentListener {
 public:
  explicit SilentListener(const char* address)
      : fd_(ListenOnFreePort(address, SOCK_NONBLOCK, port_)) {}
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  bool connectionWaiting() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int port_ = 0;
  int fd_ = -1;
};

// A port on `address` on which nothing listens.
inline int FreePort(const char* address) {
  SilentListener probe(address);
  return probe.port();
}

}  // namespace korvain::test
