// The diagnosis modules' versions and downloads against the file storage
// double: the version comparison and the version texts that may become part
// of an address, the version record files, the newest-version fetch, the
// brand module's download (missing, or an accepted upgrade), downloaded
// libraries without the publisher's signature, and version texts from the
// network that would change the address.
#include <sys/stat.h>

#include "DiagnosisFixture.h"

namespace korvain::app {
namespace {

QString Text(const char* text) { return QCoreApplication::translate("QObject", text); }

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DiagnosisVersions, ComparisonOfInstalledAndNewest) {
  const struct {
    const char* installed;
    const char* newest;
    int result;
  } cases[] = {
      {"1.2.3", "V1.2.4", 1}, {"1_2_3", "1.2.3", 0},
      {"1.2", "1.2.0", 1},                         // part counts differ
      {"2.0", "1.9", -1},     {"v3.a", "3.0", 0},  // a part without digits counts as 0
      {"1.10", "1.9", -1},    {"99999999999999999999.1", "1.1", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiagnosisModules::compareModuleVersions(c.installed, c.newest), c.result)
        << c.installed << " / " << c.newest;
}

TEST(DiagnosisVersions, OnlyPlainVersionTextsMayBecomePartOfAnAddress) {
  for (const char* good : {"1.2.3", "V1.2.4", "1_2_3", "2024-05", "7"})
    EXPECT_TRUE(DiagnosisModules::isModuleVersionText(good)) << good;
  const std::string tooLong(65, '1');
  for (const std::string& bad :
       std::vector<std::string>{"", "../x", "..", "1..2", ".1", "-1", "1/2", "1\\2", "1 2", "1?a=b",
                                "1%2F..", "1=2", tooLong})
    EXPECT_FALSE(DiagnosisModules::isModuleVersionText(bad)) << bad;
}

// The record files: the first line of the brand wins, its value is what
// follows the first "="; writing makes a missing file with the one line,
// leaves the file alone when the line already holds the version, and
// otherwise replaces only the brand's line (or adds it), every line ended
// by one line end.
TEST(DiagnosisVersions, RecordFilesKeepOneLinePerBrand) {
  test::TempRoot root;
  const std::string file = root.path() + "/VehNewestVersion.ini";
  EXPECT_EQ(DiagnosisModules::readVersionLine(file, "Bmw"), "");
  ASSERT_TRUE(DiagnosisModules::writeVersionLine(file, "Bmw", "3.1"));
  EXPECT_EQ(test::ReadFile(file), "Bmw=3.1\n");

  std::ofstream(file, std::ios::binary) << "Audi=1.0\r\nBmw=3.1=x\r\nBmw=9.9\r\nVW=2";
  EXPECT_EQ(DiagnosisModules::readVersionLine(file, "Bmw"), "3.1=x");
  EXPECT_EQ(DiagnosisModules::readVersionLine(file, "bmw"), "");  // letter case counts
  const ino_t before = Inode(file);
  ASSERT_TRUE(DiagnosisModules::writeVersionLine(file, "Bmw", "3.1=x"));
  EXPECT_EQ(Inode(file), before);
  EXPECT_EQ(test::ReadFile(file), "Audi=1.0\r\nBmw=3.1=x\r\nBmw=9.9\r\nVW=2");

  ASSERT_TRUE(DiagnosisModules::writeVersionLine(file, "Bmw", "3.2"));
  EXPECT_EQ(test::ReadFile(file), "Audi=1.0\nBmw=3.2\nBmw=9.9\nVW=2\n");
  ASSERT_TRUE(DiagnosisModules::writeVersionLine(file, "Benz", "1.1"));
  EXPECT_EQ(test::ReadFile(file), "Audi=1.0\nBmw=3.2\nBmw=9.9\nVW=2\nBenz=1.1\n");
}

using DiagnosisDownloadTest = DiagnosisTest;

// The fetch records the first line of the brand's "Version.ini" (through
// "Tmp.ini", which is gone afterwards); an empty one, or one that is no
// version text ("../x"), records nothing.
TEST_F(DiagnosisDownloadTest, TheFetchRecordsTheNewestVersionOnlyWhenItIsOne) {
  Make();
  const std::string record = Modules().libraryPath("VehNewestVersion.ini");
  const struct {
    const char* served;
    const char* recorded;  // null: no file
  } cases[] = {{"3.1\r\nnotes", "Bmw=3.1\n"},
               {"../x\n", nullptr},
               {"\n3.0", nullptr},
               {"V3.2", "Bmw=V3.2\n"}};
  fs::create_directories(store_ + "/Bmw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.served);
    fs::remove(record);
    std::ofstream(store_ + "/Bmw/Version.ini", std::ios::binary) << c.served;
    cloud_->ClearRequests();
    Modules().fetchNewestModuleVersion("Bmw", [] { return false; });
    EXPECT_EQ(Requested("/z5tum/Bmw/Version.ini").size(), 1u);
    EXPECT_FALSE(fs::exists(Modules().libraryPath("Tmp.ini")));
    if (c.recorded)
      EXPECT_EQ(test::ReadFile(record), c.recorded);
    else
      EXPECT_FALSE(fs::exists(record));
  }
}

// A missing brand module is downloaded at the run (with no installed
// version the version part of its address is empty), "Downloading..." shows
// while it comes, and it is loaded and entered.  An upgrade to a newer
// recorded version is offered on the GUI thread: Yes empties the brand's
// folder and fetches the newest; No keeps the installed module.
TEST_F(DiagnosisDownloadTest, TheBrandModuleIsDownloadedWhenMissingOrUpgraded) {
  Make();
  InstallSet();
  fs::remove(Modules().brandModulePath("Bmw"));
  fs::remove(Modules().brandModulePath("Bmw") + ".sig");
  fs::create_directories(store_ + "/Bmw/Bmw");
  fs::create_directories(store_ + "/Bmw/1.2.4/Bmw");
  Place(store_ + "/Bmw/Bmw/Diag.dll", false, "");  // signed by the double's key below
  Place(store_ + "/Bmw/1.2.4/Bmw/Diag.dll", false, "");
  cloud_->SetSigningKey(Publisher());

  ClickFirstTile();
  ASSERT_TRUE(WaitRunEnd(15000));
  EXPECT_EQ(Requested("/z5tum/Bmw//Bmw/Diag.dll"),
            (std::vector<std::string>{"/z5tum/Bmw//Bmw/Diag.dll", "/z5tum/Bmw//Bmw/Diag.dll.sig"}));
  EXPECT_TRUE(fs::exists(Modules().brandModulePath("Bmw")));
  EXPECT_NE(std::find(fake_.toasts.begin(), fake_.toasts.end(), Text("Downloading...")),
            fake_.toasts.end());
  const auto lines = Log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), Logged("Diag.dll", "DiagEntry", "", "worker")),
            lines.end());
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(Alerts().empty());
  ASSERT_TRUE(WaitJobsDone(15000));

  // Installed 1.2.3, newest recorded V1.2.4.
  std::ofstream(Modules().libraryPath("VehVersion.ini")) << "Bmw=1.2.3\n";
  std::ofstream(Modules().libraryPath("VehNewestVersion.ini")) << "Bmw=1.2.4\n";
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    answer_ = yes;
    const std::string stray = Modules().brandFolder("Bmw") + "/old/notes.txt";
    fs::create_directories(fs::path(stray).parent_path());
    std::ofstream(stray).close();
    cloud_->ClearRequests();
    const size_t asked = Questions().size();
    fake_.showPage(Page::Diagnosis);
    ClickFirstTile();
    ASSERT_TRUE(WaitRunEnd(15000));
    ASSERT_EQ(Questions().size(), asked + 1);
    EXPECT_EQ(Questions().back().text, Text("New version detected. Whether to upgrade?"));
    EXPECT_TRUE(Questions().back().onGuiThread);
    EXPECT_EQ(Requested("/z5tum/Bmw/1.2.4/Bmw/Diag.dll").size(), yes ? 2u : 0u);
    EXPECT_EQ(fs::exists(stray), !yes);
    EXPECT_TRUE(fs::exists(Modules().brandModulePath("Bmw")));
    ASSERT_TRUE(WaitJobsDone(15000));
  }
}

