// The driver page against the web API double, with its jobs on a runner of
// its own: the rows for the server's answers, install from the server and
// from a local archive, switching and uninstalling from the detail row, and
// every refused or failed download reported once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTranslator>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "AclEntries.h"
#include "DriverTestSupport.h"
#include "OtherUser.h"
#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/FileUtils.h"
#include "app/services/DriverPackageFiles.h"
#include "app/services/DriverView.h"
#include "app/ui/UiResources.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "support/DriverPackageSigning.h"
#include "support/HiveLock.h"
#include "support/PeakMemory.h"
#include "wire/DriverPackageSignature.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using test::ServiceValue;

constexpr const char* kSn = "W9CC2024ABC0001";
constexpr const char* kRafSn = "W9CC202458R0001";  // the W9RAF edition

QString T(const char* key) { return QCoreApplication::translate("DriverView", key); }
// A reason line's text, as the catalogue has it.
QString Q(const char* text) { return QCoreApplication::translate("QObject", text); }
// The page's text with its reason on the line below.
QString Told(const QString& text, const QString& why) { return text + QLatin1Char('\n') + why; }

VehicleDriver DriverOf(const QListWidgetItem* item) {
  return item->data(Qt::UserRole).value<VehicleDriver>();
}

class DriverViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cloud_.ok()) GTEST_SKIP() << "no test certificates or the double did not start";
    AppSettings::instance().setLanguage(LangEn);
    QObject::connect(&bus_, &AppShared::signal, &bus_, [this](SharedSignal id, QVariant data) {
      if (id == ShowMessage) toasts_.push_back(data.toString());
    });
    DriverView::Dialogs dialogs;
    dialogs.chooseZipFile = [this](QWidget*) { return chosen_; };
    dialogs.confirm = [this](QWidget*, const QString&, const QString& text) {
      questions_.push_back(text);
      return answer_;
    };
    view_ = std::make_unique<DriverView>(host_, bus_, dialogs);
    view_->resize(900, 700);
    view_->show();
  }
  void TearDown() override { view_.reset(); }

  // The device the bus carries; a new serial number loads the page.
  void Attach(const char* sn) { bus_.refreshDevice(QVariantMap{{"SN", QString::fromLatin1(sn)}}); }
  // The page button's load, waited for with every job it starts.
  void Reload() {
    AppShared::sendSignal(&bus_, ReloadDrivers, QString());
    Settle();
  }
  void Settle() {
    ASSERT_TRUE(test::WaitFor([this] { return !view_->busy(); }));
    QTest::qWait(20);
  }
  // BMW 1.0.0 served, installed from its row of the VCI's list.
  void InstallBmwFromTheServer() {
    ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.0.0"));
    Attach(kSn);
    Reload();
    ClickStatus("Korvain_BMW");
    Settle();
    ASSERT_EQ(Status("Korvain_BMW"), T("Installed"));
  }
  QListWidget& List() { return *view_->listWidget(); }
  QWidget* Row(const char* id) {
    QListWidgetItem* item = view_->itemFor(QLatin1String(id));
    return item ? List().itemWidget(item) : nullptr;
  }
  VehicleDriver Driver(const char* id) { return DriverOf(view_->itemFor(QLatin1String(id))); }
  // What the row shows on its right: the status text, the button's text, or
  // "progress".
  QString Status(const char* id) {
    QWidget* row = Row(id);
    if (!row) return QStringLiteral("(no row)");
    if (row->findChild<QProgressBar*>("progressBar")->isVisibleTo(row)) return "progress";
    auto* label = row->findChild<QLabel*>("status");
    if (label->isVisibleTo(row)) return label->text();
    auto* button = row->findChild<QPushButton*>("status");
    return button->isVisibleTo(row) ? button->text() : QString();
  }
  QStringList RowIds() {
    QStringList ids;
    for (int i = 0; i < List().count(); ++i)
      if (List().item(i)->data(Qt::UserRole).isValid()) ids << DriverOf(List().item(i)).id;
    return ids;
  }
  void ClickStatus(const char* id) { Row(id)->findChild<QPushButton*>("status")->click(); }
  // Opens the row's detail row and clicks one of its buttons.
  void ClickDetail(const char* id, const char* button) {
    QListWidgetItem* item = view_->itemFor(QLatin1String(id));
    ASSERT_TRUE(item);
    if (!DriverOf(item).expanded) view_->onItemClicked(item);
    QListWidgetItem* detail = List().item(List().row(item) + 1);
    auto* b = List().itemWidget(detail)->findChild<QPushButton*>(button);
    ASSERT_TRUE(b) << button;
    b->click();
    Settle();
  }
  // A reply of the double's version route made of these records.
  void Answer(const QString& json) {
    ASSERT_TRUE(cloud_.server().SetAnswer("drivers", "status:200:" + json.toStdString()));
  }
  QString Url(const std::string& path) { return QString::fromStdString(cloud_.url(path)); }
  std::string Data() const { return root_.path() + "/C/ProgramData/Korvain"; }
  // The folders of downloads in the data folder, and what they hold.
  std::vector<std::string> DownloadFolders() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Data(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      if (path.find("/.download-") != std::string::npos) found.push_back(path);
    }
    return found;
  }

  test::TempRoot root_;
  test::SwitchLog switches_{root_.path()};
  test::DriverCloud cloud_;
  test::ScopedEnv env_;
  AppShared bus_;
  test::TestHost host_;
  std::unique_ptr<DriverView> view_;
  std::vector<QString> toasts_;
  std::vector<QString> questions_;
  QString chosen_;
  int answer_ = 2;
};

