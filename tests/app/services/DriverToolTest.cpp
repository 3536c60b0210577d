// korvain-drivers (the driver page without its window) ended from outside
// while a package arrives or is unpacked: SIGTERM and SIGINT cancel the job
// and leave nothing of it; SIGKILL leaves the job's folders, which the next
// job removes while the folder of a job under way in another process stays;
// the unpacker never runs on without the program that started it.  Its exit
// code says what became of the package, also when a stop came too late to
// cancel the job; and a member who cannot read the packages' records, or
// records that are there but not what the store keeps, are told so, never
// shown as a guessed state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCryptographicHash>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "OtherUser.h"
#include "app/core/FileUtils.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "support/KeyNotAFolder.h"
#include "support/PrivateMounts.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using test::ServiceValue;

constexpr const char* kSn = "W9CC2024ABC0001";

class DriverToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cloud_.ok()) GTEST_SKIP() << "no test certificates or the double did not start";
    ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}));
    ASSERT_TRUE(cloud_.AddPackage("Korvain_VW", {}));
    // A body that drips keeps the transfer under way.
    const std::string drip = cloud_.url("/dl/drip?size=1000");
    ASSERT_TRUE(cloud_.server().SetAnswer(
        "drivers", "status:200:[" + Record("Korvain_BMW") + "," + Record("Korvain_VW") +
                       ",{\"name\":\"Korvain_GM\",\"versionNo\":\"1.0.0\",\"size\":1000,"
                       "\"url\":\"" +
                       drip + "\"}]"));
    // A 7-Zip whose extraction, once done, holds until it is ended, telling
    // its process id: the unpack is under way for as long as the test needs.
    const std::string sevenZip = sevenZipProgram().toStdString();
    ASSERT_TRUE(test::WriteText(holding_,
                                "#!/bin/sh\n"
                                "if [ \"$1\" = x ]; then\n"
                                "  " +
                                    sevenZip +
                                    " \"$@\" >/dev/null || exit $?\n"
                                    "  echo $$ > '" +
                                    mark_ + ".new' && mv '" + mark_ + ".new' '" + mark_ +
                                    "'\n"
                                    "  exec /bin/sleep 600\n"
                                    "fi\n"
                                    "exec " +
                                    sevenZip + " \"$@\"\n"));
    ASSERT_EQ(::chmod(holding_.c_str(), 0755), 0);
  }
  void TearDown() override {
    for (const pid_t pid : started_) test::ReapChild(pid, 0);
    // A held unpacker that a failed check left running.
    const int unpacker = HeldUnpacker();
    if (unpacker > 0 && platform::Process::Alive(unpacker)) ::kill(unpacker, SIGKILL);
  }

  // The version record of a package the double serves.
  std::string Record(const std::string& id) const {
    const std::string zip = test::ReadFile(cloud_.packagesDir() + "/" + id + ".zip");
    const QByteArray sha =
        QCryptographicHash::hash(QByteArray::fromStdString(zip), QCryptographicHash::Sha256)
            .toHex();
    return "{\"name\":\"" + id +
           "\",\"versionNo\":\"1.0.0\",\"size\":" + std::to_string(zip.size()) + ",\"sha256\":\"" +
           sha.toStdString() + "\",\"url\":\"" + cloud_.url("/packages/" + id) + "\"}";
  }
  // `korvain-drivers install ID` for the VCI, its unpacks held when asked,
  // with `env` ("NAME=value") besides.
  pid_t Install(const std::string& id, bool holdUnpack = false, std::vector<std::string> env = {}) {
    const std::string out = root_.path() + "/tool-" + std::to_string(started_.size()) + ".out";
    if (holdUnpack) env.push_back(platform::Settings::EnvName("SevenZipProgram") + "=" + holding_);
    const pid_t pid =
        test::Spawn({test::BinPath("korvain-drivers"), "--sn", kSn, "install", id}, out, env);
    if (pid > 0) started_.push_back(pid);
    outputs_.push_back(out);
    return pid;
  }
  std::string Output() const { return outputs_.empty() ? "" : test::ReadFile(outputs_.back()); }
  std::string Data() const { return root_.path() + "/C/ProgramData/Korvain"; }
  // The job folders in the data folder.
  std::set<std::string> JobFolders() const {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Data(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename();
      if (name.rfind(".download-", 0) == 0 || name.rfind(".unpack-", 0) == 0) names.insert(name);
    }
    return names;
  }
  // A download folder, not among `known`, whose part file is there.
  std::string NewTransfer(const std::set<std::string>& known = {}) const {
    for (const std::string& name : JobFolders())
      if (name.rfind(".download-", 0) == 0 && !known.count(name) &&
          fs::exists(Data() + "/" + name + "/.part"))
        return name;
    return std::string();
  }
  // The process id of the held unpacker, once its extraction is done.
  int HeldUnpacker() const { return std::atoi(test::ReadFile(mark_).c_str()); }

  test::TempRoot root_;
  test::DriverCloud cloud_;
  std::string holding_ = root_.path() + "/holding-7zz";
  std::string mark_ = root_.path() + "/unpacker";
  std::vector<pid_t> started_;
  std::vector<std::string> outputs_;
};