// A downloaded library that does not verify against the publisher's key
// (no signature, or another key's) is deleted and never loaded: the brand
// module's run ends with "Load Diag.dll err!", the newer libraries never
// reach their "_Down" names.
TEST_F(DiagnosisDownloadTest, UnsignedDownloadsAreDeletedAndNeverLoaded) {
  const std::string stranger = root_.path() + "/stranger.pem";
  ASSERT_TRUE(platform::CodeSignature::GenerateKeyPair(stranger, root_.path() + "/stranger.pub"));
  int n = 0;
  for (const bool signedByStranger : {false, true}) {
    SCOPED_TRACE(signedByStranger ? "another key" : "no signature");
    fs::remove_all(store_);
    for (const char* path : {"/Bmw/Bmw/Diag.dll", "/LUMBRANO_QUENDA/Release/Vistamoor.dll",
                             "/LUMBRANO_QUENDA/Release/Tallowy.dll"})
      Place(store_ + path, false, signedByStranger ? stranger : "");
    Make("C:\\Unsigned" + std::to_string(++n) + "\\Diagnosis");
    InstallSet();
    fs::remove(Modules().brandModulePath("Bmw"));
    fs::remove(Modules().brandModulePath("Bmw") + ".sig");
    cloud_->ClearRequests();
    ClickFirstTile();
    ASSERT_TRUE(WaitRunEnd(15000));
    ASSERT_TRUE(WaitJobsDone(15000));
    EXPECT_EQ(Requested("/z5tum/Bmw//Bmw/Diag.dll").size(), 2u);
    EXPECT_EQ(Requested("/z5tum/LUMBRANO_QUENDA/Release/Tallowy.dll").size(), 2u);
    for (const std::string& gone : std::vector<std::string>{
             Modules().brandModulePath("Bmw"), Modules().libraryPath("Vistamoor_Down.dll"),
             Modules().libraryPath("Tallowy_Down.dll")}) {
      EXPECT_FALSE(fs::exists(gone)) << gone;
      EXPECT_FALSE(fs::exists(gone + ".sig")) << gone;
    }
    ASSERT_FALSE(Alerts().empty());
    EXPECT_EQ(Alerts().back().text, QStringLiteral("Load Diag.dll err!"));
    const auto lines = Log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), Logged("Diag.dll", "loaded", "", "worker")),
              0);
    fs::remove(log_);
  }
}

