// The monitor's firmware check against the cloud double: asked once per
// serial number, so a second VCI in one run is asked about (and entered into
// the client's table, which its downloads need); a question in flight keeps
// no download's status read waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// The check holds the client's lock across its questions, each up to the
// client's time-outs when the web API is slow.  What the GUI thread does
// every 100 ms during a download (the program's upgrade, the firmware job)
// and at the job's end never waits for that: the download's status, its
// cancel and the mark of the VCI in the client's table.
TEST_F(CheckTest, DownloadStatusNeverWaitsForAQuestionInFlight) {
  SharedCloud shared;
  shared.with([](Cloudtalker& c) { c.AddVci(test::kW9738K, "CN", ""); });
  auto download = shared.downloadUrl(cloud_->BaseUrl() + "/dl/drip?size=1000", tempDir_ + "/drip");
  ASSERT_TRUE(download);
  ASSERT_TRUE(cloud_->SetAnswer("latest", "stall"));
  cloud_->ClearRequests();

  FirmwareCheck check(shared, 1);
  std::thread monitor([&] {
    MonitorSnapshot set;
    VciRecord before;
    CurrentPage page;
    wire::VciDescription d;
    d.SN = test::kW9738K;
    d.FirmwareVersion = "MT V2.0.1";
    d.portNumber = "W9CC";
    fillVciRecord(wire::FormatDescription(d), set.record);
    for (int i = 0; i < 2; ++i) {  // the first pass only starts the period
      MonitorPass pass(set, before, page);
      check.poll(pass);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The question is at the (silent) web API: the check holds the lock.
  bool asked = false;
  for (int i = 0; i < 500 && !asked; ++i) {
    for (const auto& r : cloud_->Requests()) asked = asked || r.route == "latest";
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked);

  auto reads = std::async(std::launch::async, [&] {
    const unsigned int status = download->status();
    download->cancel();
    return status == DOWNLOAD_RUNNING && shared.setVciStatus(test::kW9738K, 1);
  });
  const bool prompt = reads.wait_for(std::chrono::milliseconds(1000)) == std::future_status::ready;
  cloud_->Stop();  // the stalled answer ends
  monitor.join();
  EXPECT_TRUE(prompt) << "the status read waited for the check's question";
  EXPECT_TRUE(reads.get());
}

}  // namespace
}  // namespace korvain::app
