// Process look-ups by image name, starting by path, and USB presence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "AclEntries.h"
#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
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

// An access ACL that lets anyone but root and the caller write a program or
// a folder on its way makes it unguarded, as the mode would; entries that
// grant no write, or whose write the mask takes away, or that name root,
// leave it guarded.
TEST(Process, AnAclThatLetsOthersWriteIsNotGuarded) {
  korvain::test::TempRoot root;
  const std::string folder = root.path() + "/flashers";
  const std::string program = Install(folder, "Wickmoor");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_TRUE(Process::IsGuardedFolder(folder));
  ASSERT_TRUE(Process::IsTrustedProgram(program));
  using korvain::test::kNobody;
  using korvain::test::kNogroup;
  const struct {
    const char* label;
    std::string target;
    acl_tag_t tag;
    unsigned id;
    const char* perms;
    bool maskWrites;
    bool folderGuarded;
    bool programTrusted;
  } cases[] = {
      {"folder: another user may write", folder, ACL_USER, kNobody, "rwx", true, false, false},
      {"folder: another group may write", folder, ACL_GROUP, kNogroup, "rwx", true, false, false},
      {"folder above: another user may write", root.path(), ACL_USER, kNobody, "rwx", true, false,
       false},
      {"program: another user may write", program, ACL_USER, kNobody, "rw-", true, true, false},
      {"program: another group may write", program, ACL_GROUP, kNogroup, "rwx", true, true, false},
      {"folder: another user may read only", folder, ACL_USER, kNobody, "r-x", true, true, true},
      {"folder: the mask takes the write away", folder, ACL_USER, kNobody, "rwx", false, true,
       true},
      {"folder: root may write", folder, ACL_USER, 0, "rwx", true, true, true},
      {"folder: root's group may write", folder, ACL_GROUP, 0, "rwx", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const mode_t mode = c.target == program ? 0755 : (c.target == folder ? 0755 : 0700);
    ASSERT_TRUE(korvain::test::AddAclEntry(c.target, c.tag, c.id, c.perms, c.maskWrites));
    EXPECT_EQ(Process::IsGuardedFolder(folder), c.folderGuarded);
    EXPECT_EQ(Process::IsTrustedProgram(program), c.programTrusted);
    EXPECT_EQ(Process::OpenTrustedProgram(program).valid(), c.programTrusted);
    EXPECT_EQ(Process::TrustedProgramPath(program).empty(), !c.programTrusted);
    if (c.target != root.path()) {
      const int fd = ::open(c.target.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(Process::IsGuardedDescriptor(fd),
                c.target == folder ? c.folderGuarded : c.programTrusted);
      ::close(fd);
    }
    ASSERT_TRUE(korvain::test::ClearAcl(c.target));
    ASSERT_EQ(::chmod(c.target.c_str(), mode), 0);
  }
  EXPECT_TRUE(Process::IsGuardedFolder(folder));
  EXPECT_TRUE(Process::IsTrustedProgram(program));
}

// A program checked and then swapped for another user's (RENAME_EXCHANGE,
// once the folder lets that user write) is still the one that starts:
// both kinds of start go through the descriptor that was checked.
TEST(Process, TheCheckedProgramStartsWhateverItsPathNamesSince) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string log = root.path() + "/standin.log";
  const std::string marker = root.path() + "/swapped-program-ran";
  ::setenv("KORVAIN_STANDIN_LOG", log.c_str(), 1);
  ::setenv("KORVAIN_STANDIN_LIFETIME", "0", 1);
  const std::string folder = root.path() + "/flashers";
  const std::string program = Install(folder, "Wickmoor");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const korvain::platform::CheckedFile checked = Process::OpenTrustedProgram(program);
  ASSERT_TRUE(checked.valid());
  EXPECT_EQ(checked.path(), program);

  // After the check: another user may write the folder and swaps its own
  // program in.
  ASSERT_TRUE(korvain::test::AddAclEntry(folder, ACL_USER, korvain::test::kNobody));
  const std::string theirs = folder + "/theirs";
  const int swapped = korvain::test::RunAsUser([&] {
    const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    const std::string script = "#!/bin/sh\necho ran > '" + marker + "'\n";
    if (fd < 0 || ::write(fd, script.data(), script.size()) != ssize_t(script.size())) return 1;
    ::close(fd);
    return ::renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD, program.c_str(), RENAME_EXCHANGE) == 0
               ? 0
               : 2;
  });
  ASSERT_EQ(swapped, 0);
  EXPECT_FALSE(Process::IsTrustedProgram(program)) << "the path names their program now";

  const auto run = korvain::platform::RunProgram(checked, {"image.bin", "169.254.1.5"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0);
  korvain::platform::RunLimits capped;
  capped.maxFileBytes = 1 << 20;
  EXPECT_EQ(korvain::platform::RunProgram(checked, {"capped"}, false, 0, capped).exitCode, 0);
  const int pid = Process::Spawn(checked, {"detached"}, root.path());
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(PollUntil([&] { return ReadFile(log).find("detached") != std::string::npos; }));
  const std::string lines = ReadFile(log);
  EXPECT_NE(lines.find("\timage.bin\t169.254.1.5\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tcapped\n"), std::string::npos) << lines;
  EXPECT_FALSE(fs::exists(marker)) << "their program never ran";
  ::unsetenv("KORVAIN_STANDIN_LOG");
  ::unsetenv("KORVAIN_STANDIN_LIFETIME");
}

// A checked "#!" script starts through its descriptor too (its interpreter
// reads it through /dev/fd).
TEST(Process, ACheckedScriptStartsThroughItsDescriptor) {
  korvain::test::TempRoot root;
  const std::string script = root.path() + "/tool";
  std::ofstream(script) << "#!/bin/sh\necho \"$1\"; exit 4\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const korvain::platform::CheckedFile checked = Process::OpenTrustedProgram(script);
  ASSERT_TRUE(checked.valid());
  EXPECT_TRUE(checked.script());
  const auto run = korvain::platform::RunProgram(checked, {"hello"}, true, 64);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.output, "hello\n");
  EXPECT_FALSE(korvain::platform::RunProgram(korvain::platform::CheckedFile(), {}).started);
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