TEST_F(DriverViewTest, RowsForAServerAnswer) {
  const struct {
    const char* label;
    QString answer;  // the double's answer ("status:..." mode)
    const char* sn;
    QString header;  // empty: no list at all
    int rows;
    std::vector<std::pair<const char*, const char*>> versions;  // id -> latest versionNo ("" none)
  } cases[] = {
      {"records fill their rows and the brands in shared packages",
       "status:200:[{\"name\":\"Korvain_FORD\",\"versionNo\":\"1.0.1\"},"
       "{\"name\":\"Korvain_Mahindra\",\"versionNo\":\"3.0.0\"},"
       "{\"name\":\"Korvain_J2534\",\"versionNo\":\"2.0.0\"},"
       "{\"name\":\"Korvain_TATA\",\"versionNo\":\"4.0.0\"},\"junk\",{\"name\":\"Nope\"}]",
       kSn,
       T("Available"),
       24,
       {{"Korvain_Ford", "1.0.1"},
        {"Korvain_J2534", "2.0.0"},
        {"Korvain_VOLVO", "2.0.0"},
        {"Korvain_Toyota", "2.0.0"},
        {"Korvain_Honda", "2.0.0"},
        {"Korvain_PSA", "2.0.0"},
        {"Korvain_Mahindra", "2.0.0"},
        {"Korvain_FORCE", "4.0.0"},
        {"Korvain_BMW", ""}}},
      {"a later record wins",
       "status:200:[{\"name\":\"Korvain_J2534\",\"versionNo\":\"2.0.0\"},"
       "{\"name\":\"Korvain_Mahindra\",\"versionNo\":\"3.0.0\"}]",
       kSn,
       T("Available"),
       24,
       {{"Korvain_Mahindra", "3.0.0"}, {"Korvain_VOLVO", "2.0.0"}}},
      {"an object is no list of versions",
       "status:200:{\"name\":\"Korvain_VW\"}",
       kSn,
       T("Available"),
       24,
       {{"Korvain_VW", ""}}},
      {"a failed request shows the installed packages",
       "status:500:{}",
       kSn,
       T("LocalDriver"),
       1,
       {{"Korvain_GM", ""}}},
      {"the W9RAF edition sees nothing", "status:200:[]", kRafSn, QString(), 0, {}},
      {"nor after a failure", "status:500:{}", kRafSn, QString(), 0, {}},
  };
  // One installed package for the installed list.
  ASSERT_TRUE(test::MakePackageZip(root_.path() + "/GM.zip", {}));
  chosen_ = QString::fromStdString(root_.path() + "/GM.zip");
  view_->installLocalDriver();
  Settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(cloud_.server().SetAnswer("drivers", c.answer.toStdString()));
    Attach(c.sn);
    Reload();
    const QStringList ids = RowIds();
    EXPECT_EQ(ids.size(), c.rows);
    if (c.header.isEmpty()) {
      EXPECT_EQ(List().count(), 0);
      continue;
    }
    bool headerFound = false;
    for (QLabel* label : List().findChildren<QLabel*>()) headerFound |= label->text() == c.header;
    EXPECT_TRUE(headerFound);
    for (const auto& v : c.versions)
      EXPECT_EQ(Driver(v.first).latest.value("versionNo").toString(), QLatin1String(v.second))
          << v.first;
    if (c.rows == 24) {
      EXPECT_EQ(ids.first(), "Korvain_AshokLeyland");
      EXPECT_EQ(ids.last(), "Korvain_VW");
      EXPECT_LT(ids.indexOf("Korvain_FORCE"), ids.indexOf("Korvain_Ford"));
      EXPECT_EQ(Status("Korvain_GM"), T("Installed"));
      EXPECT_EQ(Status("Korvain_BMW"), T("Install"));
    } else {
      // Qt's text names the request's host, one of the maker's servers.
      EXPECT_EQ(view_->currentError(),
                QCoreApplication::translate("QObject", "CannotConnectServerRetryTip"));
      auto* retry = List().findChild<QPushButton*>("actionButton");
      ASSERT_TRUE(retry);
      ASSERT_TRUE(cloud_.server().SetAnswer("drivers", "status:200:[]"));
      retry->click();
      EXPECT_TRUE(test::WaitFor([this] { return RowIds().size() == 24; }))
          << "the retry loads again";
    }
  }
  // A row without details does not open; one with a record does.
  Attach(kSn);
  Answer(
      "[{\"name\":\"Korvain_VW\",\"versionNo\":\"1.0.0\",\"size\":1536,"
      "\"summary\":\"one\\n\\ntwo \",\"updatedDate\":\"2020-01-02T03:04:05Z\"}]");
  Reload();
  const int count = List().count();
  view_->onItemClicked(view_->itemFor("Korvain_BMW"));
  EXPECT_EQ(List().count(), count);
  // A real click on the row opens its detail row.
  QListWidgetItem* vw = view_->itemFor("Korvain_VW");
  List().scrollToItem(vw);
  QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, List().visualItemRect(vw).center());
  ASSERT_EQ(List().count(), count + 1);
  EXPECT_TRUE(Driver("Korvain_VW").expanded);
  QWidget* detail = List().itemWidget(List().item(List().row(vw) + 1));
  EXPECT_EQ(detail->findChild<QLabel*>("latestVersion")->text(), T("Version") + " 1.0.0 · 1.50 KB");
  EXPECT_EQ(detail->findChild<QLabel*>("summary")->text(), "one\ntwo");
  EXPECT_FALSE(detail->findChild<QPushButton*>("uninstall")) << "not installed";
  view_->onItemClicked(vw);
  EXPECT_EQ(List().count(), count);
  EXPECT_TRUE(toasts_.empty());
}

// A VCI the bus already held when the page was built (attached before the
// program started): the page loads its drivers without waiting for a change.
TEST_F(DriverViewTest, VciAttachedBeforeThePageIsLoadedAtOnce) {
  view_.reset();
  Answer("[{\"name\":\"Korvain_FORD\",\"versionNo\":\"1.0.1\"}]");
  Attach(kSn);
  view_ = std::make_unique<DriverView>(host_, bus_);
  Settle();
  ASSERT_EQ(RowIds().size(), 24);
  EXPECT_EQ(Driver("Korvain_Ford").latest.value("versionNo").toString(), "1.0.1");
}

