// Shared set-up of the driver-package tests: a private root with the
// stand-in switch libraries and programs, stand-in package archives, the web
// API double on this suite's loopback addresses (127.0.30.x) with a test CA,
// and a page host with its own background runner.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/BackgroundRunner.h"
#include "app/core/NetworkAccess.h"
#include "app/core/PageHost.h"
#include "app/core/ZipMaker.h"
#include "app/ui/UiResources.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "platform/RootPath.h"
#include "service/DriverAppManager.h"
#include "support/DriverPackageSigning.h"
#include "support/ScopedEnv.h"
#include "tools/cloud-server/CloudDouble.h"
#include "wire/DriverPackages.h"

namespace korvain::test {

constexpr const char* kDriverCloudAddress = "127.0.30.1";

inline std::string StandInBinary() { return BinPath("korvain-standin"); }

inline bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The value of a package key as the discovery service reads it.
inline std::string ServiceValue(const std::string& package, const std::string& value) {
  return service::DriverAppManager::ReadHklmText(wire::DriverPackageKey(package), value);
}

// The package is installed and switched on as the service reads it: its
// folder under DataFolder in Windows spelling, and `program` there (when
// given) one the service may start.
inline void ExpectInstalledForTheService(const std::string& package, const char* program) {
  const std::string installPath = ServiceValue(package, wire::kDriverInstallPath);
  EXPECT_EQ(installPath, "C:\\ProgramData\\Korvain\\" + package);
  EXPECT_EQ(ServiceValue(package, wire::kDriverIsDisable), "0");
  if (!program) return;
  const std::string path = service::DriverAppManager::ProgramPath(installPath, program);
  EXPECT_EQ(path, platform::RootDir() + "/C/ProgramData/Korvain/" + package + "/" + program);
  EXPECT_FALSE(platform::Process::TrustedProgramPath(path).empty());
}

// A stand-in package archive: the switch stand-in as Pivotane.so and
// Moorstay.so, korvain-standin under each program name, and a read-me; all
// below `prefix` (a folder inside the archive) when one is given; then
// `filler` when it has a name.
inline bool MakePackageZip(const std::string& zip, const std::vector<std::string>& programs,
                           const std::string& prefix = std::string(),
                           const FillerItem& filler = FillerItem()) {
  const std::string library = ReadFile(BinPath("pivotane-standin.so"));
  const std::string program = ReadFile(BinPath("korvain-standin"));
  if (library.empty() || program.empty()) return false;
  std::vector<ZipItem> items = {{prefix + "Pivotane.so", library, S_IFREG | 0644},
                                {prefix + "Moorstay.so", library, S_IFREG | 0644},
                                {prefix + "readme.txt", "stand-in package\n", S_IFREG | 0644}};
  for (const auto& name : programs) items.push_back({prefix + name, program, S_IFREG | 0755});
  return MakeZip(zip, items, filler);
}

// Calls of the switch stand-in, recorded while this object lives.
class SwitchLog {
 public:
  explicit SwitchLog(const std::string& folder) : path_(folder + "/switch.log") {
    ::setenv("KORVAIN_SWITCH_LOG", path_.c_str(), 1);
    ::unsetenv("KORVAIN_SWITCH_RESULT");
  }
  ~SwitchLog() {
    ::unsetenv("KORVAIN_SWITCH_LOG");
    ::unsetenv("KORVAIN_SWITCH_RESULT");
  }
  // Each call as "export<TAB>library" lines, then forgotten.
  std::string Take() {
    const std::string text = ReadFile(path_);
    std::filesystem::remove(path_);
    return text;
  }
  // The mode switch answers 0 (refuses) or 1.
  static void Refuse(bool refuse) {
    if (refuse)
      ::setenv("KORVAIN_SWITCH_RESULT", "0", 1);
    else
      ::unsetenv("KORVAIN_SWITCH_RESULT");
  }

