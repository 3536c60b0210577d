// Process look-ups by image name, starting by path (with an environment of
// the start's own), a held child's reaping, and USB presence.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "platform/HeldChild.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/UsbDevices.h"
#include "support/ChildExit.h"
#include "support/ScopedEnv.h"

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

// Makes the folder `pkg` with the switch stand-in that needs `sibling`
// beside it, lets `plant` change what the case changes, and loads the switch
// through the guard: "" when it loaded and its sibling answered, else what
// was refused and why.
std::string LoadNeedingSibling(const std::string& pkg, const std::string& sibling,
                               const std::function<void(const std::string& pkg)>& plant) {
  fs::create_directories(pkg);
  fs::copy_file(korvain::test::BinPath("pivotane-standin-origin.so"), pkg + "/Pivotane.so");
  fs::copy_file(korvain::test::BinPath(sibling), pkg + "/" + sibling);
  plant(pkg);
  const korvain::platform::CheckedFile file = Process::OpenTrustedFile(pkg + "/Pivotane.so");
  if (!file.valid()) return "the switch itself refused: " + file.refusal().Describe();
  std::string error;
  void* handle = Process::LoadCheckedLibrary(file, &error);
  if (!handle) return error;
  using Switch = unsigned char (*)();
  const auto sw = reinterpret_cast<Switch>(::dlsym(handle, "SetModeMirelda"));
  const bool answered = sw && sw() == 1;
  ::dlclose(handle);
  return answered ? "" : "loaded, but its sibling did not answer";
}

// Makes the library `library` name its needed `sibling` by the absolute path
// `byPath` instead (no longer than the name it replaces).
void NameSiblingByPath(const std::string& library, const std::string& sibling,
                       const std::string& byPath) {
  std::string bytes = ReadFile(library);
  std::string to = byPath;
  to.resize(sibling.size(), '\0');
  for (size_t at = bytes.find(sibling); at != std::string::npos; at = bytes.find(sibling, at))
    bytes.replace(at, sibling.size(), to);
  std::ofstream(library, std::ios::binary | std::ios::trunc) << bytes;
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

// A checked "#!" script runs through its checked interpreter as the kernel
// would run it: its resolved path is its $0 (it finds the files beside it,
// also when reached through a link), and none of our descriptors is open in
// it.  Replaced at its path after the check, it is not started at all.
TEST(Process, ACheckedScriptRunsAsItsResolvedPathWithNothingOfOursOpen) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string folder = root.path() + "/real";
  fs::create_directories(folder);
  std::ofstream(folder + "/data.txt") << "beside\n";
  fs::create_symlink(folder, root.path() + "/link");
  const std::string script = folder + "/tool";
  const auto write = [&](const std::string& path, int exitCode) {
    std::ofstream(path) << "#!/bin/sh\necho \"$0\" \"$1\"\ncat \"$(dirname \"$0\")/data.txt\"\n"
                        << "readlink /proc/$$/fd/\"$2\" || echo none\nexit " << exitCode << "\n";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  };
  write(script, 4);
  const korvain::platform::CheckedFile checked =
      Process::OpenTrustedProgram(root.path() + "/link/tool");
  ASSERT_TRUE(checked.valid()) << checked.refusal().Describe();
  EXPECT_TRUE(checked.script());
  EXPECT_EQ(checked.path(), script);
  const std::string fd = std::to_string(checked.fd());
  const auto run = korvain::platform::RunProgram(checked, {"hello", fd}, true, 4096);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.output, script + " hello\nbeside\nnone\n");

  ASSERT_GT(Process::Spawn(checked, {"detached", fd}, root.path()), 0);
  EXPECT_FALSE(korvain::platform::RunProgram(korvain::platform::CheckedFile(), {}).started);

  write(script + ".new", 5);
  ASSERT_EQ(::rename((script + ".new").c_str(), script.c_str()), 0);
  EXPECT_FALSE(korvain::platform::RunProgram(checked, {"hello", fd}, true, 4096).started)
      << "the path names another file now";
  EXPECT_EQ(Process::Spawn(checked, {}), -1);
}

