// KorvainService started twice in one root at the same moment: one runs,
// the other one leaves at once and touches nothing of the first one's.  And
// at its start the service opens the machine hive to every local user's
// reads, as its install makes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Registry.h"
#include "platform/SharedArea.h"
#include "support/Netns.h"
#include "wire/DriverPackages.h"
#include "wire/SharedAreas.h"

extern char** environ;

using korvain::platform::SharedArea;
using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

namespace {

// What process `pid` has mapped of the area file `path`: one entry per
// mapping, its inode, or -1 for a file that was deleted after it was mapped.
std::vector<long> MappedInodes(pid_t pid, const std::string& path) {
  std::vector<long> inodes;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find(path);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + path.size());
    if (rest == " (deleted)") {
      inodes.push_back(-1);
      continue;
    }
    if (!rest.empty()) continue;  // another area whose name begins alike
    // address perms offset dev inode path
    std::istringstream fields(line);
    std::string address, perms, offset, device;
    long inode = 0;
    fields >> address >> perms >> offset >> device >> inode;
    inodes.push_back(inode);
  }
  return inodes;
}

long InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_ino) : -2;
}

}  // namespace

// Round after round (the areas and the mark of the round before left in
// place, as after a restart), two services start at the same moment: one
// says it runs, the other one ends with 1 and "another service runs in
// root ...", and the areas the running one has mapped are the files every
// other program opens.
TEST(ServiceStart, TwoServicesStartedAtOnceKeepTheFirstOnesAreas) {
  std::string why;
  if (!korvain::test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  korvain::test::TempRoot root;
  const std::string program = BinPath("KorvainService");
  const std::string areas[] = {SharedArea::PathFor(korvain::wire::kDescriptionAreaName),
                               SharedArea::PathFor(korvain::wire::kMailboxAreaName)};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t services[2];
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
      outputs[i] = root.path() + "/service" + std::to_string(i) + ".out";
      const int out = ::open(outputs[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      services[i] = ::fork();
      ASSERT_GE(services[i], 0);
      if (services[i] == 0) {
        ::close(go[1]);
        ::dup2(out, 1);
        ::dup2(out, 2);
        char byte;
        (void)!::read(go[0], &byte, 1);  // both start when `go` closes
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(127);
      }
      ::close(out);
    }
    ::close(go[0]);
    ::close(go[1]);

    // One of them ends by itself, the other one runs.
    int loser = -1, status = 0;
    ASSERT_TRUE(PollUntil([&] {
      for (int i = 0; i < 2 && loser < 0; ++i)
        if (::waitpid(services[i], &status, WNOHANG) == services[i]) loser = i;
      return loser >= 0;
    }));
    const int winner = 1 - loser;
    EXPECT_EQ(korvain::test::ExitCode(status), 1);
    EXPECT_NE(ReadFile(outputs[loser]).find("another service runs in root " + root.path()),
              std::string::npos)
        << ReadFile(outputs[loser]);
    EXPECT_TRUE(PollUntil([&] {
      return ReadFile(outputs[winner]).find("KorvainService running") != std::string::npos;
    })) << ReadFile(outputs[winner]);
    for (const std::string& area : areas) {
      EXPECT_EQ(MappedInodes(services[winner], area), std::vector<long>{InodeOf(area)}) << area;
    }
    EXPECT_EQ(korvain::test::ExitCode(korvain::test::StopChild(services[winner], 10000)), 0);
  }
}

// A machine hive whose folders an older start or a strict umask left 0700
// (a value file 0600): the group's members' driver pages read nothing
// there.  Once the service has started, every local user reads the
// packages' records, and the service's log says what it opened.
TEST(ServiceStart, TheMachineHiveIsOpenedToReadersAtTheStart) {
  std::string why;
  if (!korvain::test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  using korvain::platform::RegHive;
  using korvain::platform::Registry;
  korvain::test::TempRoot root;
  ::chmod(root.path().c_str(), 0755);
  const std::string key = korvain::wire::DriverPackageKey("BMW");
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "InstallPath", "C:\\x\\BMW"));
  const std::string store = root.path() + "/registry";
  const std::string folder = Registry::KeyFolder(RegHive::LocalMachine, key);
  for (const std::string& f : {store, store + "/HKEY_LOCAL_MACHINE", folder})
    ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((folder + "/.values").c_str(), 0600), 0);
  auto memberReads = [&key] {
    return korvain::test::RunAsUser([&key] {
      std::string text;
      return Registry::GetString(RegHive::LocalMachine, key, "InstallPath", text) ? 0 : 1;
    });
  };
  ASSERT_EQ(memberReads(), 1);

  const std::string logFolder = root.path() + "/C/Program Files (x86)/Korvain Serial";
  ASSERT_EQ(std::system(("mkdir -p '" + logFolder + "'").c_str()), 0);
  const std::string out = root.path() + "/service.out";
  const pid_t service = korvain::test::Spawn({BinPath("KorvainService")}, out);
  ASSERT_GT(service, 0);
  EXPECT_TRUE(PollUntil([&] {
    return ReadFile(out).find("KorvainService running") != std::string::npos;
  })) << ReadFile(out);
  EXPECT_EQ(memberReads(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(korvain::test::ExitCode(korvain::test::StopChild(service, 10000)), 0);
  const std::string log = ReadFile(logFolder + "/service.log");
  EXPECT_NE(log.find("machine hive made readable by all: 4 folder(s) and file(s)"),
            std::string::npos)
      << log;
}
