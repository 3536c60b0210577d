// Shared set-up of the firmware tests: the cloud double on this suite's own
// loopback address with the firmware releases of two editions (a W9738K of
// type 3 and a W9738M of type 1), the client's settings pointed at it, a
// private root with a temporary folder, the publisher's key that signs the
// images, and the three flashers played by korvain-standin copies that log
// their command lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/SharedCloud.h"
#include "app/services/FirmwareUpgradeJob.h"
#include "platform/CodeSignature.h"
#include "support/ScopedEnv.h"
#include "tools/cloud-server/CloudDouble.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace korvain::test {

constexpr const char* kFirmwareCloudAddress = "127.0.31.1";
// The update page's tests and the diagnosis host's have cloud doubles of
// their own, under the same CA.
constexpr const char* kUpgradeCloudAddress = "127.0.33.1";
// So have the advertising pictures' tests.
constexpr const char* kAdvertisingCloudAddress = "127.0.38.1";
constexpr const char* kDiagnosisCloudAddress = "127.0.37.1";
constexpr const char* kW9738K = "W9CC241240100001";  // type 3: the W9738K's images
constexpr const char* kW9738M = "H80C241211V00001";  // type 1: no WiFi module, "KorvainApp"

// The certificates and the signing key of the whole test program.
class FirmwareKeys {
 public:
  static const FirmwareKeys& Get() {
    static FirmwareKeys keys;
    return keys;
  }
  bool ok() const { return ok_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string cert() const { return dir_ + "/server.pem"; }
  std::string key() const { return dir_ + "/server.key"; }
  std::string signingKey() const { return dir_ + "/signing.pem"; }
  std::string verifyKey() const { return dir_ + "/signing.pub"; }
  ~FirmwareKeys() {
    if (dir_.rfind("/tmp/korvain-fwca-", 0) == 0) std::filesystem::remove_all(dir_);
  }

 private:
  FirmwareKeys() {
    char tmpl[] = "/tmp/korvain-fwca-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string command = "'" + BinPath("make-test-ca.sh") + "' '" + dir_ + "' " +
                                kFirmwareCloudAddress + " " + kUpgradeCloudAddress + " " +
                                kAdvertisingCloudAddress + " " + kDiagnosisCloudAddress +
                                " localhost >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0 &&
          platform::CodeSignature::GenerateKeyPair(signingKey(), verifyKey());
  }
  bool ok_ = false;
  std::string dir_;
};

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const FirmwareKeys& keys = FirmwareKeys::Get();
    if (!keys.ok()) GTEST_SKIP() << "openssl could not make the test keys";
    cloud_ = std::make_unique<tools::CloudDouble>(keys.cert(), keys.key());
    for (const char* code : {"KorvainMT7628Firmware", "KorvainMT7628App", "KorvainW9TFirmWare",
                             "KorvainApp", "W9738M_M582FirmWare"})
      cloud_->SetRelease(code, "V2.0.0");
    cloud_->SetSigningKey(keys.signingKey());
    ASSERT_TRUE(cloud_->Start(kFirmwareCloudAddress, 0));
    env_.Setting("CloudApiUrl", cloud_->BaseUrl());
    env_.Setting("CloudCaFile", keys.caFile());
    env_.Setting("CloudWebHost", "localhost");
    env_.Setting("CloudDownloadTimeoutMs", "5000");
    env_.Setting("PublisherKeyFile", keys.verifyKey());

    namespace fs = std::filesystem;
    flasherDir_ = root_.path() + "/flashers";
    tempDir_ = root_.path() + "/tmp";
    serviceDir_ = root_.path() + "/service";
    for (const auto& d : {flasherDir_, tempDir_, serviceDir_}) fs::create_directories(d);
    for (const char* flasher : app::FirmwareUpgradeJob::kFlashers)
      fs::copy_file(BinPath("korvain-standin"), flasherDir_ + "/" + flasher);
    flasherLog_ = root_.path() + "/flashers.log";
    env_.Set("KORVAIN_STANDIN_LOG", flasherLog_);
    env_.Set("KORVAIN_STANDIN_LIFETIME", "0");
    env_.Set("KORVAIN_STANDIN_EXIT", "0");
  }
  void TearDown() override {
    if (cloud_) cloud_->Stop();
  }

  // A plan for `sn` with every row pending and short waits.
  app::UpgradePlan Plan(const std::string& sn = kW9738K) const {
    return PlanIn(sn, root_.path(), flasherDir_, tempDir_);
  }

 public:
  // The same for a fixture's folders (a child process of the test builds it
  // from them).
  static app::UpgradePlan PlanIn(const std::string& sn, const std::string& root,
                                 const std::string& flasherDir, const std::string& tempDir) {
    app::UpgradePlan plan;
    plan.sn = sn;
    plan.vciIp = "169.254.1.5";
    plan.type = app::deviceTypeOfSn(sn.c_str());
    const app::FirmwarePackage names = app::firmwareImageNames(sn.c_str(), "", "");
    plan.imageNames = {names.wifiFirmware, names.wifiApp, names.mainFirmware};
    plan.pending = {!names.wifiFirmware.empty(), true, true};
    plan.flasherDir = flasherDir;
    plan.companionInbox = root + "/companion.sock";
    plan.tempDir = tempDir;
    plan.timings.downloadPollMs = 20;
    plan.timings.downloadLimitMs = 10000;
    plan.timings.vciPollMs = 5;
    plan.timings.wifiFirmwareFirstLook = 3;
    plan.timings.reconnectTipFrom = 5;
    plan.timings.vciWaitLimit = 40;
    plan.timings.flasherLimitMs = 10000;
    return plan;
  }

 protected:
  // The same waits as the page's settings.
  void SetShortTimings() {
    const app::UpgradeTimings t = Plan().timings;
    env_.Setting("FirmwareDownloadPollMs", std::to_string(t.downloadPollMs));
    env_.Setting("FirmwareVciPollMs", std::to_string(t.vciPollMs));
    env_.Setting("FirmwareWifiFirstLook", std::to_string(t.wifiFirmwareFirstLook));
    env_.Setting("FirmwareReconnectTipFrom", std::to_string(t.reconnectTipFrom));
    env_.Setting("FirmwareVciWaitLimit", std::to_string(t.vciWaitLimit));
    env_.Setting("FirmwareFlasherDir", flasherDir_);
    env_.Set("TMPDIR", tempDir_);
  }

  // The flashers' command lines as they logged them: name, then arguments.
  std::vector<std::vector<std::string>> FlasherRuns() const {
    std::vector<std::vector<std::string>> runs;
    std::string text = ReadFile(flasherLog_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> fields;
      const std::string line = text.substr(start, end - start);
      size_t from = 0;
      for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
      fields.push_back(line.substr(from));
      fields.erase(fields.begin() + 1);  // the working folder
      runs.push_back(fields);
    }
    return runs;
  }

  TempRoot root_;
  ScopedEnv env_;
  std::unique_ptr<tools::CloudDouble> cloud_;
  std::string flasherDir_, tempDir_, serviceDir_, flasherLog_;
};

}  // namespace korvain::test
