// The driver packages' operations over the registry store, checked with the
// values the discovery service reads, with the stand-in switch libraries and
// programs in the package folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonObject>
#include <QTranslator>
#include <filesystem>

#include "DriverTestSupport.h"
#include "OtherUser.h"
#include "app/core/SystemUtils.h"
#include "app/services/DriverPackageFiles.h"
#include "app/services/DriverRequests.h"
#include "app/services/VehicleDriver.h"
#include "app/ui/UiResources.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "service/DriverPackageStore.h"
#include "support/HiveLock.h"
#include "support/PrivateMounts.h"
#include "support/ScopedEnv.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using platform::Process;
using platform::RegHive;
using platform::Registry;
using test::ServiceValue;

const std::string kNone = "(missing)";

class VehicleDriverTest : public ::testing::Test {
 protected:
  // The package's files as unpacking leaves them: the switch stand-ins and
  // korvain-standin under each program name.
  std::string PlacePackage(const QString& package, const std::vector<std::string>& programs = {}) {
    const std::string folder = confinedPackageFolder(package).toStdString();
    EXPECT_FALSE(folder.empty());
    fs::create_directories(folder);
    for (const char* library : {"Pivotane.so", "Moorstay.so"})
      fs::copy_file(test::BinPath("pivotane-standin.so"), folder + "/" + library,
                    fs::copy_options::overwrite_existing);
    for (const auto& program : programs)
      fs::copy_file(test::StandInBinary(), folder + "/" + program,
                    fs::copy_options::overwrite_existing);
    return folder;
  }
  static VehicleDriver Driver(const char* id) {
    return VehicleDriver::loadInstalled().value(QLatin1String(id));
  }
  static bool KeyExists(const std::string& package) {
    return Registry::KeyExists(RegHive::LocalMachine, wire::DriverPackageKey(package));
  }
  static std::string Value(const std::string& package, const std::string& name) {
    std::string text;
    return Registry::GetString(RegHive::LocalMachine, wire::DriverPackageKey(package), name, text)
               ? text
               : kNone;
  }

  test::TempRoot root_;
  test::SwitchLog switches_{root_.path()};
};