TEST_F(DriverToolTest, StopSignalEndsTheJobAndLeavesNothing) {
  const struct {
    const char* label;
    int sig;
    bool duringUnpack;
  } cases[] = {
      {"SIGTERM during the transfer", SIGTERM, false},
      {"SIGTERM during the unpack", SIGTERM, true},
      {"SIGINT during the unpack", SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(mark_.c_str());
    const pid_t tool = Install(c.duringUnpack ? "Korvain_BMW" : "Korvain_GM", c.duringUnpack);
    ASSERT_GT(tool, 0);
    int unpacker = 0;
    if (c.duringUnpack) {
      ASSERT_TRUE(test::PollUntil([&] { return (unpacker = HeldUnpacker()) > 0; })) << Output();
      ASSERT_EQ(JobFolders().size(), 2u) << "the download's and the unpack's";
    } else {
      ASSERT_TRUE(test::PollUntil([&] { return !NewTransfer().empty(); })) << Output();
    }
    ::kill(tool, c.sig);
    const int status = test::ReapChild(tool, 20000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig) << status << Output();
    EXPECT_EQ(JobFolders(), std::set<std::string>()) << Output();
    if (unpacker > 0) {
      EXPECT_FALSE(platform::Process::Alive(unpacker)) << "the unpacker ran on";
    }
    EXPECT_EQ(ServiceValue(c.duringUnpack ? "BMW" : "GM", "InstallPath"), "");
  }
}

// A stop that comes once the package is unpacked, while its switch
// library runs: the job ends as it would have, and the exit code says the
// package is installed and recorded (0, not 128 + SIGTERM).
TEST_F(DriverToolTest, AStopTooLateToCancelTheJobEndsWithTheJobsOutcome) {
  const std::string hold = root_.path() + "/switch-hold";
  const pid_t tool = Install("Korvain_BMW", false, {"KORVAIN_SWITCH_HOLD=" + hold});
  ASSERT_GT(tool, 0);
  ASSERT_TRUE(test::PollUntil([&] { return fs::exists(hold); }, 60000)) << Output();
  ::kill(tool, SIGTERM);
  ASSERT_TRUE(test::PollUntil([&] {
    return Output().find("SIGTERM came, the page's job ends") != std::string::npos;
  })) << Output();
  fs::remove(hold);
  const int status = test::ReapChild(tool, 60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
  EXPECT_NE(Output().find("Korvain_BMW: the change was done before SIGTERM came"),
            std::string::npos)
      << Output();
  EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "C:\\ProgramData\\Korvain\\BMW");
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");
  EXPECT_EQ(JobFolders(), std::set<std::string>());
}

// A package asked into the state it is in already ends with 0 and says so,
// as an install of the latest version installed does, with nothing
// pressed and nothing changed; a switch of a package that is not installed
// ends with 1.
TEST_F(DriverToolTest, AskedForTheStateItIsInAPackageEndsWithZero) {
  ASSERT_EQ(test::ExitCode(test::ReapChild(Install("Korvain_BMW"), 60000)), 0) << Output();
  const struct {
    const char* label;
    const char* command;
    const char* id;
    int exitCode;
    const char* says;       // a line of its output, its blanks squeezed
    const char* isDisable;  // BMW's value afterwards
  } cases[] = {
      {"install the latest installed", "install", "Korvain_BMW", 0,
       "Korvain_BMW Installed installed 1.0.0", "0"},
      {"enable what is on", "enable", "Korvain_BMW", 0, "Korvain_BMW: already switched on", "0"},
      {"disable it", "disable", "Korvain_BMW", 0, "Korvain_BMW Disabled installed 1.0.0", "1"},
      {"disable what is off", "disable", "Korvain_BMW", 0, "Korvain_BMW: already switched off",
       "1"},
      {"enable it", "enable", "Korvain_BMW", 0, "Korvain_BMW Installed installed 1.0.0", "0"},
      {"enable what is not installed", "enable", "Korvain_VW", 1, "Korvain_VW: nothing to enable",
       "0"},
      {"disable what is not installed", "disable", "Korvain_VW", 1,
       "Korvain_VW: nothing to disable", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::RunResult run =
        test::RunCaptured({test::BinPath("korvain-drivers"), "--sn", kSn, c.command, c.id});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    std::string out;  // the output, each run of blanks one blank
    for (const char ch : run.out)
      if (ch != ' ' || out.empty() || out.back() != ' ') out += ch;
    EXPECT_NE(out.find(std::string("\n") + c.says), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("toast:"), std::string::npos) << run.out;
    EXPECT_EQ(ServiceValue("BMW", "IsDisable"), c.isDisable);
    EXPECT_EQ(ServiceValue("VW", "InstallPath"), "");
  }
}

// A member (nobody) whose PC's machine hive it cannot read (its folder left
// 0700 by an older service): the page says so and why, lists nothing and
// changes nothing, and the tool ends with 1; never an empty list or
// "nothing to disable".
TEST_F(DriverToolTest, AMemberWhoCannotReadTheRecordsIsToldSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (runs the tool as another user)";
  const pid_t tool = Install("Korvain_BMW");
  ASSERT_EQ(test::ExitCode(test::ReapChild(tool, 60000)), 0) << Output();
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string own = root_.path() + "/users/" + std::to_string(test::kNobody);
  for (const std::string& folder : {own, own + "/run"}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), test::kNobody, test::kNogroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
  const std::string programs = root_.path() + "/member-programs";
  ASSERT_TRUE(test::CopyBuiltPrograms(programs, {"korvain-drivers"}));
  const std::string registry = root_.path() + "/registry";
  ASSERT_EQ(::chmod(registry.c_str(), 0700), 0);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"list"},
        std::vector<std::string>{"--sn", kSn, "disable", "Korvain_BMW"}}) {
    SCOPED_TRACE(command.back());
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "/usr/bin/env",
                                     "HOME=" + own,
                                     "XDG_RUNTIME_DIR=" + own + "/run"};
    for (const std::string& option : test::SanitizerOptionsFor(programs)) argv.push_back(option);
    argv.push_back(programs + "/korvain-drivers");
    argv.insert(argv.end(), command.begin(), command.end());
    const test::RunResult run = test::RunCaptured(argv);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("installed packages cannot be read: " + registry), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("nothing to"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(" list\n"), std::string::npos) << run.out;
  }
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");
}

