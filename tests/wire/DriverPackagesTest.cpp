// The names of the driver packages and of their programs: one rule each,
// which every name of the catalogue passes and no name that would leave a
// folder, hide in it or break a record line does.
#include <gtest/gtest.h>

#include <string>

#include "wire/DriverPackages.h"

namespace korvain::wire {
namespace {

TEST(DriverPackageNames, OneRuleForAPackageAndOneForAProgram) {
  const struct {
    std::string name;
    bool package;
    bool program;
  } cases[] = {
      {"BMW", true, true},
      {"J2534_0404", true, true},
      {"Korvain-Pkg", true, true},
      {"BMW_Probewell.exe", false, true},
      {"v1.2", false, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {".hidden", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"..\\x", false, false},
      {"a b", false, false},
      {"a\tb", false, false},
      {"a\nb", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\x7f", false, false},
      {"BMW:x", false, false},
      {"pkg+1", false, false},
      {"\xe9\xa9\xb1", false, false},  // not ASCII
      {std::string(kMaxDriverPackageNameBytes, 'a'), true, true},
      {std::string(kMaxDriverPackageNameBytes + 1, 'a'), false, true},
      {std::string(kMaxDriverProgramNameBytes, 'a'), false, true},
      {std::string(kMaxDriverProgramNameBytes + 1, 'a'), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    EXPECT_EQ(IsDriverPackageName(c.name), c.package);
    EXPECT_EQ(IsDriverProgramName(c.name), c.program);
  }
}

TEST(DriverPackageNames, EveryNameOfTheCataloguePasses) {
  for (const DriverPackageEntry& e : kDriverPackageEntries) {
    SCOPED_TRACE(e.id);
    EXPECT_TRUE(IsDriverPackageName(e.package));
    if (*e.program) {
      EXPECT_TRUE(IsDriverProgramName(e.program));
    }
  }
  EXPECT_TRUE(IsDriverProgramName(kBmwProgram));
  EXPECT_TRUE(IsDriverProgramName(kBenzProgram));
}

}  // namespace
}  // namespace korvain::wire
