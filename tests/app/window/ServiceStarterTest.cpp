// Starting the service and the adapter tool through recording stand-ins:
// korvain-standin copied under the names "KorvainService", "Echoport" and
// "systemctl" appends its name and arguments to a log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/ServiceStarter.h"
#include "platform/Process.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;

class ServiceStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = root.path() + "/bin";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    log = root.path() + "/standin.log";
    ::setenv("KORVAIN_STANDIN_LOG", log.c_str(), 1);
    ::setenv("KORVAIN_STANDIN_LIFETIME", "0", 1);
  }
  void TearDown() override {
    ::unsetenv("KORVAIN_STANDIN_LOG");
    ::unsetenv("KORVAIN_STANDIN_LIFETIME");
  }
  std::string StandIn(const std::string& name) {
    const std::string path = dir + "/" + name;
    fs::copy_file(test::BinPath("korvain-standin"), path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // The recorded calls: "name arg arg ..." per line (the working folder left out).
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::istringstream in(test::ReadFile(log));
    for (std::string line; std::getline(in, line);) {
      std::string call;
      size_t at = 0;
      for (int field = 0; at != std::string::npos; ++field) {
        const size_t tab = line.find('\t', at);
        const std::string part = line.substr(at, tab == std::string::npos ? tab : tab - at);
        if (field != 1) call += (call.empty() ? "" : " ") + part;
        at = tab == std::string::npos ? tab : tab + 1;
      }
      calls.push_back(call);
    }
    return calls;
  }
  bool WaitForCalls(size_t n) {
    return test::PollUntil([&] { return Calls().size() >= n; }, 5000);
  }

  test::TempRoot root;
  std::string dir, log;
};

TEST_F(ServiceStarterTest, SystemdUnitIsMadeAnewAndStartedWithoutAShell) {
  StandIn("KorvainService");
  ServiceStartPlan plan;
  plan.serviceDir = dir;
  plan.systemctl = StandIn("systemctl");
  plan.unitDir = root.path() + "/units";
  fs::create_directories(plan.unitDir);
  plan.useSystemd = true;
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::StartedBySystemd);
  const std::vector<std::string> expected = {
      "systemctl stop KorvainService.service", "systemctl disable KorvainService.service",
      "systemctl daemon-reload", "systemctl enable KorvainService.service",
      "systemctl start KorvainService.service"};
  EXPECT_EQ(Calls(), expected);
  const std::string unit = test::ReadFile(plan.unitDir + "/KorvainService.service");
  EXPECT_NE(unit.find("\nExecStart=" + dir + "/KorvainService\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nReadWritePaths=" + dir + "\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find('@'), std::string::npos) << unit;
}

TEST_F(ServiceStarterTest, WithoutSystemdTheServiceStartsDetachedInThisRoot) {
  StandIn("KorvainService");
  ServiceStartPlan plan;
  plan.serviceDir = dir;
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::StartedDetached);
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Calls(), std::vector<std::string>{"KorvainService"});
}

TEST_F(ServiceStarterTest, RunningServiceOrUnguardedProgramStartsNothing) {
  // A service of this root runs already.
  ::setenv("KORVAIN_STANDIN_LIFETIME", "30", 1);
  const std::string service = StandIn("KorvainService");
  const pid_t running = test::Spawn({service});
  ASSERT_TRUE(test::PollUntil([] { return platform::Process::IsRunning("KorvainService"); }, 5000));
  ServiceStartPlan plan;
  plan.serviceDir = dir;
  plan.systemctl = StandIn("systemctl");
  plan.useSystemd = true;
  ::setenv("KORVAIN_STANDIN_LIFETIME", "0", 1);
  ASSERT_TRUE(WaitForCalls(1));  // the running stand-in's own line
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::AlreadyRunning);
  test::StopChild(running, 5000);
  EXPECT_EQ(Calls().size(), 1u);

  // A program that others may change is never started.
  ::chmod(service.c_str(), 0777);
  plan.useSystemd = false;
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::Refused);
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(ServiceStarterTest, AdapterToolBesideTheServiceGetsItsArgument) {
  StandIn("Echoport");
  EXPECT_TRUE(StartAdapterTool(dir, "-d"));
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Calls(), std::vector<std::string>{"Echoport -d"});
  // The installed layout is preferred.
  fs::rename(dir + "/Echoport", dir + "/tool");
  fs::create_directories(dir + "/Echoport/x64");
  fs::rename(dir + "/tool", dir + "/Echoport/x64/Echoport");
  EXPECT_TRUE(StartAdapterTool(dir, "-e"));
  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_EQ(Calls().back(), "Echoport -e");
  EXPECT_FALSE(StartAdapterTool(root.path() + "/nowhere", "-d"));
}

}  // namespace
}  // namespace korvain::app
