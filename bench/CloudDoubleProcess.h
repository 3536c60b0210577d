// The web API double (cloud-server) as a process of its own for the cloud
// benchmarks: a test CA for its address in a temporary folder, the double
// on a free port of that address, and the client's settings (CloudApiUrl,
// CloudCaFile) pointed at it.  The folder and the process go with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestProcess.h"
#include "platform/Settings.h"

namespace korvain::bench {

class CloudDoubleProcess {
 public:
  explicit CloudDoubleProcess(const std::string& address) : address_(address) {
    char tmpl[] = "/tmp/korvain-bench-cloud-XXXXXX";
    if (::mkdtemp(tmpl)) dir_ = tmpl;
  }
  ~CloudDoubleProcess() {
    if (server_ > 0) test::StopChild(server_, 5000);
    if (dir_.rfind("/tmp/korvain-bench-cloud-", 0) == 0)
      (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  CloudDoubleProcess(const CloudDoubleProcess&) = delete;
  CloudDoubleProcess& operator=(const CloudDoubleProcess&) = delete;

  // The temporary folder (empty when it could not be made).
  const std::string& dir() const { return dir_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string base() const { return "https://" + address_ + ":" + std::to_string(port_); }

  // Makes the CA and starts the double, with `extra` arguments (such as
  // --files FOLDER); false (with a line on stderr) on failure.
  bool Start(const std::vector<std::string>& extra = {}) {
    const std::string bin = test::BinDir();
    if (dir_.empty() || std::system(("'" + bin + "/make-test-ca.sh' '" + dir_ + "' " + address_ +
                                     " >/dev/null 2>&1")
                                        .c_str()) != 0) {
      std::fprintf(stderr, "openssl could not make the test CA\n");
      return false;
    }
    port_ = FreePort();
    std::vector<std::string> argv = {bin + "/cloud-server",
                                     "--bind",
                                     address_,
                                     "--port",
                                     std::to_string(port_),
                                     "--cert",
                                     dir_ + "/server.pem",
                                     "--key",
                                     dir_ + "/server.key"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_ = test::Spawn(argv, dir_ + "/server.out");
    if (server_ <= 0 || !test::PollUntil([&] { return Listening(); }, 10000, 20)) {
      std::fprintf(stderr, "the double did not start on %s\n", address_.c_str());
      return false;
    }
    ::setenv(platform::Settings::EnvName("CloudCaFile").c_str(), caFile().c_str(), 1);
    ::setenv(platform::Settings::EnvName("CloudApiUrl").c_str(), base().c_str(), 1);
    return true;
  }

 private:
  sockaddr_in Address(int port) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
    return sa;
  }
  int FreePort() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Address(0);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      socklen_t len = sizeof sa;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      port = ntohs(sa.sin_port);
    }
    ::close(fd);
    return port;
  }
  bool Listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Address(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
  }

  const std::string address_;
  std::string dir_;
  int port_ = 0;
  pid_t server_ = -1;
};

}  // namespace korvain::bench