// A script passes only with its interpreter, checked as a program: named
// by an absolute path (or by a plain name after /usr/bin/env, looked for in
// /usr/bin and /bin only), guarded, and no script itself.  A root-owned
// script whose "#!" line names a file another user may write is refused,
// the refusal naming the interpreter and the script.
TEST(Process, AScriptPassesOnlyWithItsInterpreter) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string own = Install(root.path() + "/bin", "interp");  // a program of ours
  const std::string writable = Install(root.path() + "/bin", "shared-interp");
  ASSERT_TRUE(korvain::test::AddAclEntry(writable, ACL_USER, korvain::test::kNobody, "rwx"));
  const std::string inner = root.path() + "/bin/inner";
  std::ofstream(inner) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(inner.c_str(), 0755), 0);
  using korvain::platform::GuardReason;
  const struct {
    const char* label;
    std::string line;
    GuardReason reason;  // kNone: passes
    std::string place;   // where a refusal points
    std::vector<std::string> argvHead;
  } cases[] = {
      {"root's shell", "#!/bin/sh", GuardReason::kNone, "", {"/bin/sh"}},
      {"with its argument", "#!/bin/sh -e  ", GuardReason::kNone, "", {"/bin/sh", "-e"}},
      {"our own program", "#!" + own, GuardReason::kNone, "", {own}},
      {"env and a plain name", "#!/usr/bin/env sh", GuardReason::kNone, "", {"sh"}},
      {"interpreter another user may write",
       "#! " + writable,
       GuardReason::kAclLetsOthersWrite,
       writable,
       {}},
      {"env with an option", "#!/usr/bin/env -S sh -e", GuardReason::kNoInterpreter, "", {}},
      {"env with a path", "#!/usr/bin/env " + own, GuardReason::kNoInterpreter, "", {}},
      {"relative interpreter", "#!sh", GuardReason::kNoInterpreter, "", {}},
      {"no interpreter", "#!", GuardReason::kNoInterpreter, "", {}},
      {"missing interpreter", "#!/nonexistent/sh", GuardReason::kMissing, "/nonexistent", {}},
      {"interpreter that is a script", "#!" + inner, GuardReason::kInterpreterIsScript, inner, {}},
  };
  const std::string script = root.path() + "/tool";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(script);
    std::ofstream(script) << c.line << "\nexit 0\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const korvain::platform::CheckedFile checked = Process::OpenTrustedProgram(script);
    EXPECT_EQ(checked.valid(), c.reason == GuardReason::kNone);
    EXPECT_EQ(Process::IsTrustedProgram(script), c.reason == GuardReason::kNone);
    if (c.reason == GuardReason::kNone) {
      std::vector<std::string> argv = c.argvHead;
      argv.push_back(script);
      argv.push_back("x");
      EXPECT_EQ(checked.execArgv({"x"}), argv);
      continue;
    }
    EXPECT_EQ(checked.refusal().reason, c.reason) << checked.refusal().Describe();
    EXPECT_EQ(checked.refusal().place, c.place.empty() ? script : c.place);
    EXPECT_EQ(checked.refusal().interpreterOf, c.place.empty() ? "" : script);
  }
}

