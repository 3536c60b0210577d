// Starting the service and the adapter tool through recording stand-ins:
// korvain-standin copied under the names "KorvainService", "Echoport" and
// "systemctl" appends its name and arguments to a log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/ServiceStarter.h"
#include "platform/Process.h"
#include "platform/RootPath.h"
#include "platform/RunMark.h"
#include "support/ScopedEnv.h"
#include "wire/ProgramNames.h"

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

// Another user runs a program named like the service in this root: it is
// not the service, which is started all the same.
TEST_F(ServiceStarterTest, AnotherUsersProcessOfTheServicesNameIsNotTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (runs a program as another user)";
  ::chmod(root.path().c_str(), 0755);
  const std::string service = StandIn("KorvainService");
  const pid_t other =
      test::SpawnAsUser({service}, {"KORVAIN_ROOT=" + root.path(), "KORVAIN_STANDIN_LIFETIME=30"});
  ASSERT_GT(other, 0);
  ASSERT_TRUE(
      test::PollUntil([&] { return platform::Process::FindId("KorvainService") == other; }, 5000));
  ServiceStartPlan plan;
  plan.serviceDir = dir;
  plan.serviceUid = 0;  // the service's user
  EXPECT_FALSE(IsServiceRunning(plan));
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::StartedDetached);
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Calls(), std::vector<std::string>{"KorvainService"});
  test::StopChild(other, 5000);
}

// The service runs as root, started by hand (no systemd), and a window of
// another user asks: that user cannot look into root's process, but sees the
// service's mark, and starts no second copy.  A mark nobody holds does not
// count.
TEST_F(ServiceStarterTest, AServiceOfAnotherUserIsFoundByItsMark) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (asks as another user)";
  ::chmod(root.path().c_str(), 0755);
  const std::string run = platform::RunDir();
  ASSERT_TRUE(platform::MakeDirs(run, 0755));
  StandIn("KorvainService");
  ServiceStartPlan plan;
  plan.serviceDir = dir;
  plan.serviceUid = 0;  // the service's user
  const auto askAsOtherUser = [&] {
    return test::RunAsUser([&] { return static_cast<int>(EnsureServiceRunning(plan)); });
  };
  {
    platform::RunMark service;  // as the running service holds it
    ASSERT_TRUE(service.Take(run + "/" + wire::kServiceMarkFile));
    EXPECT_EQ(askAsOtherUser(), static_cast<int>(ServiceStart::AlreadyRunning));
    EXPECT_TRUE(IsServiceRunning(plan));
  }
  EXPECT_TRUE(Calls().empty());

  // The service has ended: its mark is there, held by nobody.
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::StartedDetached);
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(Calls(), std::vector<std::string>{"KorvainService"});
}

// A link in a folder where anyone may make entries (sticky, as /tmp): only a
// link of root or this user counts, and what starts (and what the unit runs)
// is the program the link resolved to, never the link another user could
// re-point.
TEST_F(ServiceStarterTest, LinksOfOtherUsersAreRefusedAndTheResolvedProgramStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a link of another user)";
  const std::string program = StandIn("KorvainService");
  const std::string shared = root.path() + "/shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string link = shared + "/KorvainService";
  fs::create_symlink(program, link);
  ServiceStartPlan plan;
  plan.serviceDir = shared;
  plan.systemctl = StandIn("systemctl");
  plan.unitDir = root.path() + "/units";
  fs::create_directories(plan.unitDir);
  plan.useSystemd = true;

  ASSERT_EQ(::lchown(link.c_str(), test::kNobody, test::kNogroup), 0);
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::Refused);
  EXPECT_TRUE(Calls().empty());

  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(EnsureServiceRunning(plan), ServiceStart::StartedBySystemd);
  const std::string unit = test::ReadFile(plan.unitDir + "/KorvainService.service");
  EXPECT_NE(unit.find("\nExecStart=" + program + "\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find(shared), std::string::npos) << unit;
}

// The tool is waited for, and only its success counts as done.
TEST_F(ServiceStarterTest, AdapterToolBesideTheServiceGetsItsArgumentAndItsOutcomeCounts) {
  using Outcome = AdapterToolRun::Outcome;
  StandIn("Echoport");
  EXPECT_TRUE(RunAdapterTool(dir, "-d").done());
  EXPECT_EQ(Calls(), std::vector<std::string>{"Echoport -d"});
  // The installed layout is preferred.
  fs::rename(dir + "/Echoport", dir + "/tool");
  fs::create_directories(dir + "/Echoport/x64");
  fs::rename(dir + "/tool", dir + "/Echoport/x64/Echoport");
  EXPECT_TRUE(RunAdapterTool(dir, "-e").done());
  EXPECT_EQ(Calls().back(), "Echoport -e");
  // A tool that says it failed, and none at all (the guard's refusal says
  // why).
  ::setenv("KORVAIN_STANDIN_EXIT", "255", 1);
  EXPECT_EQ(RunAdapterTool(dir, "-e").outcome, Outcome::Failed);
  ::unsetenv("KORVAIN_STANDIN_EXIT");
  EXPECT_EQ(Calls().size(), 3u);
  // A tool that finds no adapter to switch on says so in its own line;
  // the same words within another line are no such word.
  const std::string tool = dir + "/Echoport/x64/Echoport";
  for (const auto& [said, outcome] :
       {std::pair<std::string, Outcome>{std::string(wire::kAdapterNoneInstalled),
                                        Outcome::NoAdapter},
        {std::string("netlink: ") + wire::kAdapterNoneInstalled, Outcome::Failed}}) {
    SCOPED_TRACE(said);
    {
      std::ofstream script(tool, std::ios::trunc);
      script << "#!/bin/sh\necho '" << said
             << "' >&2\necho 'korvain adapter has failed to be enabled.'\nexit 255\n";
    }
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    EXPECT_EQ(RunAdapterTool(dir, "-e").outcome, outcome);
  }
  const AdapterToolRun none = RunAdapterTool(root.path() + "/nowhere", "-d");
  EXPECT_EQ(none.outcome, Outcome::Refused);
  EXPECT_EQ(none.refusal.reason, platform::GuardReason::kMissing);
}

// The adapter-tool test's child (skipped unless that test starts it): as
// nobody of nogroup, the tool of the folder named by kAdapterChild with
// "-e"; prints "outcome N" and each line of the service's log.
constexpr const char* kAdapterChild = "KORVAIN_TEST_ADAPTER_CHILD";

TEST(AdapterToolChild, RunsTheToolAsAnotherUser) {
  const char* folder = std::getenv(kAdapterChild);
  if (!folder) GTEST_SKIP() << "runs only as the child of the adapter-tool test";
  if (!test::BecomeUser(test::kNobody, test::kNogroup)) ::_exit(126);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category && std::string(context.category) == "korvain.service")
      std::printf("log: %s\n", text.toLocal8Bit().constData());
  });
  const AdapterToolRun run = RunAdapterTool(folder, "-e");
  std::printf("outcome %d\n", static_cast<int>(run.outcome));
  std::fflush(stdout);
}

