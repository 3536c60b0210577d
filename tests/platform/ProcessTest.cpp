// Process look-ups by image name, starting by path, and USB presence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Process.h"
#include "platform/UsbDevices.h"

namespace fs = std::filesystem;
using korvain::platform::Process;
using korvain::platform::UsbDevices;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

namespace {

std::string Install(const std::string& dir, const std::string& name) {
  fs::create_directories(dir);
  const std::string path = dir + "/" + name;
  fs::copy_file(korvain::test::BinPath("korvain-standin"), path,
                fs::copy_options::overwrite_existing);
  return path;
}

}  // namespace

TEST(Process, FindsStartsAndEndsByImageName) {
  korvain::test::TempRoot root;
  const std::string log = root.path() + "/standin.log";
  ::setenv("KORVAIN_STANDIN_LOG", log.c_str(), 1);
  const std::string app = Install(root.path() + "/svc", "KorvainApp.exe");
  const std::string other = Install(root.path() + "/svc", "KorvainApp.exe.old");

  EXPECT_EQ(Process::FindId("KorvainApp.exe"), 0);
  EXPECT_EQ(Process::Spawn("svc/KorvainApp.exe", {}), -1) << "relative paths are refused";

  const int pid = Process::Spawn(app, {"--flag", "two words"}, root.path());
  ASSERT_GT(pid, 0);
  const int pid2 = Process::Spawn(other, {});
  ASSERT_GT(pid2, 0);
  ASSERT_TRUE(PollUntil([&] { return Process::FindId("KorvainApp.exe") == pid; }));
  EXPECT_EQ(Process::ImageName(pid), "KorvainApp.exe");
  EXPECT_TRUE(Process::IsRunning("korvainapp.EXE")) << "case ignored";
  EXPECT_EQ(Process::FindId("korvainapp.exe"), 0) << "case counts";
  EXPECT_EQ(Process::FindId("KorvainApp"), 0) << "whole names only";
  EXPECT_FALSE(Process::KillFirst("KORVAINAPP.EXE"));
  ASSERT_TRUE(PollUntil([&] { return ReadFile(log).find("--flag") != std::string::npos; }));
  EXPECT_NE(ReadFile(log).find("KorvainApp.exe\t" + root.path() + "\t--flag\ttwo words\n"),
            std::string::npos);

  EXPECT_TRUE(Process::KillFirst("KorvainApp.exe"));
  EXPECT_TRUE(PollUntil([&] { return !Process::Alive(pid); }));
  EXPECT_FALSE(Process::IsRunning("KorvainApp.exe"));
  EXPECT_TRUE(Process::IsRunning("KorvainApp.exe.old"));
  EXPECT_EQ(Process::KillAll("korvainapp.exe.OLD"), 1);
  EXPECT_TRUE(PollUntil([&] { return !Process::Alive(pid2); }));
  ::unsetenv("KORVAIN_STANDIN_LOG");
}

TEST(Process, SeesOnlyProcessesOfItsOwnRoot) {
  korvain::test::TempRoot root;
  const std::string app = Install(root.path() + "/svc", "xentry64.exe");
  // Another simulated PC: the same program under another root.
  const std::string mine = root.path();
  ::setenv("KORVAIN_ROOT", (mine + "/otherpc").c_str(), 1);
  const int foreign = Process::Spawn(app, {});
  ::setenv("KORVAIN_ROOT", mine.c_str(), 1);
  ASSERT_GT(foreign, 0);
  ASSERT_TRUE(PollUntil([&] { return Process::ImageName(foreign) == "xentry64.exe"; }));
  EXPECT_FALSE(Process::IsRunning("xentry64.exe"));
  EXPECT_EQ(Process::KillAll("xentry64.exe"), 0);
  EXPECT_TRUE(Process::Alive(foreign));

  const int own = Process::Spawn(app, {});
  ASSERT_GT(own, 0);
  EXPECT_TRUE(PollUntil([&] { return Process::IsRunning("xentry64.exe"); }));
  EXPECT_EQ(Process::KillAll("xentry64.exe"), 1);
  EXPECT_TRUE(PollUntil([&] { return !Process::Alive(own); }));
  Process::Kill(foreign);
  EXPECT_TRUE(PollUntil([&] { return !Process::Alive(foreign); }));
}