// A symbolic link anywhere on a path (its first part, a middle one, its
// last one, and one in a sticky folder that another group may write) is
// followed only when root owns it: another user's link refuses the path,
// saying which link, whatever the system's link protection; with root's
// link the path passes and resolves to one without links.
TEST(Process, AnotherUsersLinkAnywhereOnThePathIsRefused) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string real = root.path() + "/real";
  const std::string program = Install(real + "/flashers", "Wickmoor");
  const std::string sticky = root.path() + "/sticky";
  fs::create_directories(sticky);
  ASSERT_EQ(::chown(sticky.c_str(), 0, korvain::test::kNogroup), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01770), 0);
  const std::string top = "/korvain-guard-test-" + std::to_string(::getpid());
  struct Link {
    const char* label;
    std::string link;
    std::string target;
    std::string path;  // the program through the link
  } const links[] = {
      {"first part", top, real, top + "/flashers/Wickmoor"},
      {"middle part", root.path() + "/mid", real, root.path() + "/mid/flashers/Wickmoor"},
      {"last part", real + "/flashers/W", "Wickmoor", real + "/flashers/W"},
      {"in a sticky group folder", sticky + "/tmp", real, sticky + "/tmp/flashers/Wickmoor"},
  };
  for (const auto& l : links) fs::create_symlink(l.target, l.link);
  for (const auto& l : links) {
    SCOPED_TRACE(l.label);
    const std::string folder = l.path.substr(0, l.path.rfind('/'));
    ASSERT_EQ(::lchown(l.link.c_str(), korvain::test::kNobody, korvain::test::kNogroup), 0);
    const korvain::platform::CheckedFile refused = Process::OpenTrustedProgram(l.path);
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(refused.refusal().reason, korvain::platform::GuardReason::kForeignLink);
    EXPECT_EQ(refused.refusal().place, l.link);
    EXPECT_EQ(Process::TrustedProgramPath(l.path), "");
    if (folder != real + "/flashers") {
      EXPECT_FALSE(Process::IsGuardedFolder(folder));
    }

    ASSERT_EQ(::lchown(l.link.c_str(), 0, 0), 0);
    const korvain::platform::CheckedFile passed = Process::OpenTrustedProgram(l.path);
    EXPECT_TRUE(passed.valid()) << passed.refusal().Describe();
    EXPECT_EQ(passed.path(), program);
    const korvain::platform::CheckedFile dir = Process::OpenGuardedFolder(folder);
    EXPECT_TRUE(dir.valid()) << dir.refusal().Describe();
    EXPECT_EQ(dir.path(), real + "/flashers");
  }
  ::unlink(top.c_str());
}

// A start by path gives the child descriptors 0 to 2 whatever the caller
// has closed (/dev/null in their place), so the child's first file never
// becomes its input or output.
TEST(Process, ADetachedStartGetsDescriptorsZeroToTwoWhateverTheCallerHasClosed) {
  if (!korvain::test::kChildMayStartThreads)
    GTEST_SKIP() << "the start's reaper is a thread in a forked child";
  korvain::test::TempRoot root;
  const std::string out = root.path() + "/fds";
  const std::string result = korvain::test::ExitInChild([&] {
    for (const int fd : {0, 1, 2}) ::close(fd);
    // What the shell itself holds, read before it opens anything.
    const std::string report =
        "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
        "printf '%s\\n' \"$a\" \"$b\" \"$c\" > '" +
        out + ".tmp'; mv '" + out + ".tmp' '" + out + "'";
    if (Process::Spawn("/bin/sh", {"-c", report}) <= 0) return false;
    return PollUntil([&] { return fs::exists(out); });
  });
  EXPECT_EQ(result, "exit 0");
  EXPECT_EQ(ReadFile(out), "/dev/null\n/dev/null\n/dev/null\n");
}