TEST_F(VehicleDriverTest, SingleBrandPackageInstallSwitchAndUninstall) {
  const std::string folder = PlacePackage("BMW", {"BMW_Probewell.exe"});
  VehicleDriver bmw = Driver("Korvain_BMW");
  ASSERT_EQ(bmw.id, "Korvain_BMW");
  EXPECT_EQ(bmw.state(), DriverState::Install);

  bmw.install(packageFolder("BMW"), "1.2.0");
  EXPECT_TRUE(bmw.installState.enabled);
  EXPECT_EQ(switches_.Take(), "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\n");
  test::ExpectInstalledForTheService("BMW", wire::kBmwProgram);
  // The installed version is recorded, so the same server version is no update.
  EXPECT_EQ(ServiceValue("BMW", "InstallVersion"), "1.2.0");
  VehicleDriver loaded = Driver("Korvain_BMW");
  EXPECT_EQ(loaded.installState.installPath, "C:\\ProgramData\\Korvain\\BMW");
  EXPECT_EQ(loaded.installState.installVersion, "1.2.0");
  loaded.latest = QJsonObject{{"versionNo", "1.2.0"}};
  EXPECT_EQ(loaded.state(), DriverState::Installed);
  loaded.latest = QJsonObject{{"versionNo", "1.10.0"}};
  EXPECT_EQ(loaded.state(), DriverState::Update);

  ASSERT_TRUE(bmw.setEnabled(false));
  EXPECT_EQ(switches_.Take(), "SetModeOriginal\tPivotane.so\nStop\tMoorstay.so\n");
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "1");
  EXPECT_EQ(Driver("Korvain_BMW").state(), DriverState::Disabled);
  ASSERT_TRUE(bmw.setEnabled(true));
  EXPECT_EQ(ServiceValue("BMW", "IsDisable"), "0");
  switches_.Take();

  ASSERT_TRUE(bmw.uninstall());
  EXPECT_EQ(switches_.Take(), "SetModeOriginal\tPivotane.so\nStop\tMoorstay.so\n");
  EXPECT_FALSE(KeyExists("BMW"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(bmw.isInstalled());
  EXPECT_EQ(ServiceValue("BMW", "InstallPath"), "");
  EXPECT_EQ(Driver("Korvain_BMW").state(), DriverState::Install);
}

// The switch libraries of a shared package run when its first brand goes
// on and its last brand goes off; only the brands' own values count, so a
// stray "1" in the key (here "IsDisable") changes nothing.
TEST_F(VehicleDriverTest, SharedPackageSwitchesAsAWholeAndUninstallsBrandByBrand) {
  const std::string folder = PlacePackage("J2534_0404");
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, wire::DriverPackageKey("J2534_0404")));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, wire::DriverPackageKey("J2534_0404"),
                                  "IsDisable", "1"));
  VehicleDriver j2534 = Driver("Korvain_J2534");
  j2534.install(packageFolder("J2534_0404"));
  EXPECT_TRUE(j2534.installState.enabled);
  EXPECT_EQ(switches_.Take(), "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\n");
  EXPECT_EQ(Value("J2534_0404", "J2534"), "1");

  // The key holds InstallPath but no VOLVO value: VOLVO is not installed.
  EXPECT_FALSE(Driver("Korvain_VOLVO").isInstalled());
  VehicleDriver volvo = Driver("Korvain_VOLVO");
  volvo.install(packageFolder("J2534_0404"));
  EXPECT_TRUE(volvo.installState.enabled);
  EXPECT_EQ(switches_.Take(), "") << "the package is already on";
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), "1");
  EXPECT_EQ(Value("J2534_0404", "InstallPath"), "C:\\ProgramData\\Korvain\\J2534_0404");

  ASSERT_TRUE(j2534.setEnabled(false));
  EXPECT_EQ(switches_.Take(), "") << "VOLVO is still on";
  EXPECT_EQ(Value("J2534_0404", "J2534"), "0");
  EXPECT_EQ(Driver("Korvain_J2534").state(), DriverState::Disabled);
  ASSERT_TRUE(j2534.setEnabled(true));

  // One brand goes while another is on: only its value.
  ASSERT_TRUE(volvo.uninstall());
  EXPECT_EQ(switches_.Take(), "");
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), kNone);
  EXPECT_TRUE(fs::exists(folder + "/Pivotane.so"));
  EXPECT_FALSE(Driver("Korvain_VOLVO").isInstalled());
  EXPECT_TRUE(Driver("Korvain_J2534").isInstalled());

  // The last brand on: switched off, folder and key go; an installed brand
  // that was off reads as not installed afterwards.
  VehicleDriver toyota = Driver("Korvain_Toyota");
  toyota.install(packageFolder("J2534_0404"));
  ASSERT_TRUE(toyota.setEnabled(false));
  switches_.Take();
  ASSERT_TRUE(Driver("Korvain_J2534").uninstall());
  EXPECT_EQ(switches_.Take(), "SetModeOriginal\tPivotane.so\nStop\tMoorstay.so\n");
  EXPECT_FALSE(KeyExists("J2534_0404"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(Driver("Korvain_Toyota").isInstalled());
}

TEST_F(VehicleDriverTest, StateFromTheRegistryAndTheServerRecord) {
  const struct {
    const char* installVersion;  // null: no value
    const char* serverVersion;   // null: no server record
    const char* isDisable;       // null: no value
    DriverState expected;
  } cases[] = {
      {nullptr, "1.0.0", "0", DriverState::Update},
      {nullptr, nullptr, "0", DriverState::Installed},
      {"V1.0.0", "2.0.0", "0", DriverState::Update},  // "V1.0.0" parses as no version
      {"1.2.0", "1.2.0", nullptr, DriverState::Installed},
      {"1.2.0", "1.10.0", "0", DriverState::Update},
      {"01.2.0", "1.1.9", "0", DriverState::Installed},
      {"1.2.0", "9.0.0", "1", DriverState::Disabled},
      {"1.2.0", "9.0.0", "2", DriverState::Update},
  };
  const std::string key = wire::DriverPackageKey("GM");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installVersion ? c.installVersion : "-") + " / " +
                 (c.serverVersion ? c.serverVersion : "-"));
    ASSERT_TRUE(Registry::DeleteTree(RegHive::LocalMachine, key) || !KeyExists("GM"));
    EXPECT_EQ(Driver("Korvain_GM").state(), DriverState::Install);
    ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
    ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "InstallPath", "C:\\x\\GM"));
    if (c.installVersion) {
      ASSERT_TRUE(
          Registry::SetString(RegHive::LocalMachine, key, "InstallVersion", c.installVersion));
    }
    if (c.isDisable) {
      ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "IsDisable", c.isDisable));
    }
    VehicleDriver gm = Driver("Korvain_GM");
    if (c.serverVersion) gm.latest = QJsonObject{{"versionNo", c.serverVersion}};
    EXPECT_EQ(gm.state(), c.expected);
    EXPECT_EQ(gm.hasDetails(), true);
  }
  EXPECT_FALSE(Driver("Korvain_VW").hasDetails());
}