 private:
  std::string path_;
};

// The certificates of the whole test program, for 127.0.30.1.
class DriverTestCa {
 public:
  static const DriverTestCa& Get() {
    static DriverTestCa ca;
    return ca;
  }
  bool ok() const { return ok_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string cert() const { return dir_ + "/server.pem"; }
  std::string key() const { return dir_ + "/server.key"; }
  ~DriverTestCa() {
    if (dir_.rfind("/tmp/korvain-ca-", 0) == 0)
      (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }

 private:
  DriverTestCa() {
    char tmpl[] = "/tmp/korvain-ca-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) return;
    dir_ = d;
    ok_ = std::system(("'" + BinPath("make-test-ca.sh") + "' '" + dir_ + "' " +
                       kDriverCloudAddress + " >/dev/null 2>&1")
                          .c_str()) == 0;
  }
  bool ok_ = false;
  std::string dir_;
};

// The web API double with its package folder, the program's API root and CA
// pointed at it, and a publisher key pair: the double signs the packages
// with its private half (the signed record of each package's id and the
// version it announces, unless the folder holds a ".zip.sig"), the program
// checks them with the public half ("PublisherKeyFile").
class DriverCloud {
 public:
  DriverCloud() {
    const DriverTestCa& ca = DriverTestCa::Get();
    if (!ca.ok()) return;
    double_ = std::make_unique<tools::CloudDouble>(ca.cert(), ca.key());
    if (!double_->Start(kDriverCloudAddress, 0)) return;
    char tmpl[] = "/tmp/korvain-packages-XXXXXX";
    if (const char* d = ::mkdtemp(tmpl)) packages_ = d;
    double_->SetDriverPackagesDir(packages_);
    env_.Setting("CloudApiUrl", double_->BaseUrl());
    env_.Setting("CloudCaFile", ca.caFile());
    const bool keys =
        !packages_.empty() && platform::CodeSignature::GenerateKeyPair(privateKey(), publicKey());
    if (keys) {
      double_->SetSigningKey(privateKey());
      env_.Setting(platform::CodeSignature::kPublisherKeySetting, publicKey());
    }
    ok_ = app::applyCaFileSetting() && keys;
  }
  ~DriverCloud() {
    if (double_) double_->Stop();
    if (packages_.rfind("/tmp/korvain-packages-", 0) == 0)
      (void)std::system(("rm -rf '" + packages_ + "'").c_str());
  }
  bool ok() const { return ok_; }
  tools::CloudDouble& server() { return *double_; }
  std::string url(const std::string& path) const { return double_->BaseUrl() + path; }
  // The folder of the served packages, and the publisher's key pair.
  const std::string& packagesDir() const { return packages_; }
  std::string privateKey() const { return packages_ + "/publisher.pem"; }
  std::string publicKey() const { return packages_ + "/publisher.pub"; }
  // The package of `id` as the double serves it.
  bool AddPackage(const std::string& id, const std::vector<std::string>& programs,
                  const std::string& version = std::string()) {
    if (!version.empty() && !WriteText(packages_ + "/" + id + ".version", version)) return false;
    return MakePackageZip(packages_ + "/" + id + ".zip", programs);
  }

 private:
  ScopedEnv env_;
  bool ok_ = false;
  std::unique_ptr<tools::CloudDouble> double_;
  std::string packages_;
};

// The Chinese catalogue on top of the English one while this lives, when
// `chinese`; nothing otherwise.  loaded() is false when it was asked for
// and cannot be read.
class ChineseOnTop {
 public:
  explicit ChineseOnTop(bool chinese) {
    if (!chinese) return;
    loaded_ = translator_.load(KorvainUi::cataloguePath(true));
    if (loaded_) QCoreApplication::installTranslator(&translator_);
  }
  bool loaded() const { return loaded_; }

 private:
  QTranslator translator_;  // taken out of the application as it goes
  bool loaded_ = true;
};

// Runs the event loop until `cond` holds or `ms` have passed.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return cond();
    QTest::qWait(10);
  }
  return true;
}

// A page host without a window: pages switch a number, toasts are kept.
class TestHost : public app::PageHost {
 public:
  void showPage(app::Page page) override { current_.set(page); }
  app::CurrentPage& currentPage() override { return current_; }
  void toast(const QString& text, int) override { toasts.push_back(text); }
  void enableNavigation(bool) override {}
  app::MonitorSnapshot snapshot() const override { return app::MonitorSnapshot(); }
  void wakeMonitor() override {}
  app::BackgroundRunner& runner() override { return runner_; }
  QWidget* window() override { return &window_; }

  std::vector<QString> toasts;

 private:
  app::CurrentPage current_;
  QWidget window_;
  app::BackgroundRunner runner_;
};

}  // namespace korvain::test