TEST_F(DriverViewTest, InstallFromTheServerRecordsWhatTheServiceReads) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.2.0"));
  Attach(kSn);
  Reload();
  ASSERT_EQ(Status("Korvain_BMW"), T("Install"));
  ClickStatus("Korvain_BMW");
  EXPECT_EQ(Status("Korvain_BMW"), "progress");
  Settle();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
  EXPECT_EQ(Row("Korvain_BMW")->findChild<QLabel*>("subTitle")->text(), T("Version") + " 1.2.0");
  EXPECT_EQ(switches_.Take(), "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\n");
  test::ExpectInstalledForTheService("BMW", wire::kBmwProgram);
  EXPECT_FALSE(fs::exists(root_.path() + "/C/ProgramData/Korvain/Korvain_BMW_1.2.0.zip"))
      << "the archive goes once unpacked";

  // Loaded again: the same version is installed, a newer one is an update.
  Reload();
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.3.0"));
  Reload();
  ASSERT_EQ(Status("Korvain_BMW"), T("Update"));
  ClickStatus("Korvain_BMW");
  Settle();
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "1.3.0");
  EXPECT_TRUE(toasts_.empty());
}

// Root's own update of a package that is on ends the package's program
// where it runs from the package's folder, right before the new folder
// takes its place (the service then starts the new one), and sets the
// package's version floor for the members to what root installed; a
// program of the same name from elsewhere runs on.
TEST_F(DriverViewTest, AnUpdateEndsTheProgramOfTheFolderItReplaces) {
  ASSERT_NO_FATAL_FAILURE(InstallBmwFromTheServer());
  const std::string program = Data() + "/BMW/BMW_Probewell.exe";
  const std::string elsewhere = root_.path() + "/elsewhere/BMW_Probewell.exe";
  fs::create_directories(fs::path(elsewhere).parent_path());
  fs::copy_file(program, elsewhere);
  const int inFolder = platform::Process::Spawn(program, {});
  const int outside = platform::Process::Spawn(elsewhere, {});
  ASSERT_TRUE(test::WaitFor([&] {
    return platform::Process::ImageName(inFolder) == wire::kBmwProgram &&
           platform::Process::ImageName(outside) == wire::kBmwProgram;
  }));

  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.3.0"));
  Reload();
  ASSERT_EQ(Status("Korvain_BMW"), T("Update"));
  ClickStatus("Korvain_BMW");
  Settle();
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "1.3.0");
  EXPECT_FALSE(platform::Process::Alive(inFolder)) << "it ran from the folder that went";
  EXPECT_TRUE(platform::Process::Alive(outside));
  std::string floor;
  EXPECT_TRUE(platform::Registry::GetString(platform::RegHive::LocalMachine,
                                            wire::kDriverVersionFloorKey, "BMW", floor));
  EXPECT_EQ(floor, "1.3.0");
  platform::Process::Kill(outside);
}

