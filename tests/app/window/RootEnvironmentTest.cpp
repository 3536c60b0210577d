// Root's window started with a member's environment (`su` without "-",
// `sudo -E`): the member's PATH first holds an `xdg-open` of the member's,
// BROWSER and DEFAULT_BROWSER name the member's program, the session bus
// address a socket the member listens on, and the input method is ibus at
// an address file of the member's.  A click on the logo, which opens the
// maker's web site, runs no program of the member's, nothing connects to
// the member's socket, and the address file is never opened.  The window is
// the window driver's (it makes its environment its own first, as every
// program does) on a virtual X display (Xvfb), where Qt opens web pages,
// speaks to the session bus and loads input methods as on a desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;

// A listening unix socket that accepts and counts every connection.
class RecordingSocket {
 public:
  explicit RecordingSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path) || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0)
      return;
    ok_ = true;
    thread_ = std::thread([this] {
      for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          ++connections_;
          ::close(peer);
        }
      }
    });
  }
  ~RecordingSocket() {
    if (thread_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (const int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  bool ok_ = false;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A virtual X display of the test's own: Xvfb on a free display number.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);  // -displayfd: the number it took, written when it listens
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
               "1280x1024x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd fd = {fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&fd, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() { test::StopChild(pid_, 5000); }
  pid_t pid() const { return pid_; }
  // ":N", or empty when there is no display.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The processes whose parent is this one.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test::ReadFile(entry.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid())
      children.push_back(std::stoi(name));
  }
  return children;
}

TEST(RootWindowEnvironment, AClickOnTheLogoTakesNothingTheCallersEnvironmentNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's window with a member's environment needs root";
  if (!Executable("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb for a virtual display";
  // Programs the window starts and leaves (a detached browser) come to the
  // test when their parent goes, so the test can wait for their end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::TempRoot root;
  const std::string t = root.path();
  ASSERT_EQ(::chmod(t.c_str(), 0755), 0);

  // The member's (nobody's) programs, bus and input method address.
  const std::string member = t + "/member";
  const std::string bin = member + "/bin";
  const std::string marks = member + "/marks";
  for (const std::string& dir : {member, bin, marks}) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), dir == marks ? 0777 : 0755), 0);
  }
  for (const char* name : {"xdg-open", "browser"}) {
    const std::string path = bin + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho \"$(id -u) $0 $*\" >> '" << marks << "/" << name
                        << "'\n";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  const std::string address = member + "/ibus-address";
  std::ofstream(address) << "IBUS_ADDRESS=unix:path=" << member << "/ibus\nIBUS_DAEMON_PID=1\n";
  RecordingSocket bus(member + "/bus");
  ASSERT_TRUE(bus.ok());
  ASSERT_EQ(std::system(("chown -R 65534:65534 '" + member + "'").c_str()), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, address.c_str(), IN_OPEN | IN_ACCESS), 0);

  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  // Root's window with the member's environment, as `su` passes it on.
  const std::string services = t + "/services";
  fs::create_directories(services);
  fs::create_directories(t + "/sys/bus/usb/devices");
  const std::string commands = t + "/commands";
  std::ofstream(commands).close();
  const std::string out = t + "/driver.out";
  const pid_t driver = test::Spawn(
      {test::BinPath("korvain-window-driver"), commands}, out,
      {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "PATH=" + bin + ":/usr/bin:/bin",
       "BROWSER=" + bin + "/browser", "DEFAULT_BROWSER=" + bin + "/browser",
       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + member + "/bus", "QT_IM_MODULE=ibus",
       "IBUS_ADDRESS_FILE=" + address, "XMODIFIERS=@im=ibus", "GTK_IM_MODULE=ibus",
       "KORVAIN_SETTING_SERVICEPROGRAMDIR=" + services,
       "KORVAIN_SETTING_SYSFS_ROOT=" + t + "/sys"});
  ASSERT_GT(driver, 0);
  const auto said = [&](const std::string& line) {
    return test::ReadFile(out).find(line + "\n") != std::string::npos;
  };
  ASSERT_TRUE(test::PollUntil([&] { return said("ready"); }, 60000)) << test::ReadFile(out);

  // The click, and the sign it was handled: the web page's opening has
  // been tried, and what it started has started.
  std::ofstream(commands, std::ios::app) << "press label_Logo\n";
  ASSERT_TRUE(test::PollUntil([&] { return said("pressed label_Logo"); }, 30000))
      << test::ReadFile(out);
  // Whatever the click started (a detached program, now the test's child)
  // runs to its end before anything is counted.
  for (const pid_t child : Children())
    if (child != driver && child != x.pid()) test::ReapChild(child, 20000);

  EXPECT_FALSE(fs::exists(marks + "/xdg-open")) << test::ReadFile(marks + "/xdg-open");
  EXPECT_FALSE(fs::exists(marks + "/browser")) << test::ReadFile(marks + "/browser");
  EXPECT_EQ(bus.connections(), 0);
  int opened = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->mask & (IN_OPEN | IN_ACCESS)) ++opened;
      at += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  EXPECT_EQ(opened, 0) << "the member's input method address was read";

  std::ofstream(commands, std::ios::app) << "quit\n";
  EXPECT_EQ(test::ExitCode(test::ReapChild(driver, 20000)), 0) << test::ReadFile(out);
}

}  // namespace
}  // namespace korvain::app
