// Version texts: the firmware and program versions' weighted numbers and
// their comparison, and the order of driver package versions.
#include <gtest/gtest.h>

#include "tests/wire/DriverVersionCases.h"
#include "wire/VersionText.h"

using namespace korvain::wire;

TEST(VersionText, TextToNumber) {
  const struct {
    const char* text;
    int64_t number;
  } cases[] = {
      {"1.1.28.2", 1001028002},
      {"2.0", 2000},
      {"7", 7},
      {"1.2", 1002},
      {"1.2.3", 1002003},
      {"1.2.3.4.5", 1003004005},  // the remaining "1.2" reads as 1
      {"", 0},
      {"..", 0},
      {"a.b.c", 0},
      {"1.x2.3", 1000003},
      {" 4.5", 4005},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionTextToNumber(c.text), c.number) << c.text;
}

TEST(VersionText, HugePartsNeitherOverflowNorCrash) {
  // Parts beyond the 32-bit range are held there (no atoi undefined
  // behaviour) and the weighted sum wraps as unsigned arithmetic.
  EXPECT_EQ(LeadingInt("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(LeadingInt("-99999999999999999999"), INT32_MIN);
  EXPECT_EQ(LeadingInt("12ab"), 12);
  const int64_t big = VersionTextToNumber("99999999999.99999999999.9.9");
  EXPECT_EQ(static_cast<uint64_t>(big), static_cast<uint64_t>(INT32_MAX) * 1000000000ull +
                                            static_cast<uint64_t>(INT32_MAX) * 1000000ull +
                                            9009ull);
  EXPECT_FALSE(IsNewerVersion("V99999999999.1", "V99999999999.1"));
}

TEST(VersionText, IsNewer) {
  EXPECT_TRUE(IsNewerVersion("V1.1.28.2", "V1.1.29.0"));
  EXPECT_FALSE(IsNewerVersion("V1.1.29.0", "V1.1.28.2"));
  EXPECT_FALSE(IsNewerVersion("V1.1.28.2", "V1.1.28.2"));
  EXPECT_FALSE(IsNewerVersion("v1.1.28.2", "V1.1.28.2"));  // case of the prefix does not count
  EXPECT_TRUE(IsNewerVersion("v1.0.0", "MT7628 V1.0.1"));  // words before the "V" do not either
  EXPECT_TRUE(IsNewerVersion("1.1.28.2", "1.1.28.3"));
  // compared unsigned: a negative part is a huge number
  EXPECT_TRUE(IsNewerVersion("V1.0", "V-1.0"));
}

TEST(VersionText, DriverVersionsInOrder) {
  const auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (const auto& c : korvain::test::kDriverVersionCases) {
    SCOPED_TRACE(std::string("\"") + c.a + "\" against \"" + c.b + "\"");
    EXPECT_EQ(sign(CompareDriverVersions(c.a, c.b)), c.order);
    EXPECT_EQ(sign(CompareDriverVersions(c.b, c.a)), -c.order);
  }
}