// A checked library is loaded by its resolved path and confirmed to be the
// file checked: a library that stays loaded (as a C++ library with an inline
// static does) leaves the next one loadable, the same library loads again,
// a library finds a sibling through $ORIGIN, and the loader names it by its
// real path.  A library that stays loaded and whose file was replaced since
// is refused with the reason, never taken for the new file.
TEST(CheckedLibrary, StayingLoadedTwiceAndOriginSiblingsWork) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string log = root.path() + "/switch.log";
  ::setenv("KORVAIN_SWITCH_LOG", log.c_str(), 1);
  const std::string pkg = root.path() + "/pkg";
  const std::string sibling = root.path() + "/origin";
  fs::create_directories(pkg);
  fs::create_directories(sibling);
  const auto copy = [](const std::string& from, const std::string& to) {
    fs::copy_file(korvain::test::BinPath(from), to, fs::copy_options::overwrite_existing);
  };
  copy("pivotane-standin-resident.so", pkg + "/Pivotane.so");
  copy("pivotane-standin.so", pkg + "/Moorstay.so");
  copy("pivotane-standin-origin.so", sibling + "/Pivotane.so");
  copy("libswitch-sibling-standin.so", sibling + "/libswitch-sibling-standin.so");
  fs::create_symlink(sibling, root.path() + "/link");

  // Loads, calls `fn` and unloads; the loader's name for it, or the error.
  const auto call = [](const std::string& path, const char* fn) {
    const korvain::platform::CheckedFile file = Process::OpenTrustedFile(path);
    std::string error;
    void* handle = Process::LoadCheckedLibrary(file, &error);
    if (!handle) return "not loaded: " + error;
    using Switch = unsigned char (*)();
    using Name = const char* (*)();
    const auto sw = reinterpret_cast<Switch>(::dlsym(handle, fn));
    const auto name = reinterpret_cast<Name>(::dlsym(handle, "KorvainSwitchLibraryPath"));
    const std::string named = name && name() ? name() : "?";
    const bool called = sw && sw() != 0;
    ::dlclose(handle);
    return called ? named : "not called";
  };
  EXPECT_EQ(call(pkg + "/Pivotane.so", "SetModeMirelda"), pkg + "/Pivotane.so");
  EXPECT_EQ(call(pkg + "/Moorstay.so", "start"), pkg + "/Moorstay.so") << "after one that stays";
  EXPECT_EQ(call(pkg + "/Pivotane.so", "SetModeOriginal"), pkg + "/Pivotane.so") << "again";
  EXPECT_EQ(call(root.path() + "/link/Pivotane.so", "SetModeMirelda"), sibling + "/Pivotane.so")
      << "its sibling found through $ORIGIN, itself named by its real path";
  EXPECT_EQ(ReadFile(log),
            "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\nSetModeOriginal\tPivotane.so\n"
            "SetModeMirelda\tPivotane.so\n");

  // The library that stays loaded, replaced by another file at its path.
  copy("pivotane-standin-resident.so", pkg + "/Pivotane.so.new");
  ASSERT_EQ(::rename((pkg + "/Pivotane.so.new").c_str(), (pkg + "/Pivotane.so").c_str()), 0);
  const std::string replaced = call(pkg + "/Pivotane.so", "SetModeMirelda");
  EXPECT_NE(replaced.find("not loaded: " + pkg +
                          "/Pivotane.so: the library loaded is not the "
                          "file checked"),
            std::string::npos)
      << replaced;
  ::unsetenv("KORVAIN_SWITCH_LOG");
}