// Each refused or failed download gives one "DownloadFailed" with its own
// reason on the line below, in English and in Chinese (the server's status,
// a size, hash or signature that does not match, a package past the
// download limit, a redirect away from https, no usable key...), the row's
// button again, and nothing installed; no other status follows.
TEST_F(DriverViewTest, RefusedOrFailedDownloadIsReportedOnce) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_GM", {}));
  Attach(kSn);
  Reload();
  const VehicleDriver served = Driver("Korvain_GM");
  const int size = served.latest.value("size").toInt();
  const QString sha = served.latest.value("sha256").toString();
  ASSERT_GT(size, 0);
  const QString good = Url("/packages/Korvain_GM");
  const std::string package = cloud_.packagesDir() + "/Korvain_GM.zip";
  const std::string signature = package + ".sig";
  auto record = [&](const QString& url, int bytes, const QString& hash) {
    return QStringLiteral(
               "[{\"name\":\"Korvain_GM\",\"versionNo\":\"1.0.0\",\"size\":%1,"
               "\"sha256\":\"%2\",\"url\":\"%3\"}]")
        .arg(bytes)
        .arg(hash, url);
  };
  // A download limit that the package and its signature fit in.
  const int roomy = size + static_cast<int>(wire::kMaxDriverSignatureBytes);
  // The package's signed record made here, over `digest` (the package's
  // own unless given).
  auto signAs = [&](const std::string& key, const std::string& name, const std::string& version,
                    const std::string& digest = std::string()) {
    ASSERT_TRUE(test::WriteText(
        signature, test::DriverRecord(key, name, version,
                                      digest.empty() ? platform::CodeSignature::Sha256OfFile(
                                                           package, test::kMaxSignedPackageBytes)
                                                     : digest)));
  };
  // The whole table in English, then in Chinese: each reason is its own in
  // both languages.
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "in Chinese" : "in English");
    const test::ChineseOnTop zh(chinese);
    ASSERT_TRUE(zh.loaded());
    const QString noAddress = Q("The server's record gives no https address for the package");
    const QString status = Q("The server answered with status %1");
    const QString signatureFails = Q("The package's signature does not verify");
    const QString noRecord = Q("The package's signature names no package and version");
    const QString noKey = Q("There is no usable key to verify driver packages");
    const QString retry = Q("RequestFailedRetryTip");  // the client's own words
    const struct {
      const char* label;
      QString answer;
      std::function<void()> before;
      QString why;  // the line below "DownloadFailed"
    } cases[] = {
        {"no address", "[{\"name\":\"Korvain_GM\",\"versionNo\":\"1.0.0\",\"size\":10}]", nullptr,
         noAddress},
        {"plain http", record("http://127.0.30.1/packages/Korvain_GM", size, sha), nullptr,
         noAddress},
        {"size differs", record(good, size + 1, sha), nullptr,
         Q("The package's size differs from the server's record")},
        {"larger than its record", record(good, size - 1, sha), nullptr,
         Q("The package is larger than the server's record says")},
        {"no size", "[{\"name\":\"Korvain_GM\",\"versionNo\":\"1.0.0\",\"url\":\"" + good + "\"}]",
         nullptr, Q("The server's record gives no size for the package")},
        {"hash differs", record(good, size, QString(64, 'b')), nullptr,
         Q("The package's SHA-256 hash differs from the server's record")},
        {"not found", record(Url("/dl/missing"), size, sha), nullptr, status.arg(404)},
        {"server error", record(Url("/dl/status?code=500"), size, sha), nullptr, status.arg(500)},
        {"302 without a Location", record(Url("/dl/status?code=302"), size, sha), nullptr,
         status.arg(302)},
        {"larger than the download limit", record(good, size, sha),
         [&] { env_.Setting("DriverDownloadMaxBytes", std::to_string(size - 1)); },
         Q("The package is larger than the program's download limit")},
        // The limits hold the answer that carries the package: a redirect
        // whose own head announces more is followed, and the package it
        // leads to arrives whole and is checked (here against a record it
        // does not match).
        {"a redirect announcing more than the record",
         record(Url("/dl/redirect?to=%2Fpackages%2FKorvain_GM&body=" + std::to_string(size + 1)),
                size, QString(64, 'b')),
         nullptr, Q("The package's SHA-256 hash differs from the server's record")},
        {"a redirect announcing more than the download limit",
         record(Url("/dl/redirect?to=%2Fpackages%2FKorvain_GM&body=" + std::to_string(roomy + 1)),
                roomy + 1, sha),
         [&] { env_.Setting("DriverDownloadMaxBytes", std::to_string(roomy)); },
         Q("The package's size differs from the server's record")},
        {"redirect to http",
         record(Url("/dl/redirect-http?size=" + std::to_string(size)), size, sha), nullptr,
         Q("The server redirected the download to an address that is not https")},
        {"cut short", record(Url("/dl/short?size=200000"), 200000, QString(64, 'c')), nullptr,
         retry},
        {"name \"..\"",
         record(good + "?disposition=attachment%3B%20filename%3D%22..%22", size, sha), nullptr,
         retry},
        {"name up and out",
         record(good + "?disposition=attachment%3B%20filename%3D%22../../x.zip%22", size, sha),
         nullptr, retry},
        // The package's signature: missing, not one, made with another key,
        // or naming another package, version or archive.
        {"no signature", record(good, size, sha),
         [this] { cloud_.server().SetSigningKey(std::string()); },
         Q("The server answered the request for the package's signature with status %1").arg(404)},
        {"signature not one", record(good, size, sha),
         [&] { ASSERT_TRUE(test::WriteText(signature, "not a signature")); }, noRecord},
        {"signature larger than a signed record may be", record(good, size, sha),
         [&] {
           ASSERT_TRUE(
               test::WriteText(signature, std::string(wire::kMaxDriverSignatureBytes + 1, 'x')));
         },
         noRecord},
        {"signature larger than the download limit", record(good, size, sha),
         [&] {
           env_.Setting("DriverDownloadMaxBytes", std::to_string(size));
           ASSERT_TRUE(test::WriteText(signature, std::string(size + 1, 'x')));
         },
         Q("The package's signature record is larger than the program's download limit")},
        {"a detached signature of old", record(good, size, sha),
         [&] {
           std::string sig;
           ASSERT_TRUE(
               platform::CodeSignature::Sign(cloud_.privateKey(), test::ReadFile(package), sig));
           ASSERT_TRUE(test::WriteText(signature, sig));
         },
         noRecord},
        {"signature of another key", record(good, size, sha),
         [&] {
           const std::string other = cloud_.packagesDir() + "/other.pem";
           ASSERT_TRUE(platform::CodeSignature::GenerateKeyPair(other, other + ".pub"));
           signAs(other, "GM", "1.0.0");
         },
         signatureFails},
        {"signed for another package", record(good, size, sha),
         [&] { signAs(cloud_.privateKey(), "BMW", "1.0.0"); },
         Q("The package's signature is another package's")},
        {"signed as another version", record(good, size, sha),
         [&] { signAs(cloud_.privateKey(), "GM", "0.9.0"); },
         Q("The package's signature names another version")},
        {"signed over another archive", record(good, size, sha),
         [&] { signAs(cloud_.privateKey(), "GM", "1.0.0", std::string(64, 'a')); },
         Q("The package is not the one its signature names")},
        // Without a usable key of the publisher nothing is fetched.
        {"no publisher key", record(good, size, sha),
         [this] { env_.ClearSetting(platform::CodeSignature::kPublisherKeySetting); }, noKey},
        {"publisher key writable by others", record(good, size, sha),
         [this] { ::chmod(cloud_.publicKey().c_str(), 0666); }, noKey},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      // A limit below the signature's own cap that the package fits in
      // needs a package smaller than that cap; the sanitized builds' stand-in
      // libraries make it larger.
      if (std::string(c.label) == "signature larger than the download limit" &&
          size >= static_cast<int>(wire::kMaxDriverSignatureBytes))
        continue;
      toasts_.clear();
      fs::remove(signature);
      cloud_.server().SetSigningKey(cloud_.privateKey());
      ::chmod(cloud_.publicKey().c_str(), 0644);
      env_.Setting(platform::CodeSignature::kPublisherKeySetting, cloud_.publicKey());
      env_.ClearSetting("DriverDownloadMaxBytes");
      if (c.before) c.before();
      cloud_.server().ClearRequests();
      Answer(c.answer);
      Reload();
      ASSERT_EQ(Status("Korvain_GM"), T("Install"));
      ClickStatus("Korvain_GM");
      Settle();
      QTest::qWait(100);
      ASSERT_EQ(toasts_.size(), 1u);
      EXPECT_EQ(toasts_[0].toStdString(), Told(T("DownloadFailed"), c.why).toStdString());
      EXPECT_EQ(Status("Korvain_GM"), T("Install"));
      EXPECT_EQ(ServiceValue("GM", "InstallPath"), "");
      EXPECT_FALSE(fs::exists(root_.path() + "/C/ProgramData/Korvain/GM"));
      EXPECT_EQ(DownloadFolders(), std::vector<std::string>()) << "no part file, no folder";
      if (std::string(c.label).find("publisher key") != std::string::npos) {
        for (const auto& request : cloud_.server().Requests()) {
          EXPECT_NE(request.route, "package") << "nothing is downloaded without a key";
        }
      }
    }
  }
  EXPECT_EQ(switches_.Take(), "") << "no switch library of a refused package is loaded";
}