TEST_F(VehicleDriverTest, LocalArchiveNamesFindTheirPackage) {
  const struct {
    const char* path;
    const char* id;
  } cases[] = {
      {"/home/u/J2534_0404_v3.zip", "Korvain_J2534"},  // never one of the brands inside
      {"VW_GM.zip", "Korvain_GM"},                     // the first id in key order
      {"C:\\Users\\u\\Korvain_BMW_2.zip", "Korvain_BMW"},
      {"/x/NISSAN_J2534_0500.zip", "Korvain_J0500"},
      {"/x/bmw.zip", ""},  // case counts
      {"/BMW/readme.zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const VehicleDriver d = VehicleDriver::findByFileName(QString::fromUtf8(c.path));
    EXPECT_EQ(d.id.toStdString(), c.id);
    EXPECT_FALSE(d.isInstalled());
  }
}

TEST_F(VehicleDriverTest, RefusedModeSwitchKeepsThePackageOff) {
  const std::string folder = PlacePackage("Ford");
  test::SwitchLog::Refuse(true);
  VehicleDriver ford = Driver("Korvain_Ford");
  ford.install(packageFolder("Ford"));
  EXPECT_FALSE(ford.installState.enabled);
  EXPECT_EQ(ServiceValue("Ford", "IsDisable"), "1");
  EXPECT_EQ(switches_.Take(), "SetModeMirelda\tPivotane.so\n")
      << "no service switch after a refusal";
  EXPECT_EQ(Driver("Korvain_Ford").state(), DriverState::Disabled);
  EXPECT_FALSE(ford.setEnabled(true));
  EXPECT_EQ(ServiceValue("Ford", "IsDisable"), "1");

  // Switched on, then the switch refuses to go off: nothing is removed.
  test::SwitchLog::Refuse(false);
  ASSERT_TRUE(ford.setEnabled(true));
  test::SwitchLog::Refuse(true);
  EXPECT_FALSE(ford.uninstall());
  EXPECT_TRUE(ford.isInstalled());
  EXPECT_EQ(ServiceValue("Ford", "IsDisable"), "0");
  EXPECT_TRUE(fs::exists(folder + "/Pivotane.so"));
}

// A mode switch that stays loaded once loaded (a C++ library with an
// inline static does) leaves the service switch called right after it, and
// is called itself again on every later switch, on and off.
TEST_F(VehicleDriverTest, AModeSwitchThatStaysLoadedLeavesEverySwitchCalled) {
  const std::string folder = PlacePackage("Mazda");
  fs::copy_file(test::BinPath("pivotane-standin-resident.so"), folder + "/Pivotane.so",
                fs::copy_options::overwrite_existing);
  VehicleDriver mazda = Driver("Korvain_Mazda");
  ASSERT_EQ(mazda.id, "Korvain_Mazda");
  mazda.install(packageFolder("Mazda"));
  EXPECT_TRUE(mazda.installState.enabled);
  EXPECT_EQ(switches_.Take(), "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\n");
  for (const bool on : {false, true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    ASSERT_TRUE(mazda.setEnabled(on));
    EXPECT_EQ(switches_.Take(), on ? "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\n"
                                   : "SetModeOriginal\tPivotane.so\nStop\tMoorstay.so\n");
  }
}

// A switch library that others could have changed, or one outside the
// package's own folder, is never loaded.
TEST_F(VehicleDriverTest, SwitchLibrariesLoadOnlyFromTheGuardedPackageFolder) {
  const std::string folder = PlacePackage("GM");
  for (const fs::perms writable : {fs::perms::group_write, fs::perms::others_write}) {
    fs::permissions(folder + "/Pivotane.so", fs::perms(0644) | writable);
    VehicleDriver gm = Driver("Korvain_GM");
    gm.install(packageFolder("GM"));
    EXPECT_TRUE(gm.installState.enabled);
    EXPECT_EQ(switches_.Take(), "start\tMoorstay.so\n");
  }

  // "InstallPath" naming another folder with libraries of its own: the
  // package's folder is used all the same.
  const std::string elsewhere = root_.path() + "/C/Elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(test::BinPath("pivotane-standin.so"), elsewhere + "/Pivotane.so");
  fs::remove(folder + "/Pivotane.so");
  fs::remove(folder + "/Moorstay.so");
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, wire::DriverPackageKey("GM"),
                                  "InstallPath", "C:\\Elsewhere"));
  VehicleDriver planted = Driver("Korvain_GM");
  ASSERT_TRUE(planted.setEnabled(false));
  EXPECT_EQ(switches_.Take(), "");
}