// The libraries a checked library brings with it pass the same guard before
// it loads: a sibling that the loader would find through its $ORIGIN run
// path (beside it, or in a subfolder the loader looks in first), or one it
// names by its path, that another user could change refuses the library,
// the reason naming that sibling.  A guarded sibling loads.
TEST(CheckedLibrary, ASiblingAnotherUserCouldChangeIsRefused) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string siblingName = "libswitch-sibling-standin.so";
  // The $ORIGIN stand-in with its needed sibling named by an absolute path
  // instead (no longer than the name it replaces).
  const std::string byPath = root.path() + "/s";
  ASSERT_LE(byPath.size(), siblingName.size());
  struct Case {
    const char* name;
    std::function<void(const std::string& pkg)> plant;
    std::string place;  // what the refusal names, below the package folder ("" : it loads)
    const char* reason;
  };
  const auto own = [](const std::string& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
  };
  const auto mode = [](const std::string& path, mode_t m) {
    ASSERT_EQ(::chmod(path.c_str(), m), 0);
  };
  const Case cases[] = {
      {"guarded", [](const std::string&) {}, "", ""},
      {"writable by everyone", [&](const std::string& pkg) { mode(pkg + "/" + siblingName, 0666); },
       "/" + siblingName, "other users may write to it (needed by "},
      {"another user's",
       [&](const std::string& pkg) { own(pkg + "/" + siblingName, korvain::test::kNobody); },
       "/" + siblingName, "owned by another user (needed by "},
      {"writable through its access list",
       [&](const std::string& pkg) {
         ASSERT_TRUE(
             korvain::test::AddAclEntry(pkg + "/" + siblingName, ACL_USER, korvain::test::kNobody));
       },
       "/" + siblingName, "its access list lets other users write to it (needed by "},
      // The loader looks in these before the folder itself.
      {"in a subfolder the loader tries first",
       [&](const std::string& pkg) {
         fs::create_directories(pkg + "/tls/x86_64");
         fs::copy_file(pkg + "/" + siblingName, pkg + "/tls/x86_64/" + siblingName);
         own(pkg + "/tls/x86_64/" + siblingName, korvain::test::kNobody);
       },
       "/tls/x86_64/" + siblingName, "owned by another user (needed by "},
      {"a subfolder the loader tries that anyone may write",
       [&](const std::string& pkg) {
         fs::create_directories(pkg + "/glibc-hwcaps/x86-64-v2");
         mode(pkg + "/glibc-hwcaps", 0777);
       },
       "/glibc-hwcaps", "other users may write to it (searched for the libraries of "},
      {"named by its path",
       [&](const std::string& pkg) {
         NameSiblingByPath(pkg + "/Pivotane.so", siblingName, byPath);
         fs::copy_file(pkg + "/" + siblingName, byPath, fs::copy_options::overwrite_existing);
         mode(byPath, 0666);
       },
       "", "other users may write to it (needed by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pkg = root.path() + "/" + std::to_string(&c - cases);
    const std::string place = c.place.empty() ? byPath : pkg + c.place;
    EXPECT_EQ(LoadNeedingSibling(pkg, siblingName, c.plant),
              std::string(c.reason).empty() ? "" : place + ": " + c.reason + pkg + "/Pivotane.so)");
  }
  ::unlink(byPath.c_str());
}