// What the service's log says of a failed adapter step, as the tool is
// installed (root's, for root and one group only, 0750): a user outside the
// group cannot start it, and the log says why; a tool that runs and fails
// (a member's, without the capability) has its own reasons, written on its
// standard error, logged.  Each run is made by a freshly started copy of
// this program as another user.
TEST_F(ServiceStarterTest, AFailedAdapterStepIsLoggedWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (runs as another user)";
  using Outcome = AdapterToolRun::Outcome;
  ::chmod(root.path().c_str(), 0755);
  const std::string tool = dir + "/Echoport";
  const std::string failing = dir + "/failing";
  {
    std::ofstream script(failing);
    script << "#!/bin/sh\n"
              "echo \"korvain-qx up: Operation not permitted\" >&2\n"
              "echo \"korvain adapter has failed to be enabled.\"\n"
              "exit 255\n";
  }
  ::chmod(failing.c_str(), 0755);
  struct Case {
    const char* name;
    std::string program;
    mode_t mode;
    Outcome outcome;
    const char* logged;
  };
  const Case cases[] = {
      {"outside the group", test::BinPath("korvain-standin"), 0750, Outcome::NotAllowed,
       "log: Echoport -e could not be started: Permission denied\n"},
      {"allowed, the tool fails", failing, 0755, Outcome::Failed,
       "log: Echoport -e failed with 255: korvain-qx up: Operation not permitted korvain adapter "
       "has failed to be enabled.\n"},
  };
  // The child ends as that user: its sanitizer's suppressions lie where the
  // user reaches them.
  test::ScopedEnv env;
  for (const std::string& option : test::SanitizerOptionsFor(root.path() + "/sanitizer-options")) {
    const size_t equals = option.find('=');
    env.Set(option.substr(0, equals), option.substr(equals + 1));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(c.program, tool, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(tool.c_str(), c.mode), 0);
    ::setenv(kAdapterChild, dir.c_str(), 1);
    const test::RunResult child = test::RunCaptured(
        {"/proc/self/exe", "--gtest_filter=AdapterToolChild.*", "--gtest_brief=1"});
    ::unsetenv(kAdapterChild);
    ASSERT_EQ(child.exitCode, 0) << child.out;
    EXPECT_NE(child.out.find("outcome " + std::to_string(static_cast<int>(c.outcome)) + "\n"),
              std::string::npos)
        << child.out;
    EXPECT_NE(child.out.find(c.logged), std::string::npos) << child.out;
  }
  EXPECT_TRUE(Calls().empty()) << "the stand-in was never started";
}

// The older release's service, with or without its Windows suffix: this
// user's processes of that name end, another user's only when that user is
// the service's.
TEST_F(ServiceStarterTest, OldServiceEndsOnlyForThisUserOrTheServicesUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (runs a program as another user)";
  ::chmod(root.path().c_str(), 0755);
  ::setenv("KORVAIN_STANDIN_LIFETIME", "30", 1);
  const std::string program = StandIn("V8Q_Korvain_SERVICE");
  const pid_t mine = test::Spawn({program});
  const pid_t mineExe = test::Spawn({StandIn("V8Q_Korvain_SERVICE.exe")});
  const pid_t other =
      test::SpawnAsUser({program}, {"KORVAIN_ROOT=" + root.path(), "KORVAIN_STANDIN_LIFETIME=30"});
  ASSERT_GT(other, 0);
  ASSERT_TRUE(test::PollUntil(
      [&] {
        return platform::Process::OwnedBy(other, test::kNobody) &&
               platform::Process::FindId("V8Q_Korvain_SERVICE.exe") == mineExe &&
               platform::Process::FindId("V8Q_Korvain_SERVICE") == mine;
      },
      5000));

  EXPECT_EQ(EndOldService(0), 2);  // the service is root's, as this test
  EXPECT_NE(test::ReapChild(mine, 5000), -1);
  EXPECT_NE(test::ReapChild(mineExe, 5000), -1);
  EXPECT_TRUE(platform::Process::Alive(other));

  EXPECT_EQ(EndOldService(test::kNobody), 1);  // the service runs as that user
  EXPECT_NE(test::ReapChild(other, 5000), -1);
}

}  // namespace
}  // namespace korvain::app
