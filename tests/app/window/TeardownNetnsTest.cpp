// Closing the window while the name server never answers (a private network
// and mount namespace whose resolv.conf names a server that takes queries and
// never answers), or while the web API sends a byte a second: the monitor's
// passes go on, teardown waits for none of the name lookups and exchanges
// under way, whatever page started them, and the program ends soon after.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "support/Netns.h"
#include "support/SampleVci.h"
#include "support/ScopedEnv.h"
#include "support/SilentNameServer.h"

extern char** environ;

namespace korvain::app {
namespace {

QString Text(Korvain& w, const char* name) {
  if (auto* label = w.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
  return QStringLiteral("<missing>");
}

// The window with its own internet check, nothing started outside.
std::unique_ptr<Korvain> MakeWindow() {
  Korvain::Environment environment = Korvain::defaultEnvironment();
  environment.startService = nullptr;
  environment.runEchoport = [](const std::string&) { return true; };
  environment.hasTray = [] { return true; };
  environment.quit = [] {};
  static QPoint start(0, 0);
  static uint8_t showByte = 0;
  return std::make_unique<Korvain>(start, &showByte, nullptr, environment);
}

TEST(WindowTeardown, ClosingDoesNotWaitForANameServerThatNeverAnswers) {
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  test::SilentNameServer names;
  if (!names.Start(&why)) GTEST_SKIP() << why;
  test::TempRoot root;
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  test::ScopedEnv env;
  env.Setting("CloudWebHost", "web.korvain.test");                   // Cloudtalker::InternetOk
  env.Setting("InternetCheckHost", "check.korvain.test");            // the window's internet check
  env.Setting("MappingServiceUrl", "https://mapping.korvain.test");  // the relay server lookup
  env.Setting("CloudApiUrl", "https://api.korvain.test");            // the pages' requests
  const wire::VciDescription vci = UsbVci();
  areas.publish(vci);  // so the firmware check and the code request run too

  auto w = MakeWindow();

  // The lookups are under way, and the passes go on meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return names.Asked("web"); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == vci.SN.c_str(); }, 8000));
  areas.clear();
  EXPECT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == "--"; }, 8000))
      << "the status page still shows a VCI that has gone";
  EXPECT_TRUE(WaitUntil(
      [&] { return names.Asked("check") && names.Asked("mapping") && names.Asked("api"); }, 8000));

  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 1000) << "teardown waited for a name lookup";
}

// Without a VCI, the web API's host is first asked for by the program's
// version check (a background job 2 s after start, an HTTPS exchange whose
// deadline is 30 s): the window closes while that job waits for the name.
TEST(WindowTeardown, ClosingDoesNotWaitForAnExchangeInItsNameLookup) {
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  test::SilentNameServer names;
  if (!names.Start(&why)) GTEST_SKIP() << why;
  test::TempRoot root;
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  test::ScopedEnv env;
  env.Setting("CloudWebHost", "web.korvain.test");
  env.Setting("InternetCheckHost", "check.korvain.test");
  env.Setting("MappingServiceUrl", "https://mapping.korvain.test");
  env.Setting("CloudApiUrl", "https://api.korvain.test");
  auto w = MakeWindow();

  ASSERT_TRUE(WaitUntil([&] { return names.Asked("api"); }, 10000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 1000) << "teardown waited for an exchange's name lookup";
}

// Takes connections on a loopback address and sends each one byte a second:
// the head of a TLS record whose body never completes, so a client's
// handshake goes on byte by byte and no spell without data ends it.
class ByteASecondServer {
 public:
  explicit ByteASecondServer(const char* address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t length = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ByteASecondServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Client& c : clients_) ::close(c.fd);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  ByteASecondServer(const ByteASecondServer&) = delete;
  ByteASecondServer& operator=(const ByteASecondServer&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  struct Client {
    int fd;
    size_t sent;
  };
  void Run() {
    // A handshake record of 16384 bytes: its head, then its body a byte at a time.
    static const unsigned char kHead[] = {0x16, 0x03, 0x03, 0x40, 0x00};
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          ++connections_;
          clients_.push_back({fd, 0});
        }
      }
      if (std::chrono::steady_clock::now() < next) continue;
      next += std::chrono::seconds(1);
      for (auto it = clients_.begin(); it != clients_.end();) {
        const unsigned char byte = it->sent < sizeof kHead ? kHead[it->sent] : 0;
        if (::send(it->fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++it->sent;
          ++it;
        } else {
          ::close(it->fd);
          it = clients_.erase(it);
        }
      }
    }
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<Client> clients_;  // the server's thread only
  std::thread thread_;
};

constexpr const char* kChildMode = "KORVAIN_TEARDOWN_CHILD";
constexpr const char* kClosedLine = "window closed in ";

// What a run of the program (this test program, in a child) showed: how
// long the window took to go, and how long the process took to end after
// that.
struct ProgramRun {
  std::string end;     // "exit N", "killed by signal N" or "still running"
  long closeMs = -1;   // the window's teardown, as the child measured it
  long exitMs = -1;    // from the window's end to the process's
  std::string output;  // what the child wrote to its standard output
};

// Runs WindowTeardownChild in a child of this process (in its network and
// mount namespaces) with `mode`.
ProgramRun RunChild(const std::string& mode) {
  ProgramRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind(std::string(kChildMode) + "=", 0) != 0) envText.push_back(*e);
  envText.push_back(std::string(kChildMode) + "=" + mode);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=WindowTeardownChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    run.end = "not started";
    return run;
  }
  using Clock = std::chrono::steady_clock;
  const auto give = Clock::now() + std::chrono::seconds(120);
  Clock::time_point closedAt{};
  bool closed = false, eof = false;
  int status = 0;
  bool ended = false;
  while (Clock::now() < give) {
    if (!eof) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) eof = true;
        if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t at = run.output.find(kClosedLine);
    if (!closed && at != std::string::npos && run.output.find('\n', at) != std::string::npos) {
      closed = true;
      closedAt = Clock::now();
      run.closeMs = std::atol(run.output.c_str() + at + std::strlen(kClosedLine));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      if (closed)
        run.exitMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt).count());
      break;
    }
  }
  ::close(out[0]);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.end = "still running";
    return run;
  }
  run.end = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "killed by signal " + std::to_string(WTERMSIG(status));
  return run;
}

