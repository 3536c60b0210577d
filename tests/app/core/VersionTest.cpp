// Version parsing and comparison.
#include <gtest/gtest.h>

#include "app/core/VersionUtils.h"

using namespace korvain::app;

TEST(Version, TextToNumber) {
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
  for (const auto& c : cases) EXPECT_EQ(versionTextToNumber(c.text), c.number) << c.text;
}

TEST(Version, HugePartsNeitherOverflowNorCrash) {
  // Parts beyond the 32-bit range are held there (no atoi undefined
  // behaviour) and the weighted sum wraps as unsigned arithmetic.
  EXPECT_EQ(leadingInt("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(leadingInt("-99999999999999999999"), INT32_MIN);
  EXPECT_EQ(leadingInt("12ab"), 12);
  const int64_t big = versionTextToNumber("99999999999.99999999999.9.9");
  EXPECT_EQ(static_cast<uint64_t>(big), static_cast<uint64_t>(INT32_MAX) * 1000000000ull +
                                            static_cast<uint64_t>(INT32_MAX) * 1000000ull +
                                            9009ull);
  EXPECT_FALSE(isNewerVersion("V99999999999.1", "V99999999999.1"));
}

TEST(Version, IsNewer) {
  EXPECT_TRUE(isNewerVersion("V1.1.28.2", "V1.1.29.0"));
  EXPECT_FALSE(isNewerVersion("V1.1.29.0", "V1.1.28.2"));
  EXPECT_FALSE(isNewerVersion("V1.1.28.2", "V1.1.28.2"));
  EXPECT_FALSE(isNewerVersion("v1.1.28.2", "V1.1.28.2"));  // case of the prefix does not count
  EXPECT_TRUE(isNewerVersion("v1.0.0", "MT7628 V1.0.1"));  // words before the "V" do not either
  EXPECT_TRUE(isNewerVersion("1.1.28.2", "1.1.28.3"));
  // compared unsigned: a negative part is a huge number
  EXPECT_TRUE(isNewerVersion("V1.0", "V-1.0"));
}

TEST(Version, VersionTextFromOutside) {
  for (const char* good : {"1.1.29.0", "1.1.28.2", "1.2.3", "1.1.29", "2.0", "7", "123456789.0"})
    EXPECT_TRUE(isVersionText(good)) << good;
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "-1.0", "V1.1.29.0", " 1.2",
                          "1.2 ", "1,2", "1234567890.0", "1.1.29<b>", "1.1.29\n"})
    EXPECT_FALSE(isVersionText(bad)) << bad;
}

TEST(Version, Normalize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"MT7628 V2.0.1 ", "V2.0.1"},   {"1.0.5", "1.0.5"},     {"build 7", "7"}, {"ver 2.0", "2.0"},
      {"ICOM_SYS V1.0.3 ", "V1.0.3"}, {"Ver 2.0", "Ver 2.0"}, {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeVersionText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(Version, Format) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"v01.002.3", "V1.2.3"}, {"V1.2.", "V1.2.0"},
      {"1..2", "1.0.2"},       {"V7", "7"},
      {"1.x.3", "1.0.3"},      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatVersionText(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}