TEST_F(VehicleDriverTest, UninstallDeletesOnlyThePackageFolderAndNeverFollowsALink) {
  // A planted InstallPath outside the data folder survives.
  const std::string victim = root_.path() + "/C/Users/victim";
  fs::create_directories(victim);
  test::WriteText(victim + "/keep.txt", "mine");
  const std::string folder = PlacePackage("Mazda");
  VehicleDriver mazda = Driver("Korvain_Mazda");
  mazda.install(packageFolder("Mazda"));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, wire::DriverPackageKey("Mazda"),
                                  "InstallPath", "C:\\Users\\victim"));
  ASSERT_TRUE(Driver("Korvain_Mazda").uninstall());
  EXPECT_TRUE(fs::exists(victim + "/keep.txt"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(KeyExists("Mazda"));

  // A package folder that is a link, and a link inside one: only the links go.
  const std::string outside = root_.path() + "/outside";
  fs::create_directories(outside + "/sub");
  test::WriteText(outside + "/sub/keep.txt", "mine");
  const std::string data = confinedDataFolder().toStdString();
  fs::create_symlink(outside, data + "/Porsche");
  VehicleDriver porsche = Driver("Korvain_Porsche");
  porsche.install(packageFolder("Porsche"));
  ASSERT_TRUE(porsche.uninstall());
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/Porsche")));
  EXPECT_TRUE(fs::exists(outside + "/sub/keep.txt"));

  const std::string suzuki = PlacePackage("Suzuki");
  fs::create_symlink(outside, suzuki + "/link");
  VehicleDriver s = Driver("Korvain_Suzuki");
  s.install(packageFolder("Suzuki"));
  ASSERT_TRUE(s.uninstall());
  EXPECT_FALSE(fs::exists(suzuki));
  EXPECT_TRUE(fs::exists(outside + "/sub/keep.txt"));

  // A package folder others may change is refused: nothing of it goes, its
  // record stays, and no service's reason is given for it.
  const std::string ford = PlacePackage("Ford");
  ASSERT_TRUE(Driver("Korvain_Ford").install(packageFolder("Ford")));
  fs::permissions(ford, fs::perms::others_write, fs::perm_options::add);
  wire::DriverRequestResult answer = wire::DriverRequestResult::kNotStored;
  EXPECT_FALSE(Driver("Korvain_Ford").uninstall(&answer));
  EXPECT_EQ(answer, wire::DriverRequestResult::kDone);
  EXPECT_TRUE(fs::exists(ford + "/Pivotane.so"));
  EXPECT_TRUE(KeyExists("Ford"));
  fs::permissions(ford, fs::perms::others_write, fs::perm_options::remove);
  EXPECT_TRUE(Driver("Korvain_Ford").uninstall());
  EXPECT_FALSE(fs::exists(ford));
}

// The record of a package stays while any of its folder does: a file
// system mounted inside it (a bind mount, in a mount namespace of the
// test's own) is kept with its files, the rest goes, and uninstall says it
// failed; once nothing stays, the next uninstall deletes the key.  A
// package deeper than the removal's walk goes whole.
TEST_F(VehicleDriverTest, UninstallKeepsTheRecordWhileAnyOfTheFolderStays) {
  const std::string folder = PlacePackage("Mazda");
  Driver("Korvain_Mazda").install(packageFolder("Mazda"));
  std::string deepest = folder + "/deep";
  for (int level = 0; level < 300; ++level, deepest += "/d") fs::create_directory(deepest);
  const std::string outside = root_.path() + "/outside";
  fs::create_directories(outside);
  test::WriteText(outside + "/keep.txt", "mine");
  fs::create_directories(folder + "/bound");
  std::string out, why;
  if (!test::InPrivateMounts(
          [&] {
            if (!test::BindMount(outside, folder + "/bound")) return std::string("mount failed");
            return std::string(Driver("Korvain_Mazda").uninstall() ? "uninstalled" : "failed");
          },
          out, why))
    GTEST_SKIP() << why;
  EXPECT_EQ(out, "failed");
  EXPECT_TRUE(KeyExists("Mazda"));
  EXPECT_EQ(Driver("Korvain_Mazda").state(), DriverState::Disabled) << "switched off, still there";
  EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
  EXPECT_FALSE(fs::exists(folder + "/Pivotane.so"));
  EXPECT_FALSE(fs::exists(folder + "/deep"));

  ASSERT_TRUE(Driver("Korvain_Mazda").uninstall());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(KeyExists("Mazda"));
  EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

// While another writer holds the hive's lock past its wait, an install, a
// switch and a brand's uninstall each fail with "not stored" and change
// nothing: no record, no switch library left switched, no value gone.
TEST_F(VehicleDriverTest, ChangesWhoseRecordCannotBeWrittenFailAndChangeNothing) {
  PlacePackage("Ford");
  PlacePackage("J2534_0404");
  VehicleDriver j2534 = Driver("Korvain_J2534");
  ASSERT_TRUE(j2534.install(packageFolder("J2534_0404")));
  VehicleDriver volvo = Driver("Korvain_VOLVO");
  ASSERT_TRUE(volvo.install(packageFolder("J2534_0404")));
  ASSERT_TRUE(volvo.setEnabled(false));
  switches_.Take();

  test::ScopedEnv env;
  env.Setting("RegistryLockWaitMs", "100");
  test::HeldHiveLock writer(root_.path());
  ASSERT_TRUE(writer.ok());
  {
    SCOPED_TRACE("install");
    VehicleDriver ford = Driver("Korvain_Ford");
    EXPECT_FALSE(ford.install(packageFolder("Ford"), "1.0.0"));
    EXPECT_FALSE(ford.isInstalled());
    EXPECT_FALSE(KeyExists("Ford"));
    EXPECT_EQ(switches_.Take(), "") << "nothing switched on";
  }
  {
    SCOPED_TRACE("switch");
    wire::DriverRequestResult answer = wire::DriverRequestResult::kDone;
    EXPECT_FALSE(j2534.setEnabled(false, &answer));
    EXPECT_EQ(answer, wire::DriverRequestResult::kNotStored);
    EXPECT_TRUE(j2534.installState.enabled);
    EXPECT_EQ(Value("J2534_0404", "J2534"), "1");
    EXPECT_EQ(switches_.Take(),
              "SetModeOriginal\tPivotane.so\nStop\tMoorstay.so\n"
              "SetModeMirelda\tPivotane.so\nstart\tMoorstay.so\n")
        << "switched off, then on again as it is recorded";
  }
  {
    SCOPED_TRACE("a brand's uninstall while another brand is on");
    wire::DriverRequestResult answer = wire::DriverRequestResult::kDone;
    EXPECT_FALSE(volvo.uninstall(&answer));
    EXPECT_EQ(answer, wire::DriverRequestResult::kNotStored);
    EXPECT_TRUE(volvo.isInstalled());
    EXPECT_EQ(Value("J2534_0404", "VOLVO"), "0");
    EXPECT_TRUE(Driver("Korvain_VOLVO").isInstalled());
  }
  writer.Release();
  EXPECT_TRUE(volvo.uninstall());
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), kNone);
  EXPECT_TRUE(j2534.setEnabled(false));
  EXPECT_EQ(Value("J2534_0404", "J2534"), "0");
}

