// Version parsing and comparison.
#include <gtest/gtest.h>

#include <QVersionNumber>

#include "app/core/VersionUtils.h"
#include "tests/wire/DriverVersionCases.h"

using namespace korvain::app;

// Accepted texts have one to four dot-separated digit parts. A nine-digit part passes but a
// ten-digit one is refused, as are a fifth part, a sign, a letter, spaces, markup and a trailing
// newline.
TEST(Version, VersionTextFromOutside) {
  for (const char* good : {"1.1.29.0", "1.1.28.2", "1.2.3", "1.1.29", "2.0", "7", "123456789.0"})
    EXPECT_TRUE(isVersionText(good)) << good;
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "-1.0", "V1.1.29.0", " 1.2",
                          "1.2 ", "1,2", "1234567890.0", "1.1.29<b>", "1.1.29\n"})
    EXPECT_FALSE(isVersionText(bad)) << bad;
}

// Text before a V-prefixed version and a lowercase "build" or "ver" word are dropped, trailing
// spaces go, "Ver 2.0" comes back unchanged and an empty input stays empty.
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

// Leading zeros go ("v01.002.3" gives "V1.2.3"), an empty or non-numeric part becomes 0, and a
// one-part version loses its V ("V7" gives "7").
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

// The driver versions' order that the page and the service share
// (wire::CompareDriverVersions, checked on the same table in the wire tests)
// is QVersionNumber's.
TEST(Version, DriverVersionsInQtOrder) {
  // QVersionNumber::compare promises only a sign, so its result is folded to -1, 0 or 1 before it
  // is matched against the table's order, e.g. 5 becomes 1.
  const auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (const auto& c : korvain::test::kDriverVersionCases) {
    SCOPED_TRACE(std::string("\"") + c.a + "\" against \"" + c.b + "\"");
    EXPECT_EQ(sign(QVersionNumber::compare(QVersionNumber::fromString(QString::fromUtf8(c.a)),
                                           QVersionNumber::fromString(QString::fromUtf8(c.b)))),
              c.order);
  }
}
