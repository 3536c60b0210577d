// A restart: the new program learns which process it restarts from the
// environment it is given at its start, while this process's own
// environment, which other threads may read, is never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/SingleInstance.h"

namespace korvain::app {
namespace {

TEST(SingleInstance, ARestartNamesThisProcessInTheNewOnesEnvironmentOnly) {
  test::TempRoot root;
  const std::string told = root.path() + "/told";
  // Stands in for the program: writes what it was told, then ends.
  const std::string program = root.path() + "/restarted";
  std::ofstream(program) << "#!/bin/sh\necho \"${" << SingleInstance::kRestartEnv << "-none}\" > '"
                         << told << ".new' && mv '" << told << ".new' '" << told << "'\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(std::getenv(SingleInstance::kRestartEnv), nullptr);
  // An array of the test's own: setenv could only add the name to it by
  // making another one, which stays after an unsetenv.
  std::vector<char*> own;
  for (char** e = environ; *e; ++e) own.push_back(*e);
  own.push_back(nullptr);
  char** const before = environ;
  environ = own.data();
  const bool started = SingleInstance::StartRestart(program);
  const bool unchanged = environ == own.data();
  environ = before;
  ASSERT_TRUE(started);
  EXPECT_TRUE(unchanged) << "this process's environment was changed";
  EXPECT_EQ(std::getenv(SingleInstance::kRestartEnv), nullptr);
  ASSERT_TRUE(test::PollUntil([&] { return !test::ReadFile(told).empty(); }));
  EXPECT_EQ(test::ReadFile(told), std::to_string(::getpid()) + "\n");
}

}  // namespace
}  // namespace korvain::app
