#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "support/PrivateMounts.h"

using namespace korvain::platform;

TEST(RootPath, MapsWindowsPathsUnderTheRoot) {
  korvain::test::TempRoot root;
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\ProgramData\\Quorvex", root.path() + "/C/ProgramData/Quorvex"},
      {"c:\\Program Files (x86)\\Korvain Serial\\service.log",
       root.path() + "/C/Program Files (x86)/Korvain Serial/service.log"},
      {"C:\\ProgramData\\passThru5log\\", root.path() + "/C/ProgramData/passThru5log"},
      {"run\\shm", root.path() + "/run/shm"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapWindowsPath(c.in), c.out) << c.in;
}

TEST(RootPath, DefaultRootAndExecutable) {
  const char* old = std::getenv("KORVAIN_ROOT");
  std::string saved = old ? old : "";
  ::unsetenv("KORVAIN_ROOT");
  EXPECT_EQ(RootDir(), "/var/lib/korvain");
  // Run-time state lives on /run, which a reboot empties; with a root of
  // its own, under that root.
  EXPECT_EQ(RunDir(), "/run/korvain");
  ::setenv("KORVAIN_ROOT", "/tmp/pc1/", 1);
  EXPECT_EQ(RunDir(), "/tmp/pc1/run");
  ::unsetenv("KORVAIN_ROOT");
  if (old) ::setenv("KORVAIN_ROOT", saved.c_str(), 1);
  EXPECT_NE(ExecutablePath().find("platform_tests"), std::string::npos);
  EXPECT_TRUE(IsDirectory(ExecutableDir()));
}

// Started with rights its caller lacks (here a file capability, run by
// another user), a program takes neither the root nor a setting from its
// caller's environment: the installed adapter tool runs so.
TEST(RootPath, AProgramWithRightsItsCallerLacksIgnoresTheCallersRootAndSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a file capability, another user)";
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  const std::string probe = root.path() + "/korvain-root-probe";
  std::filesystem::copy_file(korvain::test::BinPath("korvain-root-probe"), probe);
  ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
  // The user's run goes through env, which starts the probe as that user.
  const std::vector<std::string> run = {"setpriv",
                                        "--reuid=65534",
                                        "--regid=65534",
                                        "--clear-groups",
                                        "env",
                                        "KORVAIN_ROOT=/tmp/caller-root",
                                        Settings::EnvName("Probe") + "=from-caller",
                                        probe};
  EXPECT_EQ(korvain::test::RunCaptured(run).out,
            "/tmp/caller-root\n/tmp/caller-root/run\nfrom-caller\n");
  ASSERT_EQ(korvain::test::RunCaptured({"setcap", "cap_net_admin+ep", probe}).exitCode, 0);
  // The defaults are the machine's: seen in a mount namespace of the test's
  // own, where they are fresh folders and the default root has a setting.
  std::string out, why;
  if (!korvain::test::InPrivateMounts(
          [&] {
            if (!korvain::test::CoverMachineFolders() ||
                !MakeDirs(std::string(kDefaultRootDir) + "/etc"))
              return std::string("the machine's folders not covered");
            std::ofstream(std::string(kDefaultRootDir) + "/etc/korvain.conf")
                << "Probe = from-machine\n";
            return korvain::test::RunCaptured(run).out;
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out, std::string(kDefaultRootDir) + "\n" + kDefaultRunDir + "\nfrom-machine\n");
}

TEST(Settings, EnvironmentOverridesFileOverridesDefault) {
  korvain::test::TempRoot root;
  ASSERT_TRUE(MakeDirs(root.path() + "/etc"));
  {
    std::ofstream f(Settings::FilePath());
    f << "# comment\nRelayServer = relay.example:11923\nCount=7\n";
  }
  EXPECT_EQ(Settings::Get("RelayServer", "x"), "relay.example:11923");
  EXPECT_EQ(Settings::GetInt("Count", 1), 7);
  EXPECT_EQ(Settings::Get("Missing", "dflt"), "dflt");
  ::setenv("KORVAIN_SETTING_RELAYSERVER", "127.0.0.9:1", 1);
  EXPECT_EQ(Settings::Get("RelayServer", "x"), "127.0.0.9:1");
  ::unsetenv("KORVAIN_SETTING_RELAYSERVER");
}

// Root that runs on behalf of another user (sudo from a member's session,
// or su in another user's login) takes neither the root nor a setting from
// its caller's environment; root's own sudo and a root login do.
TEST(RootPath, RootActingForAnotherUserIgnoresTheCallersRootAndSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string probe = korvain::test::BinPath("korvain-root-probe");
  const std::string callerRoot = "/tmp/caller-root\n/tmp/caller-root/run\nfrom-caller\n";
  struct Case {
    const char* what;
    const char* sudoUid;   // nullptr: unset
    const char* loginUid;  // written to the probe's /proc/self/loginuid
    bool taken;
  } cases[] = {
      {"sudo of a member", "65534", "4294967295", false},
      {"a member's login", nullptr, "1000", false},
      {"sudo of a member in root's login", "1000", "0", false},
      {"root's own sudo", "0", "4294967295", true},
      {"a root login", nullptr, "0", true},
      {"no login (a daemon)", nullptr, "4294967295", true},
  };
  for (const Case& c : cases) {
    // The login uid is written by the shell that then becomes the probe.
    const std::string script = std::string("printf ") + c.loginUid +
                               " >/proc/self/loginuid || exit 97; exec \"$0\"";
    std::vector<std::string> run = {"env", "-u", "SUDO_UID", "KORVAIN_ROOT=/tmp/caller-root",
                                    Settings::EnvName("Probe") + "=from-caller"};
    if (c.sudoUid) run.push_back(std::string("SUDO_UID=") + c.sudoUid);
    run.insert(run.end(), {"sh", "-c", script, probe});
    const korvain::test::RunResult r = korvain::test::RunCaptured(run);
    if (r.exitCode == 97) GTEST_SKIP() << "the audit login uid cannot be set here";
    ASSERT_EQ(r.exitCode, 0) << c.what;
    if (c.taken) {
      EXPECT_EQ(r.out, callerRoot) << c.what;
    } else {
      EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1),
                std::string(kDefaultRootDir) + "\n" + kDefaultRunDir + "\n")
          << c.what;
      EXPECT_EQ(r.out.find("from-caller"), std::string::npos) << c.what;
    }
  }
}