// The state letter of a process ('Z' for a zombie); 0 once it is gone.
char StateOf(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A detached start is reaped as soon as it ends, with no look-up after it;
// a child the host started itself keeps its status for the host.
TEST(Process, ADetachedStartLeavesNoZombieAndNoOtherChildIsReaped) {
  const pid_t own = ::fork();
  ASSERT_GE(own, 0);
  if (own == 0) ::_exit(7);
  const int pid = Process::Spawn("/bin/true", {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(PollUntil([&] { return StateOf(pid) == 0; })) << "state " << StateOf(pid);
  int status = 0;
  ASSERT_EQ(::waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(UsbDevices, PresenceFromAFakeSysfs) {
  korvain::test::TempRoot root;
  const std::string sys = root.path() + "/sys";
  const std::string dev = sys + "/bus/usb/devices";
  auto device = [&](const std::string& name, const char* vid, const char* pid) {
    fs::create_directories(dev + "/" + name);
    std::ofstream(dev + "/" + name + "/idVendor") << vid << "\n";
    std::ofstream(dev + "/" + name + "/idProduct") << pid << "\n";
  };
  UsbDevices usb(sys);
  EXPECT_FALSE(usb.IsPresent(0xa5a5, 0x2560)) << "no sysfs at all";
  device("usb1", "1d6b", "0002");
  fs::create_directories(dev + "/1-1:1.0");            // an interface: no ids
  fs::create_symlink(sys + "/nowhere", dev + "/1-0");  // unreadable entry
  device("1-2", "A5A5", "2561");
  EXPECT_FALSE(usb.IsPresent(0xa5a5, 0x2560));
  device("1-3", "A5A5", "2560");
  EXPECT_TRUE(usb.IsPresent(0xa5a5, 0x2560)) << "entries that cannot be read do not end the scan";
  EXPECT_EQ(usb.List().size(), 3u);
  fs::remove_all(dev + "/1-3");
  EXPECT_FALSE(usb.IsPresent(0xa5a5, 0x2560));

  ::setenv("KORVAIN_SETTING_SYSFS_ROOT", sys.c_str(), 1);
  EXPECT_EQ(UsbDevices::DefaultSysfsRoot(), sys);
  ::unsetenv("KORVAIN_SETTING_SYSFS_ROOT");
  EXPECT_EQ(UsbDevices::DefaultSysfsRoot(), "/sys");
}

TEST(UsbDevices, NetworkDriverOfADevice) {
  korvain::test::TempRoot root;
  const std::string sys = root.path() + "/sys";
  const std::string dev = sys + "/bus/usb/devices";
  const std::string drivers = sys + "/bus/usb/drivers";
  fs::create_directories(drivers + "/cdc_ether");
  fs::create_directories(drivers + "/usbhid");
  auto device = [&](const std::string& name, const char* vid, const char* pid) {
    fs::create_directories(dev + "/" + name);
    std::ofstream(dev + "/" + name + "/idVendor") << vid << "\n";
    std::ofstream(dev + "/" + name + "/idProduct") << pid << "\n";
  };
  auto bind = [&](const std::string& interface, const char* driver, bool net) {
    fs::create_directories(dev + "/" + interface);
    fs::create_symlink(drivers + "/" + driver, dev + "/" + interface + "/driver");
    if (net) fs::create_directories(dev + "/" + interface + "/net/usb0");
  };
  UsbDevices usb(sys);
  EXPECT_EQ(usb.NetworkDriver(0xa5a5, 0x2560), "") << "absent";
  device("1-4", "a5a5", "2560");
  EXPECT_EQ(usb.NetworkDriver(0xa5a5, 0x2560), "") << "present, nothing bound";
  bind("1-4:1.0", "usbhid", false);
  EXPECT_EQ(usb.NetworkDriver(0xa5a5, 0x2560), "usbhid") << "the first bound interface";
  bind("1-4:1.1", "cdc_ether", true);
  EXPECT_EQ(usb.NetworkDriver(0xa5a5, 0x2560), "cdc_ether") << "the network interface first";
  device("1-5", "0bda", "8152");
  bind("1-45:1.0", "cdc_ether", true);  // another device's interface
  EXPECT_EQ(usb.NetworkDriver(0x0bda, 0x8152), "");
}
