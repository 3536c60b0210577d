// The monitor's firmware check against the cloud double: asked once per
// serial number, so a second VCI in one run is asked about (and entered into
// the client's table, which its downloads need).
#include <gtest/gtest.h>

#include <thread>

#include "FirmwareFixture.h"
#include "app/core/SharedCloud.h"
#include "app/services/FirmwareCheck.h"
#include "wire/VciDescription.h"

namespace korvain::app {
namespace {

class CheckTest : public test::FirmwareTest {
 protected:
  // Polls as the monitor does until the check knows the main image's version.
  bool PollUntilKnown(FirmwareCheck& check, const std::string& sn) {
    MonitorSnapshot set;
    VciRecord before;
    CurrentPage page;
    wire::VciDescription d;
    d.SN = sn;
    d.FirmwareVersion = "MT V2.0.1";
    d.softVer = "SYS V2.0.0";
    d.DllVersion = "APP V2.0.0";
    d.portNumber = "W9CC";
    fillVciRecord(wire::FormatDescription(d), set.record);
    return test::PollUntil(
        [&] {
          MonitorPass pass(set, before, page);
          check.poll(pass);
          return !check.latestMainFirmware().empty();
        },
        10000, 5);
  }
  size_t AskedFor(const std::string& sn) const {
    size_t n = 0;
    for (const auto& r : cloud_->Requests())
      n += r.route == "latest" && r.target.find("testHwSnCode=" + sn) != std::string::npos;
    return n;
  }
};

TEST_F(CheckTest, EachSerialNumberIsAskedAbout) {
  SharedCloud shared;
  FirmwareCheck check(shared, 1);
  const std::string first = test::kW9738K, second = "W9CC241240100002";
  ASSERT_TRUE(PollUntilKnown(check, first));
  EXPECT_EQ(check.latestMainFirmware(), "V2.0.0");
  const size_t firstQuestions = AskedFor(first);
  EXPECT_EQ(firstQuestions, 3u) << "the three images, once";
  EXPECT_FALSE(check.updateAvailable()) << "V2.0.1 is not older than V2.0.0";

  ASSERT_TRUE(PollUntilKnown(check, second));
  EXPECT_EQ(AskedFor(second), 3u);
  EXPECT_TRUE(shared.with([&](Cloudtalker& c) { return c.SetVCIStatus_SN(second, 1); }))
      << "the second VCI is in the client's table";
  ASSERT_TRUE(PollUntilKnown(check, first));
  EXPECT_EQ(AskedFor(first), 2 * firstQuestions) << "asked again after another VCI";
}

}  // namespace
}  // namespace korvain::app