TEST_F(DriverViewTest, LocalArchiveInstall) {
  // Nothing installed and no device: the installed list, empty.
  Reload();
  ASSERT_TRUE(view_->isLocalMode());
  EXPECT_TRUE(RowIds().isEmpty());

  chosen_ = QString();
  List().findChild<QPushButton*>("installLocal")->click();
  Settle();
  EXPECT_TRUE(toasts_.empty()) << "nothing chosen";

  chosen_ = QString::fromStdString(root_.path() + "/notes.zip");
  view_->installLocalDriver();
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_.back(), T("UnsupportedFile"));

  // A hostile archive of a known package: refused, nothing written.
  const std::string hostile = root_.path() + "/BMW_evil.zip";
  ASSERT_TRUE(test::MakeZip(hostile, {{"ok.txt", "o"}, {"../../../../escaped.txt", "x"}}));
  chosen_ = QString::fromStdString(hostile);
  view_->installLocalDriver();
  Settle();
  ASSERT_EQ(toasts_.size(), 2u);
  EXPECT_EQ(toasts_.back(), Told(T("UnzipFileError"), Q("The package cannot be unpacked")));
  EXPECT_FALSE(fs::exists(root_.path() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(root_.path() + "/C/ProgramData/Korvain/BMW/ok.txt"));
  EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "");

  // A package without a row in the installed list gets one at the end.
  const std::string archive = root_.path() + "/J2534_0404_v3.zip";
  ASSERT_TRUE(test::MakePackageZip(archive, {}));
  chosen_ = QString::fromStdString(archive);
  List().findChild<QPushButton*>("installLocal")->click();
  Settle();
  EXPECT_EQ(toasts_.size(), 2u);
  EXPECT_EQ(RowIds(), QStringList{"Korvain_J2534"});
  EXPECT_EQ(Status("Korvain_J2534"), T("Installed"));
  EXPECT_TRUE(fs::exists(archive)) << "a local archive stays";
  EXPECT_EQ(ServiceValue("J2534_0404", "J2534"), "1");
  EXPECT_EQ(ServiceValue("J2534_0404", "InstallPath"), "C:\\ProgramData\\Korvain\\J2534_0404");

  // In the full list the package's row changes in place.
  ASSERT_TRUE(cloud_.server().SetAnswer("drivers", "status:200:[]"));
  Attach(kSn);
  Reload();
  ASSERT_EQ(Status("Korvain_Ford"), T("Install"));
  const std::string ford = root_.path() + "/Ford.zip";
  ASSERT_TRUE(test::MakePackageZip(ford, {}));
  chosen_ = QString::fromStdString(ford);
  view_->installLocalDriver();
  Settle();
  EXPECT_EQ(Status("Korvain_Ford"), T("Installed"));
  EXPECT_EQ(RowIds().size(), 24);
  EXPECT_EQ(toasts_.size(), 2u);
}

TEST_F(DriverViewTest, SwitchAndUninstallFromTheDetailRow) {
  ASSERT_NO_FATAL_FAILURE(InstallBmwFromTheServer());
  switches_.Take();

  answer_ = 1;  // "Cancel"
  ClickDetail("Korvain_BMW", "switch");
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], T("ConfirmToDisableDriver").arg("BMW"));
  answer_ = 2;
  ClickDetail("Korvain_BMW", "switch");
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "1");
  EXPECT_EQ(Status("Korvain_BMW"), T("Disabled"));
  EXPECT_FALSE(Driver("Korvain_BMW").expanded) << "the detail row closes";
  EXPECT_EQ(switches_.Take(), "SetModeOriginal\tPivotane.so\nStop\tMoorstay.so\n");

  ClickDetail("Korvain_BMW", "switch");  // "Enable": no question
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));

  // A switch that refuses: the toast, nothing changes.
  test::SwitchLog::Refuse(true);
  ClickDetail("Korvain_BMW", "switch");
  test::SwitchLog::Refuse(false);
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_.back(), T("DriverDisableFailTip"));
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");

  // Uninstalled in the full list: the row stays and offers Install.
  ClickDetail("Korvain_BMW", "uninstall");
  EXPECT_EQ(questions_.back(), T("ConfirmToUninstallDriver").arg("BMW"));
  EXPECT_EQ(Status("Korvain_BMW"), T("Install"));
  EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "");
  EXPECT_FALSE(fs::exists(root_.path() + "/C/ProgramData/Korvain/BMW"));

  // In the installed list the row goes.
  ClickStatus("Korvain_BMW");
  Settle();
  Attach("");
  Settle();
  ASSERT_EQ(RowIds(), QStringList{"Korvain_BMW"});
  ClickDetail("Korvain_BMW", "uninstall");
  EXPECT_TRUE(RowIds().isEmpty());
  EXPECT_EQ(toasts_.size(), 1u);
}