// A folder that other users may add entries to is no place for a checked
// library, nor to search for what it needs, sticky or not: a name missing
// there now could be theirs by the time the loader looks.  The library's own
// folder, every folder its run path searches (and the subfolders the loader
// tries there, present or missing) and the folder of a dependency named by
// its path must be closed; a sticky folder on the way is no matter.
TEST(CheckedLibrary, AFolderOthersMayAddToIsNoPlaceToSearch) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string siblingName = "libswitch-sibling-standin.so";
  // A dependency named by its path (no longer than the name it replaces),
  // missing, in a folder anyone may add to.
  const std::string byPath = root.path() + "/t/s";
  ASSERT_LE(byPath.size(), siblingName.size());
  using korvain::test::kNobody;
  using korvain::test::kNogroup;
  const auto mode = [](const std::string& path, mode_t m) {
    ASSERT_EQ(::chmod(path.c_str(), m), 0);
  };
  const auto sticky = [&](const std::string& path, mode_t m) {
    fs::create_directories(path);
    mode(path, m);
  };
  const auto addTo = [](const std::string& folder, const std::string& why) {
    return folder + ": other users may add entries to it" + why;
  };
  struct Case {
    const char* name;
    std::string parent;  // where the package folder is made
    std::function<void(const std::string& pkg)> plant;
    std::function<std::string(const std::string& pkg)> error;  // "": it loads
  };
  const auto loads = [](const std::string&) { return std::string(); };
  const auto searchedFor = [](const std::string& pkg) {
    return " (searched for the libraries of " + pkg + "/Pivotane.so)";
  };
  const auto folderOf = [](const std::string& pkg) {
    return " (the folder of " + pkg + "/Pivotane.so)";
  };
  const Case cases[] = {
      {"guarded", root.path(), [](const std::string&) {}, loads},
      {"guarded, below a sticky folder anyone may write", root.path() + "/tmp",
       [](const std::string&) {}, loads},
      {"its own folder root's, sticky, anyone may write", root.path(),
       [&](const std::string& pkg) { mode(pkg, 01777); },
       [&](const std::string& pkg) { return addTo(pkg, folderOf(pkg)); }},
      {"its own folder sticky, another group may write", root.path(),
       [&](const std::string& pkg) {
         ASSERT_EQ(::chown(pkg.c_str(), 0, kNogroup), 0);
         mode(pkg, 01775);
       },
       [&](const std::string& pkg) { return addTo(pkg, folderOf(pkg)); }},
      {"its own folder sticky, its access list lets another user write", root.path(),
       [&](const std::string& pkg) {
         mode(pkg, 01755);
         ASSERT_TRUE(korvain::test::AddAclEntry(pkg, ACL_USER, kNobody));
       },
       [&](const std::string& pkg) { return addTo(pkg, folderOf(pkg)); }},
      {"a subfolder the loader tries, sticky, anyone may write", root.path(),
       [&](const std::string& pkg) { sticky(pkg + "/glibc-hwcaps", 01777); },
       [&](const std::string& pkg) { return addTo(pkg + "/glibc-hwcaps", searchedFor(pkg)); }},
      {"a subfolder the loader tries, sticky, another group may write", root.path(),
       [&](const std::string& pkg) {
         fs::create_directories(pkg + "/glibc-hwcaps/x86-64-v3");
         ASSERT_EQ(::chown((pkg + "/glibc-hwcaps/x86-64-v3").c_str(), 0, kNogroup), 0);
         mode(pkg + "/glibc-hwcaps/x86-64-v3", 01775);
       },
       [&](const std::string& pkg) {
         return addTo(pkg + "/glibc-hwcaps/x86-64-v3", searchedFor(pkg));
       }},
      {"a subfolder the loader tries, sticky, its access list lets another group write",
       root.path(),
       [&](const std::string& pkg) {
         sticky(pkg + "/tls", 01755);
         ASSERT_TRUE(korvain::test::AddAclEntry(pkg + "/tls", ACL_GROUP, kNogroup));
       },
       [&](const std::string& pkg) { return addTo(pkg + "/tls", searchedFor(pkg)); }},
      {"named by its path, missing in a sticky folder", root.path(),
       [&](const std::string& pkg) {
         NameSiblingByPath(pkg + "/Pivotane.so", siblingName, byPath);
         sticky(root.path() + "/t", 01777);
       },
       [&](const std::string& pkg) {
         return addTo(root.path() + "/t",
                      " (the folder of " + byPath + ") (needed by " + pkg + "/Pivotane.so)");
       }},
  };
  sticky(root.path() + "/tmp", 01777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pkg = c.parent + "/" + std::to_string(&c - cases);
    EXPECT_EQ(LoadNeedingSibling(pkg, siblingName, c.plant), c.error(pkg));
  }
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

