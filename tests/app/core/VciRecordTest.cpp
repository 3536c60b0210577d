// The VCI record filled from the description area by wire's parser.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <vector>

#include "TempRoot.h"
#include "app/core/AppShared.h"
#include "app/core/VciModel.h"
#include "app/core/VciRecord.h"
#include "platform/SharedArea.h"
#include "support/QtLogCapture.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

using namespace korvain::app;
using korvain::platform::SharedArea;
using korvain::test::TempRoot;

namespace {

// Every description field is filled so that each one can be checked after parsing.
korvain::wire::VciDescription Sample() {
  korvain::wire::VciDescription d;
  d.SN = "W9CC000040100001";
  d.testIP = "169.254.1.1";
  d.vciIP = "169.254.1.2";
  d.FirmwareVersion = "V1.2.3";
  d.softVer = "MT7628 V2.0.1";
  d.vbatt = 12345;
  d.portNumber = "W9CC";
  d.key = "S3cretKey";
  d.DllVersion = "V3.4";
  d.status = 2;
  d.connType = "USB";
  return d;
}

// The service's lines in reverse order.
std::string Reversed(const std::string& text) {
  // The text is split after each CRLF and each piece keeps its line end, so every line, the last
  // included, is expected to end in CRLF.
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  std::reverse(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

void ExpectSameRecord(const VciRecord& a, const VciRecord& b) {
  // Comparing bytes also covers unused bytes past each terminator, so both parses must write
  // identical records.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(VciRecord)), 0);
}

// Only the first occurrence is replaced; if nothing is found, the text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

using korvain::test::LogCapture;

}  // namespace

TEST(VciRecordFields, DefaultsAndClear) {
  VciRecord r;
  // A new record and a cleared one differ: connCode is 255 by default but -1 after clear().
  EXPECT_EQ(r.connCode, 255);
  EXPECT_EQ(r.SN[0], 0);
  r.status = 4;
  r.clear();
  EXPECT_EQ(r.connCode, -1);
  EXPECT_EQ(r.status, 0u);
}

TEST(DescriptionReader, KeysInAnyOrderFillTheSameRecord) {
  const std::string text = korvain::wire::FormatDescription(Sample());
  VciRecord inOrder, reversed;
  ASSERT_TRUE(fillVciRecord(text, inOrder));
  ASSERT_TRUE(fillVciRecord(Reversed(text), reversed));
  ExpectSameRecord(inOrder, reversed);
  EXPECT_STREQ(inOrder.SN, "W9CC000040100001");
  EXPECT_STREQ(inOrder.vciIP, "169.254.1.2");
  EXPECT_STREQ(inOrder.softVer, "MT7628 V2.0.1");
  EXPECT_STREQ(inOrder.key, "S3cretKey");
  EXPECT_EQ(inOrder.vbatt, 12345u);
  EXPECT_EQ(inOrder.status, 2u);
  // The sample's USB connection type maps to code 0.
  EXPECT_EQ(inOrder.connCode, 0);
}

TEST(DescriptionReader, ConnectionTypesNumbersBlanksAndMissingKeys) {
  const std::string base = korvain::wire::FormatDescription(Sample());
  const struct {
    const char* label;
    std::string text;
    int32_t connCode;
    uint32_t vbatt;
  } cases[] = {
      {"RJ45", Replace(base, "connType = USB", "connType = RJ45"), 1, 12345},
      {"WIFI", Replace(base, "connType = USB", "connType = WIFI"), 2, 12345},
      {"ROUTE", Replace(base, "connType = USB", "connType = ROUTE"), 3, 12345},
      {"route", Replace(base, "connType = USB", "connType = route"), -1, 12345},
      {"NONE", Replace(base, "connType = USB", "connType = NONE"), -1, 12345},
      {"blank", Replace(base, "connType = USB", "connType = "), -1, 12345},
      {"missing", Replace(base, "connType = USB\r\n", ""), -1, 12345},
      {"12.3V", Replace(base, "vbatt = 12345", "vbatt = 12.3V"), 0, 12},
      {"no vbatt", Replace(base, "vbatt = 12345\r\n", ""), 0, 0},
      {"abc", Replace(base, "vbatt = 12345", "vbatt = abc"), 0, 0},
      {"no blanks", Replace(base, "vbatt = 12345", "vbatt=12345"), 0, 0},  // malformed line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VciRecord r;
    ASSERT_TRUE(fillVciRecord(c.text, r));
    EXPECT_EQ(r.connCode, c.connCode);
    EXPECT_EQ(r.vbatt, c.vbatt);
  }
  // a description of one line without its line end is taken whole
  VciRecord r;
  ASSERT_TRUE(fillVciRecord("SN = W9DC000040G00001", r));
  EXPECT_STREQ(r.SN, "W9DC000040G00001");
  // Fields absent from the text stay empty, and a missing type and status give -1 and 0.
  EXPECT_EQ(r.vciIP[0], 0);
  EXPECT_EQ(r.connCode, -1);
  EXPECT_EQ(r.status, 0u);
}

TEST(DescriptionReader, LongValuesAreCutToTheirField) {
  auto d = Sample();
  d.SN = std::string(40, 'S');
  d.vciIP = "255.255.255.255.255";
  d.key = std::string(100, 'k');
  d.softVer = std::string(500, 'v');
  VciRecord r;
  // Filling the record with 0x7F first shows that each cut value really gets a terminator written
  // after it.
  std::memset(static_cast<void*>(&r), 0x7F, sizeof(r));
  ASSERT_TRUE(fillVciRecord(korvain::wire::FormatDescription(d), r));
  // The kept lengths are 19, 15, 15 and 127 characters.
  EXPECT_EQ(std::string(r.SN), std::string(19, 'S'));
  EXPECT_EQ(std::string(r.vciIP), "255.255.255.255");
  EXPECT_EQ(std::string(r.key), std::string(15, 'k'));
  EXPECT_EQ(std::string(r.softVer), std::string(127, 'v'));
  EXPECT_EQ(r.connCode, 0);  // the fields after them are intact
}

TEST(DescriptionReader, EditionDefaultsForTypes12And13) {
  auto d = Sample();
  d.SN = "W9CC000058R00001";  // type 12
  d.DllVersion = "V1.0";
  d.status = 2;
  std::string text =
      Replace(korvain::wire::FormatDescription(d), "softVer = MT7628 V2.0.1\r\n", "");
  VciRecord r;
  DeviceTypeState type;
  // Passing the type state records the device type found from the serial.
  ASSERT_TRUE(fillVciRecord(text, r, &type));
  // With softVer absent, type 12 gets the default names for both versions, and status 2 is stored
  // as 1.
  EXPECT_STREQ(r.softVer, "ICOM_SYS V0.00.00");
  EXPECT_STREQ(r.DllVersion, "ICOM_APP V0.00.00");
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(type.get(), 12);

  d.SN = "W9CC00003ZY00001";  // type 13, versions already named
  d.softVer = "VAS6154_SYS V1.1";
  d.DllVersion = "VAS6154_APP V2.2";
  ASSERT_TRUE(fillVciRecord(korvain::wire::FormatDescription(d), r, &type));
  // Version names already in the text are kept as they are; status becomes 1 here too.
  EXPECT_STREQ(r.softVer, "VAS6154_SYS V1.1");
  EXPECT_STREQ(r.DllVersion, "VAS6154_APP V2.2");
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(type.get(), 13);
}

TEST(DescriptionReader, MapForTheBusAndLogWithoutKey) {
  const std::string text = korvain::wire::FormatDescription(Sample());
  const QVariantMap map = descriptionMap(text);
  // The map has one entry per key in the sample, 11 in all, with values as text and the key
  // unmasked.
  EXPECT_EQ(map.size(), 11);
  EXPECT_EQ(map.value(QStringLiteral("vbatt")).toString(), QStringLiteral("12345"));
  EXPECT_EQ(map.value(QStringLiteral("key")).toString(), QStringLiteral("S3cretKey"));
  EXPECT_TRUE(descriptionMap("").isEmpty());
  const std::string logged = descriptionForLog(text);
  EXPECT_EQ(logged.find("S3cretKey"), std::string::npos);
  // Only the log form masks the key's value.
  EXPECT_NE(logged.find("key = ***\r\n"), std::string::npos);
  EXPECT_NE(logged.find("SN = W9CC000040100001"), std::string::npos);
  EXPECT_EQ(parseVciField(text, "SN = "), "W9CC000040100001");
  // The key may be given with or without its " = " part.
  EXPECT_EQ(parseVciField(text, "SN"), "W9CC000040100001");
  EXPECT_EQ(parseVciField(text, "nothing = "), "");
}

TEST(DescriptionReader, ReadsTheAreaTheServiceWrites) {
  TempRoot root;
  AppShared bus;
  std::vector<int> ids;
  QObject receiver;  // on this thread: signals from other threads arrive queued
  QObject::connect(&bus, &AppShared::signal, &receiver,
                   [&](SharedSignal id, QVariant) { ids.push_back(id); });
  VciRecord r;
  // SN is filled with 'x' and no terminator, so clearing it shows in its first byte.
  std::memset(r.SN, 'x', sizeof(r.SN));

  // no area (service not running): bus sees an empty device, record cleared
  EXPECT_FALSE(readVciShareMemory(r, bus));
  EXPECT_EQ(r.connCode, -1);
  EXPECT_EQ(r.SN[0], 0);
  EXPECT_EQ(ids, std::vector<int>{DeviceRefreshed});

  auto area = SharedArea::OpenOrCreate(korvain::wire::kDescriptionAreaName,
                                       korvain::wire::kAreaSize, SharedArea::Writers::OwnerOnly);
  ASSERT_TRUE(area);
  // an empty area: the same
  ids.clear();
  EXPECT_FALSE(readVciShareMemory(r, bus));
  EXPECT_EQ(ids, std::vector<int>{DeviceRefreshed});

  const std::string text = korvain::wire::FormatDescription(Sample());
  // The text is copied without a terminator.
  std::memcpy(area->data(), text.data(), text.size());
  ids.clear();
  {
    // The description goes to the monitor's debug lines, off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("korvain.monitor.debug=true"));
    LogCapture log;
    ASSERT_TRUE(readVciShareMemory(r, bus));
    QLoggingCategory::setFilterRules(QString());
    // The logged description shows the serial but not the key's value.
    EXPECT_EQ(LogCapture::Text().find("S3cretKey"), std::string::npos);
    EXPECT_NE(LogCapture::Text().find("W9CC000040100001"), std::string::npos);
  }
  EXPECT_STREQ(r.SN, "W9CC000040100001");
  EXPECT_EQ(r.connCode, 0);
  ASSERT_GE(ids.size(), 2u);
  // A changed device signals DeviceChanged before DeviceRefreshed.
  EXPECT_EQ(ids[0], DeviceChanged);
  EXPECT_EQ(ids[1], DeviceRefreshed);
  // The bus holds the unmasked key.
  EXPECT_EQ(bus.currentDevice().key, QStringLiteral("S3cretKey"));
  {
    LogCapture quiet;
    ASSERT_TRUE(readVciShareMemory(r, bus));
    // With the filter rules reset, a second read of the same text logs no serial.
    EXPECT_EQ(LogCapture::Text().find("W9CC000040100001"), std::string::npos);
  }

  // an area filled to its end: the last byte ends the text
  std::memset(area->data(), 'A', korvain::wire::kAreaSize);
  std::memcpy(area->data(), "SN = ", 5);
  ASSERT_TRUE(readVciShareMemory(r, bus));
  EXPECT_EQ(std::string(r.SN), std::string(19, 'A'));

  // wait for the remote-key thread of the new serial before the bus goes
  QElapsedTimer t;
  t.start();
  // The ids are counted while events are pumped for up to 5 s.
  while (std::count(ids.begin(), ids.end(), int(RemoteKeyChanged)) < 1 && t.elapsed() < 5000) {
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
}
