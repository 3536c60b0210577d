// Shared set-up of the diagnosis host's tests: a private root, the file
// storage double on this suite's own address (127.0.37.1, test CA) serving
// a store folder of the test's, the publisher's key pair, the J2534 driver
// package recorded as installed, the stand-in modules logging their loads
// and calls to a file of the test's, and a host on the main form whose
// questions and messages are recorded with the thread they came on.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/Constants.h"
#include "app/core/SharedCloud.h"
#include "app/core/SystemUtils.h"
#include "app/remote/DiagnosisHost.h"
#include "app/remote/DiagnosisModules.h"
#include "app/services/FirmwareFixture.h"
#include "app/services/LanguageSwitch.h"
#include "app/services/PageTestHost.h"
#include "app/window/WindowTestSupport.h"
#include "platform/CodeSignature.h"
#include "platform/Registry.h"
#include "wire/DiagnosisModules.h"
#include "wire/DriverPackages.h"

namespace korvain::app {

namespace fs = std::filesystem;

// One line of the stand-in modules' log.
inline std::string Logged(const std::string& library, const std::string& entry,
                          const std::string& argument, const char* thread) {
  return library + "\t" + entry + "\t" + argument + "\t" + thread;
}

class DiagnosisTest : public ::testing::Test {
 protected:
  struct Dialog {
    QString text;
    QString caption;  // the message box's; a question: "beside" when moved beside the window
    bool onGuiThread;
  };

  void SetUp() override {
    const test::FirmwareKeys& keys = test::FirmwareKeys::Get();
    if (!keys.ok()) GTEST_SKIP() << "openssl could not make the test keys";
    store_ = root_.path() + "/store";
    fs::create_directories(store_);
    cloud_ = std::make_unique<tools::CloudDouble>(keys.cert(), keys.key());
    cloud_->SetDiagModulesDir(store_);
    ASSERT_TRUE(cloud_->Start(test::kDiagnosisCloudAddress, 0));
    env_.Setting("CloudCaFile", keys.caFile());
    env_.Setting(kFileHostSetting,
                 std::string(test::kDiagnosisCloudAddress) + ":" + std::to_string(cloud_->port()));
    env_.Setting("CloudDownloadTimeoutMs", "5000");
    env_.Setting(platform::CodeSignature::kPublisherKeySetting, keys.verifyKey());
    for (const char* name : {"https_proxy", "HTTPS_PROXY"}) env_.Set(name, "");
    log_ = root_.path() + "/modules.log";
    hold_ = root_.path() + "/diagnosis.hold";
    env_.Set("KORVAIN_DIAG_LOG", log_);
    env_.Set("KORVAIN_DIAG_HOLD", hold_);
    isEnglishLanguage = false;
    shared_ = std::make_unique<SharedCloud>();
    SetDriverInstalled(true);
  }
  void TearDown() override {
    host_.reset();
    fake_.jobs.stop();
    if (cloud_) cloud_->Stop();
    isEnglishLanguage = false;
  }

  static void SetDriverInstalled(bool installed) {
    ASSERT_TRUE(writeRegistryString(platform::RegHive::LocalMachine,
                                    wire::DriverPackageKey("J2534_0404"), wire::kDriverInstallPath,
                                    installed ? "C:\\J2534" : ""));
  }

  // The host on the fake window's form, in program folder `folder` (the
  // module set stays loaded per path for the process: a test that loads
  // another set takes another folder).
  DiagnosisHost& Make(const std::string& folder = DiagnosisHost::kProgramFolder) {
    DiagnosisHost::Parts parts{
        *shared_,
        [this] { return internet_.load(); },
        [this](const QString& question, bool beside) {
          Record(questions_, question, beside ? QStringLiteral("beside") : QString());
          return answer_.load();
        },
        [this](const QString& text, const QString& caption) { Record(alerts_, text, caption); },
        folder,
        DiagnosisTimings{100, 10, 100},
        500};
    host_ = std::make_unique<DiagnosisHost>(fake_.ui, fake_, parts);
    return *host_;
  }
  const DiagnosisModules& Modules() const { return host_->modules(); }

  // Copies a stand-in module to `path`, signed by `signer` (empty: unsigned).
  static void Place(const std::string& path, bool bare, const std::string& signer) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(test::BinPath(bare ? "diag-module-standin-bare.so" : "diag-module-standin.so"),
                  path, fs::copy_options::overwrite_existing);
    fs::remove(path + ".sig");
    if (signer.empty()) return;
    std::string signature;
    ASSERT_TRUE(platform::CodeSignature::Sign(signer, test::ReadFile(path), signature));
    std::ofstream(path + ".sig", std::ios::binary) << signature;
  }
  static std::string Publisher() { return test::FirmwareKeys::Get().signingKey(); }

  // The module set and the brand module, signed by the publisher.
  void InstallSet(bool bareDisplay = false, bool bareModule = false) {
    for (const char* library : {wire::kDiagSupportLibrary, wire::kDiagShareLibrary,
                                wire::kDiagCommLibrary, wire::kDiagDisplayLibrary})
      Place(Modules().libraryPath(library),
            bareDisplay && std::string(library) == wire::kDiagDisplayLibrary, Publisher());
    Place(Modules().brandModulePath("Bmw"), bareModule, Publisher());
  }

  // A click on the first tile, once the tiles are built.
  void ClickFirstTile() {
    host_->scanBrandModules();
    QTest::mouseClick(fake_.ui.CarModel_01, Qt::LeftButton);
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool WaitLogged(const std::string& line, int ms) {
    return WaitUntil(
        [&] {
          const auto lines = Log();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        ms);
  }
  // The run has ended and the entry page is back.
  bool WaitRunEnd(int ms) {
    return WaitUntil(
        [&] {
          return host_->diagState() == DiagnosisHost::kIdle && fake_.current.is(Page::Diagnosis);
        },
        ms);
  }
  // Every job of the runner has ended (downloads, fetches).
  bool WaitJobsDone(int ms) {
    return WaitUntil([&] { return fake_.jobs.pending() == 0; }, ms);
  }
  // Requests whose target starts with `prefix`.
  std::vector<std::string> Requested(const std::string& prefix) const {
    std::vector<std::string> targets;
    for (const auto& r : cloud_->Requests())
      if (r.target.rfind(prefix, 0) == 0) targets.push_back(r.target);
    return targets;
  }
  std::vector<Dialog> Alerts() {
    std::lock_guard<std::mutex> guard(dialogLock_);
    return alerts_;
  }
  std::vector<Dialog> Questions() {
    std::lock_guard<std::mutex> guard(dialogLock_);
    return questions_;
  }

  test::TempRoot root_;
  test::ScopedEnv env_;
  std::unique_ptr<tools::CloudDouble> cloud_;
  std::unique_ptr<SharedCloud> shared_;
  FakeHost fake_;
  std::unique_ptr<DiagnosisHost> host_;
  std::string store_, log_, hold_;
  std::atomic<bool> internet_{true};
  std::atomic<bool> answer_{false};

 private:
  void Record(std::vector<Dialog>& into, const QString& text, const QString& caption) {
    std::lock_guard<std::mutex> guard(dialogLock_);
    into.push_back({text, caption, QThread::currentThread() == qApp->thread()});
  }
  std::mutex dialogLock_;
  std::vector<Dialog> questions_, alerts_;
};

}  // namespace korvain::app