// While another writer holds the hive's lock past its wait, a local
// install, a switch and an uninstall are told as failed with the reason
// below, and change nothing: the installed package's folder and record
// stay as they were.
TEST_F(DriverViewTest, ChangesWhoseRecordCannotBeWrittenAreToldAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(InstallBmwFromTheServer());
  const std::string archive = root_.path() + "/BMW_mine.zip";
  ASSERT_TRUE(test::MakePackageZip(archive, {"BMW_mine.exe"}));
  switches_.Take();

  env_.Setting("RegistryLockWaitMs", "100");
  test::HeldHiveLock writer(root_.path());
  ASSERT_TRUE(writer.ok());
  const QString notStored = Q("The package or its record could not be stored");
  chosen_ = QString::fromStdString(archive);
  view_->installLocalDriver();
  Settle();
  ClickDetail("Korvain_BMW", "switch");
  ClickDetail("Korvain_BMW", "uninstall");
  EXPECT_EQ(toasts_, (std::vector<QString>{Told(T("UnzipFileError"), notStored),
                                           Told(T("DriverDisableFailTip"), notStored),
                                           Told(T("UninstallFailed"), notStored)}));
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "1.0.0");
  EXPECT_TRUE(fs::exists(Data() + "/BMW/BMW_Probewell.exe"));
  EXPECT_FALSE(fs::exists(Data() + "/BMW/BMW_mine.exe")) << "the old folder stays";
  writer.Release();
  toasts_.clear();
  view_->installLocalDriver();
  Settle();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_TRUE(fs::exists(Data() + "/BMW/BMW_mine.exe"));
}

// Records the page may not read (a hive folder another group may write,
// which the store refuses, as a member's page finds a hive folder it cannot
// enter) are shown as such, with why, in place of the list, in the
// installed list and in the full one: never an empty list or rows with a
// guessed state.  Once they can be read, the retry shows the list.
TEST_F(DriverViewTest, RecordsThatCannotBeReadAreShownInPlaceOfTheList) {
  if (::geteuid() != 0) GTEST_SKIP() << "a hive folder of another group needs root to make";
  ASSERT_TRUE(test::MakePackageZip(root_.path() + "/GM.zip", {}));
  chosen_ = QString::fromStdString(root_.path() + "/GM.zip");
  view_->installLocalDriver();
  Settle();
  const std::string hive = root_.path() + "/registry/HKEY_LOCAL_MACHINE";
  ASSERT_EQ(::chown(hive.c_str(), 0, test::kNogroup), 0);
  ASSERT_EQ(::chmod(hive.c_str(), 0775), 0);
  for (const char* sn : {"", kSn}) {
    SCOPED_TRACE(*sn ? "full list" : "installed list");
    Attach(sn);
    Reload();
    EXPECT_TRUE(RowIds().isEmpty());
    EXPECT_NE(view_->recordsError().indexOf(QString::fromStdString(hive)), -1)
        << view_->recordsError().toStdString();
    bool told = false;
    for (QLabel* label : List().findChildren<QLabel*>())
      told |= label->text().startsWith(
          Told(Q("The records of the installed driver packages cannot be read"), QString()));
    EXPECT_TRUE(told);
  }
  ASSERT_EQ(::chmod(hive.c_str(), 0755), 0);
  auto* retry = List().findChild<QPushButton*>("actionButton");
  ASSERT_TRUE(retry);
  ASSERT_TRUE(cloud_.server().SetAnswer("drivers", "status:200:[]"));
  retry->click();
  EXPECT_TRUE(test::WaitFor([this] { return RowIds().size() == 24; }));
  Settle();
  EXPECT_EQ(Status("Korvain_GM"), T("Installed"));
  EXPECT_TRUE(view_->recordsError().isEmpty());
  EXPECT_TRUE(toasts_.empty());
}

// A package far larger than what a download may hold in memory is written
// to its file as it arrives, checked there and installed, while the peak of
// the process's resident memory (the web API double, which serves the file
// from its folder, included) grows by far less than the package; its
// download folder goes once it is unpacked.  Where the peak cannot be reset,
// the peak as it stands afterwards still bounds the growth when it lies
// within the bound of what was resident before; otherwise the test says it
// could not check the bound.
TEST_F(DriverViewTest, LargePackageInstallsInFlatMemory) {
  constexpr uint64_t kFiller = 200ull << 20;
  constexpr long kBoundKiB = 48 * 1024;
  const std::string zip = cloud_.packagesDir() + "/Korvain_BMW.zip";
  ASSERT_TRUE(
      test::MakePackageZip(zip, {"BMW_Probewell.exe"}, std::string(), {"data.bin", kFiller}));
  Attach(kSn);
  Reload();
  ASSERT_EQ(Status("Korvain_BMW"), T("Install"));
  ASSERT_GT(Driver("Korvain_BMW").latest.value("size").toDouble(), double(kFiller));

  long before = test::ResetPeakResident();
  const bool reset = before >= 0;
  if (!reset) before = test::StatusKiB("VmRSS");
  ClickStatus("Korvain_BMW");
  Settle();
  const long grown = test::PeakResidentKiB() - before;
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
  EXPECT_EQ(fs::file_size(Data() + "/BMW/data.bin"), kFiller);
  test::ExpectInstalledForTheService("BMW", wire::kBmwProgram);
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>());
  if (!reset && grown >= kBoundKiB) {
    GTEST_SKIP() << "memory bound not checked: the peak could not be reset "
                    "(/proc/self/clear_refs), and the peak from before lies "
                 << grown << " KiB above what was resident then";
  }
  EXPECT_LT(grown, kBoundKiB) << "peak grew by " << grown << " KiB";
}

// The page going while a package arrives: the download ends, and its part
// file and folder go with it.
TEST_F(DriverViewTest, DownloadUnderWayGoesWithThePage) {
  Attach(kSn);
  Answer("[{\"name\":\"Korvain_GM\",\"versionNo\":\"1.0.0\",\"size\":1000,\"url\":\"" +
         Url("/dl/drip?size=1000") + "\"}]");
  Reload();
  ClickStatus("Korvain_GM");
  ASSERT_TRUE(test::WaitFor([this] {
    const std::vector<std::string> found = DownloadFolders();
    return std::any_of(found.begin(), found.end(), [](const std::string& path) {
      return path.size() > 6 && path.compare(path.size() - 6, 6, "/.part") == 0;
    });
  })) << "the part file is there while the package arrives";
  QElapsedTimer took;
  took.start();
  view_.reset();
  host_.runner().stop();
  QTest::qWait(20);
  EXPECT_LT(took.elapsed(), 5000);
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>());
  EXPECT_EQ(ServiceValue("GM", "InstallPath"), "");
}

