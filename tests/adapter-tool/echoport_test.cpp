// Echoport in a network namespace of its own: the adapter's life cycle, the
// messages and the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Netlink.h"
#include "platform/Registry.h"
#include "support/Netns.h"
#include "wire/ProgramNames.h"

namespace fs = std::filesystem;
using korvain::platform::NetAddress;
using korvain::platform::Netlink;

namespace {

using korvain::test::RunCaptured;
using Result = korvain::test::RunResult;

const std::string kUsage =
    "ECPT for korvain quorvex 1.01 ( www.korvain.example ));\n"
    "Usage: Echoport [Options]\n\nOPTIONS:\n"
    "  -i\t\t\t: Install the korvain quorvex loopback driver\n"
    "  -u\t\t\t: Uninstall the korvain quorvex loopback driver\n"
    "  -e\t\t\t: Enable the korvain quorvex loopback adapter\n"
    "  -d\t\t\t: Disable the korvain quorvex loopback adapter\n";
const std::string kInvalid = "Error: invalid parameter, type in \"Echoport -h\" for help.\n";

class EchoportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ns_ = std::make_unique<korvain::test::Netns>("echoport");
    ASSERT_TRUE(ns_->ok());
    // The tool lies in the program folder as it is installed.
    const std::string dir = root_.path() + "/program/Echoport/x64";
    fs::create_directories(dir);
    tool_ = dir + "/Echoport";
    fs::copy_file(korvain::test::BinPath("Echoport"), tool_);
    // A netlink socket made inside the namespace stays bound to it.
    korvain::test::RunInNetns(ns_->name(), [this] { nl_ = std::make_unique<Netlink>(); });
    ASSERT_TRUE(nl_ && nl_->ok());
  }
  void TearDown() override {
    nl_.reset();
    ns_.reset();
  }

  Result Echoport(std::vector<std::string> args) {
    args.insert(args.begin(), tool_);
    return RunCaptured(korvain::test::InNetns(ns_->name(), std::move(args)));
  }
  // The same run by another user (nobody), who may not administer the network.
  Result EchoportAsNobody(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool_});
    return RunCaptured(korvain::test::InNetns(ns_->name(), std::move(args)));
  }
  std::string Record() {
    return korvain::test::ReadFile(fs::path(tool_).parent_path() / "loopback.ini");
  }
  std::vector<std::string> AddressesOf(int index) {
    std::vector<std::string> out;
    for (const NetAddress& a : nl_->Addresses(index)) {
      EXPECT_EQ(a.prefix, 16) << a.address;
      EXPECT_EQ(a.broadcast, "169.254.255.255") << a.address;
      out.push_back(a.address);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  korvain::test::TempRoot root_;
  std::unique_ptr<korvain::test::Netns> ns_;
  std::string tool_;
  std::unique_ptr<Netlink> nl_;
};

}  // namespace