// A package's key, or the folder of every package's key, replaced by
// something that is not what the store keeps (a link, root's own, to an
// intact copy; a file): "list", of the installed packages and of the full
// list, says the records cannot be read, where and why, and ends with 1;
// never an empty list.  Put back, the package is listed again.
TEST_F(DriverToolTest, AKeyThatIsThereButNoFolderIsToldAsUnreadable) {
  const pid_t tool = Install("Korvain_BMW");
  ASSERT_EQ(test::ExitCode(test::ReapChild(tool, 60000)), 0) << Output();
  const std::string packages =
      root_.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Korvain/DrivceApp";
  const std::string copy = root_.path() + "/copy";
  for (const test::KeyNotAFolder& c : test::KeysNotAFolder(packages, "BMW")) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.PutIn(copy));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"--sn", kSn, "list"}}) {
      SCOPED_TRACE(command.front());
      std::vector<std::string> argv = {test::BinPath("korvain-drivers")};
      argv.insert(argv.end(), command.begin(), command.end());
      const test::RunResult run = test::RunCaptured(argv);
      EXPECT_EQ(run.exitCode, 1) << run.out;
      EXPECT_NE(run.out.find("installed packages cannot be read: " + c.at + ": not a folder"),
                std::string::npos)
          << run.out;
      EXPECT_EQ(run.out.find(" list\n"), std::string::npos) << run.out;
    }
    ASSERT_TRUE(c.PutBack(copy));
    const test::RunResult run = test::RunCaptured({test::BinPath("korvain-drivers"), "list"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Korvain_BMW"), std::string::npos) << run.out;
  }
}