// A load while a download runs: the result lands on the new list's row.
TEST_F(DriverViewTest, ListRebuiltDuringADownload) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_VW", {}, "1.0.0"));
  Attach(kSn);
  Reload();
  ClickStatus("Korvain_VW");
  AppShared::sendSignal(&bus_, ReloadDrivers, QString());
  Settle();
  EXPECT_EQ(Status("Korvain_VW"), T("Installed"));
  EXPECT_EQ(ServiceValue("VW", "IsDisable"), "0");
  EXPECT_TRUE(toasts_.empty());
}

// Two downloads that get the same file name run at once: each job keeps
// its archive in a folder of its own, so each package gets its own files
// (a 7-Zip that lists slowly makes both saves come before either unpack).
// A folder of that name in the data folder is not in the way either.
TEST_F(DriverViewTest, SameNamedDownloadsEachInstallTheirOwnFiles) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_only.exe"}, "1.0.0"));
  ASSERT_TRUE(cloud_.AddPackage("Korvain_GM", {"GM_only.exe"}, "1.0.0"));
  const std::string slow = root_.path() + "/slow7za";
  ASSERT_TRUE(test::WriteText(slow, "#!/bin/sh\n[ \"$1\" = l ] && sleep 1\nexec " +
                                        sevenZipProgram().toStdString() + " \"$@\"\n"));
  ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
  env_.Setting("SevenZipProgram", slow);
  Attach(kSn);
  Reload();
  const QString sameName = "?disposition=attachment%3B%20filename%3D%22package.zip%22";
  auto record = [&](const char* id) {
    const QJsonObject latest = Driver(id).latest;
    return QStringLiteral(
               "{\"name\":\"%1\",\"versionNo\":\"1.0.0\",\"size\":%2,\"sha256\":\"%3\","
               "\"url\":\"%4\"}")
        .arg(QLatin1String(id))
        .arg(latest.value("size").toInt())
        .arg(latest.value("sha256").toString(), Url(std::string("/packages/") + id) + sameName);
  };
  Answer("[" + record("Korvain_BMW") + "," + record("Korvain_GM") + "]");
  fs::create_directories(root_.path() + "/C/ProgramData/Korvain/package.zip/x");
  Reload();
  ClickStatus("Korvain_BMW");
  ClickStatus("Korvain_GM");
  Settle();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
  EXPECT_EQ(Status("Korvain_GM"), T("Installed"));
  const std::string data = root_.path() + "/C/ProgramData/Korvain/";
  EXPECT_TRUE(fs::exists(data + "BMW/BMW_only.exe"));
  EXPECT_FALSE(fs::exists(data + "BMW/GM_only.exe"));
  EXPECT_TRUE(fs::exists(data + "GM/GM_only.exe"));
  EXPECT_FALSE(fs::exists(data + "GM/BMW_only.exe"));
}

// An unpack that takes too long ends at the time-out setting, and closing
// the page ends one under way at once: 7-Zip (here one that would take a
// minute) is ended and nothing of the package stays.
TEST_F(DriverViewTest, UnpackEndsAtItsTimeOutAndWhenThePageGoes) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.0.0"));
  const std::string slow = root_.path() + "/slow7za";
  const std::string extracting = root_.path() + "/extracting";
  ASSERT_TRUE(test::WriteText(slow, "#!/bin/sh\n[ \"$1\" = x ] && touch '" + extracting +
                                        "' && sleep 60\nexec " + sevenZipProgram().toStdString() +
                                        " \"$@\"\n"));
  ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
  env_.Setting("SevenZipProgram", slow);
  const std::string data = root_.path() + "/C/ProgramData/Korvain";
  auto unpacking = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(".unpack-", 0) == 0) return true;
    return false;
  };
  Attach(kSn);
  Reload();

  env_.Setting("DriverUnpackTimeoutMs", "500");
  QElapsedTimer took;
  took.start();
  ClickStatus("Korvain_BMW");
  Settle();
  EXPECT_LT(took.elapsed(), 20000);
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0], Told(T("DownloadFailed"), Q("The package cannot be unpacked")));
  EXPECT_FALSE(unpacking());
  EXPECT_FALSE(fs::exists(data + "/BMW"));
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>());

  env_.ClearSetting("DriverUnpackTimeoutMs");
  fs::remove(extracting);
  ClickStatus("Korvain_BMW");
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(extracting); }));
  ASSERT_TRUE(unpacking());
  took.restart();
  view_.reset();
  host_.runner().stop();
  EXPECT_LT(took.elapsed(), 20000) << "the unpack ended with the page";
  EXPECT_FALSE(unpacking());
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(data + "/BMW"));
  EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "");
}

// A local archive installed over a server install: the server's version no
// longer stands for what is installed.
TEST_F(DriverViewTest, LocalInstallClearsTheServersVersion) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.2.0"));
  Attach(kSn);
  Reload();
  ClickStatus("Korvain_BMW");
  Settle();
  ASSERT_EQ(ServiceValue("BMW", "InstallVersion"), "1.2.0");
  const std::string archive = root_.path() + "/BMW_mine.zip";
  ASSERT_TRUE(test::MakePackageZip(archive, {"BMW_Probewell.exe"}));
  chosen_ = QString::fromStdString(archive);
  view_->installLocalDriver();
  Settle();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "");
  EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "C:\\ProgramData\\Korvain\\BMW");
  Reload();
  EXPECT_EQ(Status("Korvain_BMW"), T("Update")) << "the server's version is not the local one";
}