// A version text that would change the address is never part of one: a
// fetched "../x" is not recorded, a recorded "../x" offers no upgrade and
// downloads nothing, an installed "../x" is not fetched for a missing
// module.  Each run's end and its fetch's request are the signs that the
// text was read.
TEST_F(DiagnosisDownloadTest, AVersionTextThatIsNoneCausesNoDownload) {
  fs::create_directories(store_ + "/Bmw");
  std::ofstream(store_ + "/Bmw/Version.ini") << "../x\n";
  const struct {
    const char* name;
    const char* installed;
    const char* newest;  // recorded before the run
    bool moduleThere;
  } cases[] = {
      {"fetched", "Bmw=1.0\n", nullptr, true},
      {"recorded newest", "Bmw=1.0\n", "Bmw=../x\n", true},
      {"installed, module missing", "Bmw=../x\n", nullptr, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make("C:\\Dots" + std::to_string(++n) + "\\Diagnosis");
    InstallSet();
    std::ofstream(Modules().libraryPath("VehVersion.ini")) << c.installed;
    if (c.newest) std::ofstream(Modules().libraryPath("VehNewestVersion.ini")) << c.newest;
    if (!c.moduleThere) fs::remove(Modules().brandModulePath("Bmw"));
    cloud_->ClearRequests();
    ClickFirstTile();
    ASSERT_TRUE(WaitRunEnd(15000));
    ASSERT_TRUE(WaitJobsDone(15000));
    EXPECT_EQ(Requested("/z5tum/Bmw/Version.ini").size(), 1u);
    for (const auto& target : Requested("/"))
      EXPECT_EQ(target.find("Diag.dll"), std::string::npos) << target;
    EXPECT_TRUE(Questions().empty());
    EXPECT_EQ(test::ReadFile(Modules().libraryPath("VehNewestVersion.ini")),
              c.newest ? c.newest : "");
  }
}

}  // namespace
}  // namespace korvain::app