// The program's side of TheProgramEndsSoonAfterTheWindow (run only as its
// child): the firmware page asks for the latest versions and an e-mail login
// goes out, and the window closes 1.5 s later while both wait for the
// network.  The window must be gone within a second; then the program ends
// as the program "Korvain" does.
TEST(WindowTeardownChild, FirmwarePageAndLoginThenClose) {
  if (!std::getenv(kChildMode)) GTEST_SKIP() << "run by WindowTeardown's program test";
  test::TempRoot root;
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  // A W9738K, whose firmware page asks for three images.
  const wire::VciDescription vci = UsbVci("W9CC241240100001");
  areas.publish(vci);
  auto w = MakeWindow();
  ASSERT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == vci.SN.c_str(); }, 15000));

  w->Firmware_Init();
  Ui_KorvainClass& ui = w->form();
  ui.lnEdit_LogInEmail->setText(QStringLiteral("me@example.org"));
  ui.lnEdit_AuthCodeEmail->setText(QStringLiteral("secret-1"));
  ui.Btn_UserLogInEmail->click();
  WaitUntil([] { return false; }, 1500);

  QElapsedTimer t;
  t.start();
  w.reset();
  const long closeMs = static_cast<long>(t.elapsed());
  std::printf("%s%ld ms\n", kClosedLine, closeMs);
  std::fflush(stdout);
  EXPECT_LT(closeMs, 1000) << "teardown waited for the network";
  Korvain::endIfJobsLeftBehind(::testing::Test::HasFailure() ? 1 : 0);
}

// The firmware page's questions and an e-mail login wait for the network
// when the window closes: with a name server that never answers, and with a
// web API that sends a byte a second.  The window is gone within a second,
// and the program ends well (exit 0) soon after, without waiting for any of
// them.
TEST(WindowTeardown, TheProgramEndsSoonAfterTheWindow) {
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  test::SilentNameServer names;
  if (!names.Start(&why)) GTEST_SKIP() << why;
  // Room for a loaded machine; without these bounds the window took up to
  // 87 s and the process lingered 7-84 s after it.
  constexpr long kExitMs = 4000;
  {
    SCOPED_TRACE("a name server that never answers");
    test::ScopedEnv env;
    env.Setting("CloudWebHost", "web.korvain.test");
    env.Setting("InternetCheckHost", "check.korvain.test");
    env.Setting("MappingServiceUrl", "https://mapping.korvain.test");
    env.Setting("CloudApiUrl", "https://api.korvain.test");
    const ProgramRun run = RunChild("silent-names");
    std::printf("silent name server: window %ld ms, process %ld ms after it\n", run.closeMs,
                run.exitMs);
    EXPECT_EQ(run.end, "exit 0") << run.output;
    EXPECT_GE(run.closeMs, 0) << run.output;
    EXPECT_LT(run.closeMs, 1000);
    EXPECT_GE(run.exitMs, 0);
    EXPECT_LT(run.exitMs, kExitMs) << "the process waited after the window had gone";
    EXPECT_TRUE(names.Asked("check") && names.Asked("api"));
  }
  {
    SCOPED_TRACE("a web API that sends a byte a second");
    constexpr const char* kAddress = "127.0.61.1";
    ByteASecondServer web(kAddress);
    ASSERT_TRUE(web.ok());
    const std::string url = "https://" + std::string(kAddress) + ":" + std::to_string(web.port());
    test::ScopedEnv env;
    env.Setting("CloudWebHost", kAddress);
    env.Setting("InternetCheckHost", kAddress);  // the kernel answers its echo
    env.Setting("MappingServiceUrl", url);
    env.Setting("CloudApiUrl", url);
    const ProgramRun run = RunChild("byte-a-second");
    std::printf("byte a second: window %ld ms, process %ld ms after it\n", run.closeMs, run.exitMs);
    EXPECT_EQ(run.end, "exit 0") << run.output;
    EXPECT_GE(run.closeMs, 0) << run.output;
    EXPECT_LT(run.closeMs, 1000);
    EXPECT_GE(run.exitMs, 0);
    EXPECT_LT(run.exitMs, kExitMs) << "the process waited after the window had gone";
    // The login and the page's questions (and the monitor's) were held.
    EXPECT_GE(web.connections(), 2);
  }
}

}  // namespace
}  // namespace korvain::app