// Root's window takes a package only as what its signed record names: BMW's
// package and signature served or chosen as BENZ's is refused, as is a local
// archive whose record names another archive, and nothing changes; a local
// archive with a record is installed with the record's version, an older
// one too (root may go back), checked on a copy of its own.
TEST_F(DriverViewTest, PackagesInstallOnlyAsWhatTheirSignatureNames) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "2.0.0"));
  const std::string bmw = cloud_.packagesDir() + "/Korvain_BMW.zip";
  ASSERT_TRUE(test::SignDriverPackage(cloud_.privateKey(), bmw, "BMW", "2.0.0"));
  // The double serves BMW's package and signature as BENZ's too.
  fs::copy_file(bmw, cloud_.packagesDir() + "/Korvain_BENZ.zip");
  fs::copy_file(bmw + ".sig", cloud_.packagesDir() + "/Korvain_BENZ.zip.sig");
  ASSERT_TRUE(test::WriteText(cloud_.packagesDir() + "/Korvain_BENZ.version", "2.0.0"));
  Attach(kSn);
  Reload();
  ASSERT_EQ(Status("Korvain_BENZ"), T("Install"));
  ClickStatus("Korvain_BENZ");
  Settle();
  const QString otherPackage = Q("The package's signature is another package's");
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0], Told(T("DownloadFailed"), otherPackage));

  // Chosen as a local archive.
  const std::string asBenz = root_.path() + "/BENZ_copy.zip";
  fs::copy_file(bmw, asBenz);
  fs::copy_file(bmw + ".sig", asBenz + ".sig");
  chosen_ = QString::fromStdString(asBenz);
  view_->installLocalDriver();
  Settle();
  ASSERT_EQ(toasts_.size(), 2u);
  EXPECT_EQ(toasts_[1], Told(T("UnzipFileError"), otherPackage));
  // A local archive whose record names another archive.
  const std::string other = root_.path() + "/BMW_other.zip";
  ASSERT_TRUE(test::MakePackageZip(other, {"BMW_other.exe"}));
  fs::copy_file(bmw + ".sig", other + ".sig");
  chosen_ = QString::fromStdString(other);
  view_->installLocalDriver();
  Settle();
  ASSERT_EQ(toasts_.size(), 3u);
  EXPECT_EQ(toasts_[2],
            Told(T("UnzipFileError"), Q("The package is not the one its signature names")));
  for (const char* package : {"BENZ", "BMW"}) {
    EXPECT_EQ(ServiceValue(package, "InstallPath"), "") << package;
    EXPECT_FALSE(fs::exists(Data() + "/" + package)) << package;
  }
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>()) << "the copies go";
  EXPECT_EQ(switches_.Take(), "") << "no switch library of a refused package is loaded";

  // BMW as itself; then a signed local archive of an older version.
  ClickStatus("Korvain_BMW");
  Settle();
  ASSERT_EQ(toasts_.size(), 3u) << toasts_.back().toStdString();
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "2.0.0");
  const std::string older = root_.path() + "/BMW_1.5.zip";
  ASSERT_TRUE(test::MakePackageZip(older, {"BMW_Probewell.exe", "BMW_older.exe"}));
  ASSERT_TRUE(test::SignDriverPackage(cloud_.privateKey(), older, "BMW", "1.5.0"));
  chosen_ = QString::fromStdString(older);
  view_->installLocalDriver();
  Settle();
  EXPECT_EQ(toasts_.size(), 3u);
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "1.5.0") << "the record's version";
  EXPECT_TRUE(fs::exists(Data() + "/BMW/BMW_older.exe"));
  EXPECT_EQ(Status("Korvain_BMW"), T("Update"));
  EXPECT_EQ(DownloadFolders(), std::vector<std::string>());
}

// The data folder another user owns, or a folder above it that others may
// write to: neither a download nor a local archive is saved or installed,
// and the page says why.
TEST_F(DriverViewTest, DataFolderAnotherUserCanChangeRefusesInstall) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {"BMW_Probewell.exe"}, "1.0.0"));
  const std::string archive = root_.path() + "/BMW_mine.zip";
  ASSERT_TRUE(test::MakePackageZip(archive, {"BMW_Probewell.exe"}));
  const std::string programData = root_.path() + "/C/ProgramData";
  const std::string data = programData + "/Korvain";
  ASSERT_FALSE(makeDataFolder().isEmpty());
  Attach(kSn);
  Reload();
  const struct {
    const char* label;
    std::string folder;
    uid_t uid;
    mode_t mode;
    bool aclLetsNobodyWrite;
  } cases[] = {
      {"data folder another user's", data, test::kNobody, 0755, false},
      {"a folder above writable by others", programData, 0, 0777, false},
      {"data folder: an ACL lets another user write", data, 0, 0755, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    toasts_.clear();
    ASSERT_EQ(::chown(c.folder.c_str(), c.uid, 0), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    if (c.aclLetsNobodyWrite) {
      ASSERT_TRUE(test::AddAclEntry(c.folder, ACL_USER, test::kNobody));
    }
    ClickStatus("Korvain_BMW");
    Settle();
    chosen_ = QString::fromStdString(archive);
    view_->installLocalDriver();
    Settle();
    EXPECT_EQ(toasts_, (std::vector<QString>{T("DriverFolderUnsafe"), T("DriverFolderUnsafe")}));
    EXPECT_EQ(Status("Korvain_BMW"), T("Install"));
    EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "");
    EXPECT_TRUE(fs::is_empty(data)) << "nothing saved";
    ASSERT_TRUE(test::ClearAcl(c.folder));
    ASSERT_EQ(::chown(c.folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
  }
  toasts_.clear();
  ClickStatus("Korvain_BMW");
  Settle();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(Status("Korvain_BMW"), T("Installed"));
}

}  // namespace
}  // namespace korvain::app
