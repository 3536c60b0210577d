// Helpers of the remote page's tests: the toast on show, what the remote
// side did outside the window (adapter tool, mailbox, records), recorded
// from any thread, a fixture that records it, and a mapping service that
// never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "WindowTestSupport.h"
#include "app/window/Korvain.h"
#include "app/remote/RemotePage.h"
#include "app/remote/RemoteState.h"
#include "app/remote/SessionControl.h"
#include "app/ui/TMessageBox.h"
#include "wire/MappingRecord.h"

namespace korvain::app {

inline QString ToastText(Korvain& w) {
  auto* toast = w.findChild<TMessageBox*>();
  return toast ? toast->tipText() : QString();
}

// What the remote side did outside the window, from any thread.  The
// adapter tool does what it is asked unless the argument is in `failing`.
struct Outside {
  std::mutex m;
  std::vector<std::string> echoport;
  std::set<std::string> failing;
  std::vector<int> mailbox;
  std::vector<std::pair<wire::RecordEvent, std::string>> records;

  void watch(SessionControl& sessions) {
    sessions.actions().runEchoport = [this](const std::string& a) {
      std::lock_guard<std::mutex> g(m);
      echoport.push_back(a);
      return failing.count(a) == 0;
    };
    sessions.actions().writeMailbox = [this](uint8_t c) {
      std::lock_guard<std::mutex> g(m);
      mailbox.push_back(c);
    };
    sessions.actions().postRecord = [this](wire::RecordEvent e, const std::string& sn) {
      std::lock_guard<std::mutex> g(m);
      records.emplace_back(e, sn);
    };
  }
  void fail(const std::string& argument) {
    std::lock_guard<std::mutex> g(m);
    failing.insert(argument);
  }
  template <class T>
  T get(const T& field) {
    std::lock_guard<std::mutex> g(m);
    return field;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    echoport.clear();
    failing.clear();
    mailbox.clear();
    records.clear();
  }
};

// Windows whose remote side's outside calls go to `outside`.
class RemoteWindowFixture : public WindowFixture {
 protected:
  std::unique_ptr<Korvain> MakeWatched() {
    auto w = Make();
    outside.watch(w->remotePage().sessions());
    return w;
  }
  // The technician side's session.
  static std::shared_ptr<Linkhaven> Session(Korvain& w) {
    std::lock_guard<std::mutex> guard(w.remoteState().lock);
    return w.remoteState().remoteSession;
  }

  Outside outside;
};

// A service that takes connections and never answers (as a mapping service
// behind a broken proxy): the kernel completes the handshakes, nothing is
// ever read or written.
class SilentService {
 public:
  explicit SilentService(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t length = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentService() {
    for (const int fd : held_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // True once a client has connected (its connection is held open).
  bool reached() {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ >= 0 && ::poll(&p, 1, 0) == 1) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) held_.push_back(fd);
    }
    return !held_.empty();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> held_;
};

}  // namespace korvain::app