// A start with an environment of its own gives it to the program at exec:
// the program has the variable, and the caller's environment never had it
// (the caller's own array of entries stays in place, as setenv would
// replace it to add a name).
TEST(Process, AStartsEnvironmentIsGivenAtExecNeverSetInTheCaller) {
  constexpr const char* kName = "KORVAIN_GIVEN_AT_START";
  ASSERT_EQ(std::getenv(kName), nullptr);
  // An array of the test's own: setenv could only add to it by making
  // another one.
  std::vector<char*> own;
  for (char** e = environ; *e; ++e) own.push_back(*e);
  own.push_back(nullptr);
  char** const before = environ;
  environ = own.data();
  const int pid =
      Process::Spawn("/bin/sleep", {"30"}, std::string(), Process::EnvironmentWith(kName, "given"));
  const bool unchanged = environ == own.data() && std::getenv(kName) == nullptr;
  environ = before;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(unchanged) << "the caller's environment was changed";
  // Once it runs /bin/sleep: before the exec it is a copy of the caller.
  const std::string entry = std::string(kName) + "=given";
  const auto environOf = [pid] { return ReadFile("/proc/" + std::to_string(pid) + "/environ"); };
  EXPECT_TRUE(PollUntil([&] {
    const std::string text = environOf();
    return text.find('\0' + entry + '\0') != std::string::npos ||
           text.compare(0, entry.size() + 1, entry + '\0') == 0;
  })) << environOf();
  EXPECT_EQ(std::getenv(kName), nullptr);
  Process::Kill(pid);
  EXPECT_TRUE(PollUntil([&] { return StateOf(pid) == 0; }));
}

// The caller's entries stay, one of the given name gives way to the new.
TEST(Process, EnvironmentWithReplacesOnlyItsOwnName) {
  korvain::test::ScopedEnv env;
  env.Set("KORVAIN_KEPT", "kept");
  env.Set("KORVAIN_GIVEN", "old");
  env.Set("KORVAIN_GIVEN_NOT", "other");
  const std::vector<std::string> given = Process::EnvironmentWith("KORVAIN_GIVEN", "new");
  const auto count = [&](const std::string& entry) {
    return std::count(given.begin(), given.end(), entry);
  };
  EXPECT_EQ(count("KORVAIN_KEPT=kept"), 1);
  EXPECT_EQ(count("KORVAIN_GIVEN_NOT=other"), 1);
  EXPECT_EQ(count("KORVAIN_GIVEN=new"), 1);
  EXPECT_EQ(count("KORVAIN_GIVEN=old"), 0);
  EXPECT_STREQ(std::getenv("KORVAIN_GIVEN"), "old");
}

// A held child that ended leaves no zombie: reaped when its holder sees it
// end (Running, End), or in the background once it is let go, whether it
// ended before or after.  Each case waits for the child's end without
// reaping it (WNOWAIT), as the holder would find it.
TEST(HeldChild, AnEndedChildIsReapedWhoeverSeesItEnd) {
  using korvain::platform::HeldChild;
  const korvain::platform::CheckedFile sleep = Process::OpenTrustedProgram("/bin/sleep");
  ASSERT_TRUE(sleep.valid()) << sleep.refusal().Describe();
  const auto waitEnded = [](int pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
  };
  const struct {
    const char* label;
    std::function<void(HeldChild& child, int pid)> end;
  } cases[] = {
      {"seen ended by Running",
       [&](HeldChild& child, int pid) {
         ::kill(pid, SIGKILL);
         ASSERT_TRUE(waitEnded(pid));
         EXPECT_FALSE(child.Running());
       }},
      {"ended by End", [&](HeldChild& child, int) { EXPECT_TRUE(child.End(20000)); }},
      {"ended, then let go",
       [&](HeldChild& child, int pid) {
         ::kill(pid, SIGKILL);
         ASSERT_TRUE(waitEnded(pid));
         child.Release();
       }},
      {"let go, then ended",
       [&](HeldChild& child, int pid) {
         child.Release();
         ::kill(pid, SIGKILL);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HeldChild child = HeldChild::Start(sleep, {"30"});
    ASSERT_TRUE(child.held());
    const int pid = child.pid();
    c.end(child, pid);
    EXPECT_FALSE(child.held());
    EXPECT_TRUE(PollUntil([&] { return StateOf(pid) == 0; })) << "state " << StateOf(pid);
  }
}
