// The monitor's firmware check against the cloud double: asked once per
// serial number, so a second VCI in one run is asked about (and entered into
// the client's table, which its downloads need); a question in flight keeps
// no download's status read, and none of the firmware page's questions,
// waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "FirmwareFixture.h"
#include "app/core/BackgroundRunner.h"
#include "app/core/SharedCloud.h"
#include "app/services/FirmwareCheck.h"
#include "wire/VciDescription.h"

namespace korvain::app {
namespace {

class CheckTest : public test::FirmwareTest {
 protected:
  // The questions' worker, as the window's runner gives it to the monitor.
  BackgroundRunner runner_;
  StartBeside beside_ = [this](std::function<void()> job) {
    return runner_.runOpenEnded(std::move(job));
  };

  void TearDown() override {
    FirmwareTest::TearDown();
    // The questions, which the runner leaves behind, read their settings
    // from the environment that the fixture puts back when it goes: they
    // end first (the cloud double is stopped).
    EXPECT_TRUE(test::PollUntil([] { return BackgroundRunner::openEndedRunning() == 0; }));
  }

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
          pass.beside = beside_;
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

// The check's questions each take up to the client's time-outs when the web
// API is slow.  What the GUI thread does every 100 ms during a download (the
// program's upgrade, the firmware job) and at the job's end never waits for
// that: the download's status, its cancel and the mark of the VCI in the
// client's table.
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
      pass.beside = beside_;
      check.poll(pass);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The question is at the (silent) web API.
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

// The check's questions run beside the monitor's pass, without the window's
// client: while they wait for a slow web API, the firmware page's own
// question, which goes through that client, is answered at once.
TEST_F(CheckTest, PageQuestionsDoNotWaitBehindTheChecksQuestions) {
  struct Held {
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false, go = false;
  };
  auto held = std::make_shared<Held>();
  SharedCloud shared;
  FirmwareCheck check(shared, 1, [held](const std::string&, const FirmwarePackage&) {
    std::unique_lock<std::mutex> lock(held->lock);
    held->asked = true;
    held->changed.notify_all();
    held->changed.wait(lock, [&] { return held->go; });
    return FirmwareCheck::Latest{};
  });
  auto release = [held] {
    {
      std::lock_guard<std::mutex> guard(held->lock);
      held->go = true;
    }
    held->changed.notify_all();
  };

  std::atomic<bool> passing{true};
  std::thread monitor([&] {
    MonitorSnapshot set;
    VciRecord before;
    CurrentPage page;
    wire::VciDescription d;
    d.SN = test::kW9738K;
    d.FirmwareVersion = "MT V2.0.1";
    d.portNumber = "W9CC";
    fillVciRecord(wire::FormatDescription(d), set.record);
    set.internetOk = true;
    while (passing) {
      MonitorPass pass(set, before, page);
      pass.beside = beside_;
      check.poll(pass);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  bool asked;
  {
    std::unique_lock<std::mutex> lock(held->lock);
    asked = held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->asked; });
  }

  // The page's question as its cloud fetch asks it.
  auto question = std::async(std::launch::async, [&] {
    ST_APP_INFO_HTTP info;
    const bool answered = shared.with([&](Cloudtalker& c) {
      return c.GetHttpJsonInfo(test::kW9738K, "KorvainW9TFirmWare", info);
    });
    return answered ? info.versionNo : std::string("no answer");
  });
  const bool prompt = question.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release();
  passing = false;
  monitor.join();
  ASSERT_TRUE(asked) << "the check did not ask";
  EXPECT_TRUE(prompt) << "the page's question waited for the check's";
  EXPECT_EQ(question.get(), "V2.0.0");
  EXPECT_TRUE(check.latestMainFirmware().empty());
}

}  // namespace
}  // namespace korvain::app