// The install record is one change of the package's key, all or nothing:
// with a value file so near its bound that the record's first value
// ("InstallPath") would still fit but no more, nothing of the record is
// written -- never "InstallPath" without "IsDisable", which the service
// reads as installed and on -- nothing is switched on, and the values
// already there stay.
TEST_F(VehicleDriverTest, InstallRecordIsAllOrNothing) {
  PlacePackage("GM");
  const RegHive hive = RegHive::LocalMachine;
  const std::string folderText = packageFolder("GM").toStdString();
  // The bytes the first value takes, measured on a key of its own.
  const std::string scratch = wire::DriverPackageKey("Scratch");
  ASSERT_TRUE(Registry::CreateKey(hive, scratch));
  ASSERT_TRUE(Registry::SetString(hive, scratch, wire::kDriverInstallPath, folderText));
  const auto pathBytes = fs::file_size(Registry::KeyFolder(hive, scratch) + "/.values");
  ASSERT_TRUE(Registry::DeleteTree(hive, scratch));
  // A value that leaves room for it, and for less than any other value.
  const std::string key = wire::DriverPackageKey("GM");
  const std::string values = Registry::KeyFolder(hive, key) + "/.values";
  ASSERT_TRUE(Registry::CreateKey(hive, key));
  ASSERT_TRUE(Registry::SetString(hive, key, "Padding", ""));
  const std::string padding(Registry::kMaxValueFileBytes - pathBytes - fs::file_size(values) - 1,
                            'p');
  ASSERT_TRUE(Registry::SetString(hive, key, "Padding", padding));

  VehicleDriver gm = Driver("Korvain_GM");
  EXPECT_FALSE(gm.install(packageFolder("GM"), "1.0.0"));
  EXPECT_EQ(Value("GM", wire::kDriverInstallPath), kNone);
  EXPECT_EQ(Value("GM", wire::kDriverIsDisable), kNone);
  EXPECT_EQ(Value("GM", "Padding"), padding);
  EXPECT_FALSE(service::ReadDriverRecord(*wire::FindDriverPackage("GM", "")).installed());
  EXPECT_FALSE(Driver("Korvain_GM").isInstalled());
  EXPECT_EQ(switches_.Take(), "") << "nothing switched on";
}

