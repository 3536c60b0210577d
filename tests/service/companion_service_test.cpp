// KorvainService with its companion step and driver-application thread, in a
// network namespace of its own: a fake USB device comes and goes, the
// adapter tool and the programs are stand-ins, another user hands the
// companion a new build, and the relay-answer double makes a VCI current.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServiceRun.h"
#include "TempRoot.h"
#include "companion_test_util.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "service/DriverAppManager.h"

namespace fs = std::filesystem;
using korvain::platform::Process;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::ReadFile;
using korvain::test::ServiceRun;

namespace {

void CopyProgram(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

TEST(CompanionService, KeepsTheCompanionAndDriverProgramsAsVcisComeAndGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  korvain::test::TempRoot root;
  ServiceRun run;
  ASSERT_TRUE(run.MakeNamespace("kcomp"));

  // The service's folder as installed (root's, 0755), with stand-ins for the
  // outside programs, and the key its companion's new builds are signed with.
  ::chmod(root.path().c_str(), 0755);
  const std::string svc = root.path() + "/svc";
  const std::string priv = root.path() + "/signing.pem";
  const std::string pub = root.path() + "/signing.pub";
  ASSERT_TRUE(korvain::platform::CodeSignature::GenerateKeyPair(priv, pub));
  ::setenv("KORVAIN_SETTING_COMPANION_SIGNING_KEY", pub.c_str(), 1);
  ::setenv("KORVAIN_SETTING_SERVICEGROUP", "nogroup", 1);
  CopyProgram(BinPath("KorvainService"), svc + "/KorvainService");
  CopyProgram(BinPath("korvain-standin"), svc + "/KorvainApp.exe");
  CopyProgram(BinPath("korvain-standin"), svc + "/Echoport/x64/Echoport");
  fs::create_directories(root.path() + "/C/Program Files (x86)/Korvain Serial");
  const std::string bmwFolder = "C:\\Program Files (x86)\\Korvain\\Drivers\\BMW";
  const std::string bmwKey = "SOFTWARE\\Korvain\\DrivceApp\\BMW";
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, bmwKey));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, bmwKey, "InstallPath", bmwFolder));
  CopyProgram(BinPath("korvain-standin"),
              korvain::service::DriverAppManager::ProgramPath(bmwFolder, "BMW_Probewell.exe"));

  const std::string sys = root.path() + "/sys";
  const std::string device = sys + "/bus/usb/devices/1-4";
  fs::create_directories(sys + "/bus/usb/devices");
  const std::string standinLog = root.path() + "/standin.log";
  ::setenv("KORVAIN_SETTING_SYSFS_ROOT", sys.c_str(), 1);
  ::setenv("KORVAIN_STANDIN_LOG", standinLog.c_str(), 1);
  auto echoportCalls = [&] {
    std::string calls;
    std::istringstream in(ReadFile(standinLog));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Echoport\t", 0) == 0) calls += line.substr(line.rfind('\t') + 1) + " ";
    return calls;
  };

  // A companion left running from before is ended when the service starts.
  const int leftover = Process::Spawn(svc + "/KorvainApp.exe", {});
  ASSERT_GT(leftover, 0);
  const pid_t service = run.Start({svc + "/KorvainService"}, root.path() + "/service.out");
  ASSERT_GT(service, 0);
  EXPECT_TRUE(PollUntil([&] { return !Process::Alive(leftover); }));
  // SIGHUP makes the service write its state after its next whole cycle, the
  // companion step included: once that is written, the step has run at least
  // once without a VCI.
  ASSERT_EQ(::kill(service, SIGHUP), 0);
  ASSERT_TRUE(PollUntil([&] {
    return ReadFile(root.path() + "/service.out").find("state: ") != std::string::npos;
  })) << ReadFile(root.path() + "/service.out");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Process::FindId("KorvainApp.exe"), 0) << "no VCI plugged in: no companion";

  // Plugged in: the adapter is enabled and the companion started.
  fs::create_directories(device);
  std::ofstream(device + "/idVendor") << "a5a5\n";
  std::ofstream(device + "/idProduct") << "2560\n";
  EXPECT_TRUE(PollUntil([&] { return Process::FindId("KorvainApp.exe") > 0; }));
  EXPECT_EQ(echoportCalls(), "-e ");

  // A member of the service's group (nobody, here) hands a signed new build
  // to the running service, whose folder it cannot write: the service
  // installs it and starts it in place of the running companion.
  const int before = Process::FindId("KorvainApp.exe");
  const std::string sender = root.path() + "/sender";
  fs::create_directories(sender);
  const std::string build = ReadFile(BinPath("korvain-standin")) + "build-2";
  std::string signature;
  ASSERT_TRUE(korvain::platform::CodeSignature::Sign(priv, build, signature));
  std::ofstream(sender + "/KorvainApp_bak.bin", std::ios::binary) << build;
  std::ofstream(sender + "/KorvainApp_bak.bin.sig", std::ios::binary) << signature;
  EXPECT_EQ(
      korvain::test::HandOverAs(root.path() + "/run/" + korvain::wire::kCompanionInboxSocket,
                                sender + "/KorvainApp_bak.bin", sender + "/KorvainApp_bak.bin.sig"),
      static_cast<int>(korvain::wire::CompanionHandOverResult::kTaken))
      << ReadFile(root.path() + "/C/Program Files (x86)/Korvain Serial/service.log");
  EXPECT_TRUE(PollUntil([&] {
    const int now = Process::FindId("KorvainApp.exe");
    return ReadFile(svc + "/KorvainApp.exe") == build && now > 0 && now != before;
  }));
  EXPECT_FALSE(fs::exists(svc + "/KorvainApp.bin"));

  // A current VCI (through the relay answer) brings up the BMW program.
  const pid_t relay =
      run.Start({BinPath("relay-answer"), "--sn", "W9CC2412R0000022"}, root.path() + "/relay.out");
  ASSERT_EQ(std::system(("'" + BinPath("korvain-mailbox") + "' relay-on >/dev/null").c_str()), 0);
  EXPECT_TRUE(PollUntil([&] { return Process::IsRunning("BMW_Probewell.exe"); }, 30000));
  // Without it, the program ends (two passes after the VCI expired).
  run.Stop(relay);
  EXPECT_TRUE(PollUntil([&] { return !Process::IsRunning("BMW_Probewell.exe"); }, 30000));

  // Unplugged: about 3 s later the companion ends and the adapter is disabled.
  fs::remove_all(device);
  EXPECT_TRUE(PollUntil([&] { return Process::FindId("KorvainApp.exe") == 0; }));
  EXPECT_TRUE(PollUntil([&] { return echoportCalls() == "-e -d "; }));

  EXPECT_EQ(run.Stop(service), 0);
  const std::string log =
      ReadFile(root.path() + "/C/Program Files (x86)/Korvain Serial/service.log");
  EXPECT_NE(log.find("start driver: BMW_Probewell.exe, error code: 42"), std::string::npos) << log;
  EXPECT_NE(log.find("kill driver: BMW_Probewell.exe, error code: 42"), std::string::npos) << log;
  EXPECT_NE(log.find("new companion build from uid 65534 taken"), std::string::npos) << log;
  EXPECT_NE(log.find("new companion build installed: " + svc + "/KorvainApp.exe"),
            std::string::npos)
      << log;
  ::unsetenv("KORVAIN_SETTING_SYSFS_ROOT");
  ::unsetenv("KORVAIN_STANDIN_LOG");
  ::unsetenv("KORVAIN_SETTING_COMPANION_SIGNING_KEY");
  ::unsetenv("KORVAIN_SETTING_SERVICEGROUP");
}