TEST_F(EchoportTest, InstallToggleAndRemove) {
  using korvain::platform::RegHive;
  using korvain::platform::Registry;
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, "SOFTWARE\\Mirelda"));

  auto r = Echoport({"-i", "3", "-n"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "korvain adapter has been successfully installed!\n");
  auto link = nl_->FindByName("korvainq0000");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, "bridge");
  EXPECT_EQ(link->alias, "korvain quorvex");
  EXPECT_TRUE(link->up());
  EXPECT_EQ(AddressesOf(link->index), (std::vector<std::string>{"169.254.100.1", "169.254.100.2"}));
  EXPECT_EQ(Record(), "0");
  std::string device;
  ASSERT_TRUE(
      Registry::GetString(RegHive::LocalMachine, "SOFTWARE\\Mirelda", "LoopbackAdapter", device));
  EXPECT_TRUE(std::regex_match(
      device,
      std::regex(R"(\\Device\\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << device;

  r = Echoport({"-d"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "korvain adapter has been successfully disable!\n");
  EXPECT_FALSE(nl_->FindByName("korvainq0000")->up());
  EXPECT_EQ(AddressesOf(link->index).size(), 2u) << "a disabled adapter keeps its addresses";
  r = Echoport({"-e", "ignored"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "korvain adapter has been successfully enable!\n");
  EXPECT_TRUE(nl_->FindByName("korvainq0000")->up());

  // A second installation makes a second device; the record names it.
  r = Echoport({"-i", "x"});
  EXPECT_EQ(r.exitCode, 0);
  auto second = nl_->FindByName("korvainq0001");
  ASSERT_TRUE(second);
  EXPECT_EQ(AddressesOf(second->index), std::vector<std::string>{"169.254.100.1"});
  EXPECT_EQ(Record(), "1");

  r = Echoport({"-u", "extra"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("korvainq0001") + std::string(60 - 12, ' ') +
                       ": Removed\nkorvain adapter has been successfully uninstalled!\n");
  EXPECT_FALSE(nl_->FindByName("korvainq0001"));
  EXPECT_TRUE(nl_->FindByName("korvainq0000"));
  // The recorded device is gone already: still a success.
  r = Echoport({"-u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "korvain adapter has been successfully uninstalled!\n");
}

// Without CAP_NET_ADMIN nothing changes, and each option says it failed.
TEST_F(EchoportTest, WithoutNetworkAdministrationItFailsAndSaysSo) {
  ASSERT_EQ(Echoport({"-i", "3"}).exitCode, 0);
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);  // the other user reaches the tool
  const struct Case {
    const char* option;
    bool upBefore;
    std::string out;
  } cases[] = {
      {"-d", true, "korvain adapter has failed to be disabled.\n"},
      {"-e", false, "korvain adapter has failed to be enabled.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(Echoport({c.upBefore ? "-e" : "-d"}).exitCode, 0);
    const auto r = EchoportAsNobody({c.option});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(nl_->FindByName("korvainq0000")->up(), c.upBefore);
  }
  auto r = EchoportAsNobody({"-i"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "korvain adapter has failed to be installed.\n");
  EXPECT_FALSE(nl_->FindByName("korvainq0001"));
  r = EchoportAsNobody({"-u"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, std::string("korvainq0000") + std::string(60 - 12, ' ') +
                       ": Remove failed\nkorvain adapter has failed to be uninstalled.\n");
  EXPECT_TRUE(nl_->FindByName("korvainq0000"));
}

TEST_F(EchoportTest, RemovesOnlyALinkThatIsOurs) {
  ASSERT_TRUE(nl_->CreateBridge("korvainq0007"));  // the recorded name, but not ours
  std::ofstream(fs::path(tool_).parent_path() / "loopback.ini") << "7";
  auto r = Echoport({"-u"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(": Remove failed\n"), std::string::npos) << r.out;
  EXPECT_TRUE(nl_->FindByName("korvainq0007"));
  // -e and -d leave it alone too: with no adapter of ours, none came up.
  const auto r2 = Echoport({"-e"});
  EXPECT_EQ(r2.exitCode, 255);
  EXPECT_EQ(r2.out, "korvain adapter has failed to be enabled.\n");
  EXPECT_FALSE(nl_->FindByName("korvainq0007")->up());
}

// Root writes loopback.ini only in a folder no other user can change, and
// never through a link another user put at its name: behind a folder anyone
// may write the install fails and the link's target stays; in a sticky
// folder the record replaces the link.
TEST_F(EchoportTest, TheRecordIsNeverWrittenThroughAnotherUsersLink) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);  // the other user reaches the folder
  const std::string dir = fs::path(tool_).parent_path();
  const std::string record = dir + "/loopback.ini";
  const std::string target = root_.path() + "/root's file";
  const struct {
    const char* name;
    mode_t mode;
    int exitCode;
  } cases[] = {{"open", 0777, 255}, {"sticky", 01777, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target) << "root's";
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    ASSERT_EQ(korvain::test::RunAsUser(
                  [&] { return ::symlink(target.c_str(), record.c_str()) == 0 ? 0 : 1; }),
              0);
    const auto r = Echoport({"-i", "2"});
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.exitCode == 0 ? "korvain adapter has been successfully installed!\n"
                                     : "korvain adapter has failed to be installed.\n");
    EXPECT_EQ(korvain::test::ReadFile(target), "root's");
    EXPECT_EQ(fs::is_symlink(record), c.exitCode != 0) << "the record replaces the link";
    fs::remove(record);
  }
}

// Root reads loopback.ini only as a regular file of root's that nobody
// else can write, in a folder no other user can change: a FIFO at its name
// or another user's file in a sticky folder, or a record in a folder
// anyone may write, is refused at once, and the recorded adapter stays.
TEST_F(EchoportTest, UninstallReadsOnlyARecordNobodyElseCouldPut) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);  // the other user reaches the folder
  const std::string dir = fs::path(tool_).parent_path();
  const std::string record = dir + "/loopback.ini";
  const struct {
    const char* name;
    mode_t folderMode;
    std::function<bool()> put;
  } cases[] = {
      {"a FIFO of root's", 0755, [&] { return ::mkfifo(record.c_str(), 0644) == 0; }},
      {"a FIFO of another user's in a sticky folder", 01777,
       [&] {
         return korvain::test::RunAsUser(
                    [&] { return ::mkfifo(record.c_str(), 0644) == 0 ? 0 : 1; }) == 0;
       }},
      {"another user's record in a sticky folder", 01777,
       [&] {
         return korvain::test::RunAsUser([&] {
                  std::ofstream(record) << "0";
                  return fs::exists(record) ? 0 : 1;
                }) == 0;
       }},
      {"root's record in a folder anyone may write", 0777,
       [&] { return !!(std::ofstream(record) << "0"); }},
  };
  ASSERT_EQ(Echoport({"-i", "2"}).exitCode, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record);
    ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    ASSERT_TRUE(c.put());
    const std::string out = root_.path() + "/echoport.out";
    const pid_t pid = korvain::test::Spawn(korvain::test::InNetns(ns_->name(), {tool_, "-u"}), out);
    const int status = korvain::test::ReapChild(pid, 30000);
    EXPECT_EQ(korvain::test::ExitCode(status), 255) << "-1: it hung";
    const std::string said = korvain::test::ReadFile(out);
    EXPECT_NE(said.find("korvain adapter has failed to be uninstalled."), std::string::npos)
        << said;
    EXPECT_NE(said.find("loopback.ini: refused"), std::string::npos) << said;
    EXPECT_TRUE(nl_->FindByName("korvainq0000"));
    ::chmod(dir.c_str(), 0755);
  }
}

TEST_F(EchoportTest, MessagesAndExitCodes) {
  const std::string installFailed = "korvain adapter has failed to be installed.\n";
  const std::string uninstallFailed = "korvain adapter has failed to be uninstalled.\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } cases[] = {
      {{}, 0, kUsage},
      {{"-n"}, 0, kUsage},
      {{"-h", "more"}, 0, kUsage},
      {{"-x"}, 255, kInvalid},
      {{"-i5"}, 255, kInvalid},
      {{"-i", "5", "extra"}, 255, kInvalid},
      {{"-u"}, 255, uninstallFailed},  // no loopback.ini
      {{"-n", "-u", "extra", "-n"}, 255, uninstallFailed},
      {{"-d"}, 0, "korvain adapter has been successfully disable!\n"},  // no adapter: none is up
      {{"-e"}, 255, "korvain adapter has failed to be enabled.\n"},     // no adapter to switch on
      {{"-i", "256"}, 255, installFailed},  // .255 would be the broadcast
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const auto r = Echoport(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_FALSE(nl_->FindByName("korvainq0000")) << "a refused count creates nothing";
  // "-e" with no adapter of its own says on its standard error that none is
  // installed, in the words the main program looks for.
  const auto none = RunCaptured(
      korvain::test::InNetns(ns_->name(), {"sh", "-c", "'" + tool_ + "' -e 2>&1 >/dev/null"}));
  EXPECT_EQ(none.out, std::string(korvain::wire::kAdapterNoneInstalled) + "\n");
  std::ofstream(fs::path(tool_).parent_path() / "loopback.ini") << "none";
  EXPECT_EQ(Echoport({"-u"}).out, uninstallFailed);
  std::ofstream(fs::path(tool_).parent_path() / "loopback.ini") << "-1";
  EXPECT_EQ(Echoport({"-u"}).out, uninstallFailed);
  // Any other number names a device that does not exist: nothing to remove.
  for (const char* number : {"12345", "-5", " 7\n"}) {
    std::ofstream(fs::path(tool_).parent_path() / "loopback.ini") << number;
    const auto r = Echoport({"-u"});
    EXPECT_EQ(r.exitCode, 0) << number;
    EXPECT_EQ(r.out, "korvain adapter has been successfully uninstalled!\n") << number;
  }
  // 255 is the highest count: .1 to .254.
  EXPECT_EQ(Echoport({"-i", "255"}).exitCode, 0);
  auto link = nl_->FindByName("korvainq0000");
  ASSERT_TRUE(link);
  const auto addrs = AddressesOf(link->index);
  EXPECT_EQ(addrs.size(), 254u);
  EXPECT_EQ(std::count(addrs.begin(), addrs.end(), "169.254.100.254"), 1);
}