// A record this process may not read (here a hive folder another group
// may write, which the store refuses) is told, never read as "not
// installed".
TEST_F(VehicleDriverTest, RecordsThatCannotBeReadAreToldNotGuessed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a hive folder of another group needs root to make";
  PlacePackage("GM");
  ASSERT_TRUE(Driver("Korvain_GM").install(packageFolder("GM")));
  const std::string hive = root_.path() + "/registry/HKEY_LOCAL_MACHINE";
  ASSERT_EQ(::chown(hive.c_str(), 0, test::kNogroup), 0);
  ASSERT_EQ(::chmod(hive.c_str(), 0775), 0);
  QString why;
  const QMap<QString, VehicleDriver> loaded = VehicleDriver::loadInstalled(&why);
  EXPECT_NE(why.indexOf(QString::fromStdString(hive)), -1) << why.toStdString();
  EXPECT_EQ(loaded.size(), DriverCatalogue().size());
  const service::DriverRecord record =
      service::ReadDriverRecord(*wire::FindDriverPackage("GM", ""));
  EXPECT_FALSE(record.readError.empty());
  EXPECT_FALSE(record.installed());
  EXPECT_EQ(service::DriverBrandsOn("J2534_0404"), -1);
  ASSERT_EQ(::chmod(hive.c_str(), 0755), 0);
  why.clear();
  EXPECT_TRUE(VehicleDriver::loadInstalled(&why).value("Korvain_GM").isInstalled());
  EXPECT_TRUE(why.isEmpty()) << why.toStdString();
  // A missing record is no error.
  EXPECT_EQ(service::DriverBrandsOn("J2534_0404"), 0);
}

