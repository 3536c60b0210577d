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