TEST_F(DriverToolTest, KilledJobsAreSweptByTheNextJobButALiveJobIsNot) {
  // Killed during a transfer: its folder stays until the next job starts.
  const pid_t transfer = Install("Korvain_GM");
  ASSERT_TRUE(test::PollUntil([&] { return !NewTransfer().empty(); })) << Output();
  ::kill(transfer, SIGKILL);
  test::ReapChild(transfer, 20000);
  const std::set<std::string> killedTransfer = JobFolders();
  ASSERT_EQ(killedTransfer.size(), 1u);

  // The next job took it away; killed during its unpack, it leaves its
  // download's and its unpack's folders, but not its unpacker.
  ::unlink(mark_.c_str());
  const pid_t unpack = Install("Korvain_BMW", true);
  int unpacker = 0;
  ASSERT_TRUE(test::PollUntil([&] { return (unpacker = HeldUnpacker()) > 0; })) << Output();
  const std::set<std::string> killedUnpack = JobFolders();
  EXPECT_EQ(killedUnpack.size(), 2u);
  EXPECT_EQ(killedUnpack.count(*killedTransfer.begin()), 0u);
  ::kill(unpack, SIGKILL);
  test::ReapChild(unpack, 20000);
  EXPECT_TRUE(test::PollUntil([&] { return !platform::Process::Alive(unpacker); }))
      << "the unpacker ran on without its program";
  EXPECT_EQ(JobFolders(), killedUnpack);

  // The next job removes them; a job under way keeps its folder while
  // another job runs to its end.
  const pid_t live = Install("Korvain_GM");
  std::string liveFolder;
  ASSERT_TRUE(test::PollUntil([&] { return !(liveFolder = NewTransfer(killedUnpack)).empty(); }))
      << Output();
  EXPECT_EQ(JobFolders(), std::set<std::string>{liveFolder});
  const pid_t other = Install("Korvain_VW");
  const int status = test::ReapChild(other, 60000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
  EXPECT_EQ(ServiceValue("VW", "IsDisable"), "0");
  EXPECT_EQ(JobFolders(), std::set<std::string>{liveFolder});
  ::kill(live, SIGTERM);
  test::ReapChild(live, 20000);
  EXPECT_EQ(JobFolders(), std::set<std::string>());
}

// Root started by sudo for another user takes none of the caller's settings:
// with KORVAIN_SETTING_SEVENZIPPROGRAM=/bin/sh and a program named "l" in
// the caller's current folder (which "sh l -slt ARCHIVE" would run), the
// local install lists and extracts with the real 7-Zip in the job's
// folder, and the caller's "l" never runs.  In a mount namespace of the
// test's own whose machine folders are the test's, as root acting for
// another user works in the default root.
TEST_F(DriverToolTest, RootForAnotherUserTakesNoSettingAndRunsNoFileOfTheCallersFolder) {
  const std::string caller = root_.path() + "/caller", marker = root_.path() + "/caller-ran";
  fs::create_directories(caller);
  ASSERT_TRUE(test::WriteText(caller + "/l", "#!/bin/sh\necho ran >> '" + marker + "'\n"));
  ASSERT_EQ(::chmod((caller + "/l").c_str(), 0755), 0);
  const std::string archive = cloud_.packagesDir() + "/Korvain_BMW.zip";
  const std::string machine = root_.path() + "/machine";
  fs::create_directories(machine);
  std::string out, why;
  if (!test::InPrivateMounts(
          [&] {
            std::string failed;
            if (!test::ReplaceMachineFolders(machine, failed)) return "not replaced: " + failed;
            if (::chdir(caller.c_str()) != 0) return std::string("no current folder");
            const std::string output = root_.path() + "/tool-for-another-user.out";
            const pid_t tool =
                test::Spawn({test::BinPath("korvain-drivers"), "install-local", archive}, output,
                            {"SUDO_UID=65534", "SUDO_GID=65534", "SUDO_USER=nobody",
                             platform::Settings::EnvName("SevenZipProgram") + "=/bin/sh"});
            const int code = test::ExitCode(test::ReapChild(tool, 60000));
            return "exit " + std::to_string(code) + "\n" + test::ReadFile(output);
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out.rfind("exit 0\n", 0), 0u) << "installed with the real 7-Zip: " << out;
  EXPECT_FALSE(fs::exists(marker)) << "the caller's file ran";
  // In the default root, which the test's machine folders stand for.
  EXPECT_TRUE(fs::exists(machine + "/varlib/korvain/C/ProgramData/Korvain/BMW/BMW_Probewell.exe"))
      << out;
}

}  // namespace
}  // namespace korvain::app