// The service refused a member's version as older (kOlderVersion): the page
// names what the member may not go below, as the records read, in both
// languages: a newer version installed, or the floor an earlier install
// left, also when nothing is installed; never a version installed that is
// not.
TEST_F(VehicleDriverTest, AnOlderVersionsRefusalNamesWhatAMemberMayNotGoBelow) {
  const std::string floors = wire::kDriverVersionFloorKey;
  const std::string bmw = wire::DriverPackageKey("BMW");
  const auto record = [&](const char* installed, const char* floor) {
    ASSERT_TRUE(Registry::DeleteTree(RegHive::LocalMachine, bmw) || !KeyExists("BMW"));
    ASSERT_TRUE(Registry::DeleteTree(RegHive::LocalMachine, floors) ||
                !Registry::KeyExists(RegHive::LocalMachine, floors));
    if (installed) {
      ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, bmw));
      ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, bmw, "InstallPath",
                                      "C:\\ProgramData\\Korvain\\BMW"));
      if (*installed) {
        ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, bmw, "InstallVersion", installed));
      }
    }
    if (floor) {
      ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, floors));
      ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, floors, "BMW", floor));
    }
  };
  const char* newerInstalled[] = {
      "A newer version of the package is installed: only root may install an older one",
      "已安装该驱动包的更新版本：只有 root 可以安装旧版本"};
  const char* floor13[] = {
      "Version 1.3.0 of the package was installed before: only root may install a version below "
      "it",
      "该驱动包曾安装过 1.3.0 版本：只有 root 可以安装低于它的版本"};
  const char* unknown[] = {
      "Only root may install a version of the package below one installed before",
      "该驱动包曾安装过更高的版本：只有 root 可以安装更低的版本"};
  const struct {
    const char* label;
    const char* installed;  // null: not installed; empty: installed without a version
    const char* floor;      // null: none
    const char** says;      // English, Chinese
  } cases[] = {
      {"1.3.0 installed, its floor", "1.3.0", "1.3.0", newerInstalled},
      {"1.3.0 installed, no floor", "1.3.0", nullptr, newerInstalled},
      {"nothing installed after an uninstall of 1.3.0", nullptr, "1.3.0", floor13},
      {"installed without a version over a floor of 1.3.0", "", "1.3.0", floor13},
      {"1.0 installed below a floor of 1.3.0", "1.0", "1.3.0", floor13},
      {"a floor that is no version", nullptr, "latest", unknown},
      {"nothing recorded", nullptr, nullptr, unknown},
  };
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "in Chinese" : "in English");
    const test::ChineseOnTop zh(chinese);
    ASSERT_TRUE(zh.loaded());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      ASSERT_NO_FATAL_FAILURE(record(c.installed, c.floor));
      const QString text =
          withDriverRequestReason(QStringLiteral("Download failed"),
                                  wire::DriverRequestResult::kOlderVersion, QStringLiteral("BMW"));
      EXPECT_EQ(text.toStdString(), std::string("Download failed\n") + c.says[chinese ? 1 : 0]);
    }
  }
}

TEST_F(VehicleDriverTest, RunningPackageProgramIsEndedBeforeUninstall) {
  const std::string folder = PlacePackage("BMW", {"BMW_Probewell.exe"});
  VehicleDriver bmw = Driver("Korvain_BMW");
  bmw.install(packageFolder("BMW"));
  const int own = Process::Spawn(folder + "/BMW_Probewell.exe", {});
  ASSERT_GT(own, 0);
  ASSERT_TRUE(test::PollUntil([] { return Process::IsRunning(wire::kBmwProgram); }));

  // Another user's program of the same name in this root is left alone.
  pid_t other = -1;
  std::string otherDir;
  if (::geteuid() == 0) {
    char tmpl[] = "/tmp/korvain-other-XXXXXX";
    otherDir = ::mkdtemp(tmpl);
    fs::permissions(otherDir, fs::perms(0755));
    fs::copy_file(test::StandInBinary(), otherDir + "/BMW_Probewell.exe");
    other = test::SpawnAsUser({otherDir + "/BMW_Probewell.exe"}, {"KORVAIN_ROOT=" + root_.path()});
    ASSERT_GT(other, 0);
    ASSERT_TRUE(
        test::PollUntil([] { return Process::IsRunning(wire::kBmwProgram, test::kNobody); }));
  }

  ASSERT_TRUE(bmw.uninstall());
  EXPECT_FALSE(Process::Alive(own));
  EXPECT_FALSE(fs::exists(folder));
  if (other > 0) {
    EXPECT_TRUE(Process::Alive(other));
    test::StopChild(other, 5000);
    fs::remove_all(otherDir);
  }
}

}  // namespace
}  // namespace korvain::app
