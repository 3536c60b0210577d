// The VCI model table and device types as a table of serial numbers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <cstdlib>
#include <string>

#include "app/core/Constants.h"
#include "app/core/VciModel.h"
#include "app/ui/UiResources.h"

using namespace korvain::app;

namespace {

// Holds one row of expectations for a serial number: each field is compared with what its function
// returns for sn, and type is deviceTypeOfSn's result, with 0 where no type matches.
struct SnCase {
  const char* sn;
  int type;
  const char* name;     // deviceTypeName
  const char* picture;  // deviceTypeImagePath
  // These are the three names firmwareImageNames gives for the serial with an empty hardware code
  // and version "V1.0"; all three are empty when the serial has no type.
  const char* wifiFirmware;
  const char* wifiApp;
  const char* mainFirmware;
  // An empty string expects a found row whose name is empty, as for type 21, while nullptr expects
  // the default model.
  const char* modelName;  // VciModel::findBySn(...).name; nullptr: DefaultVciModel
};

// Used for serials whose type has no picture of its own and for serials that match no type.
const char* kDisc = ":/image/PNG_9738K_DisConn.png";

// Serials follow the layout the row test builds: hardware code, four zeros, variant, then 00001,
// so W9CC000040100001 is code W9CC with variant 401.
const SnCase kCases[] = {
    {"H80C000011V00001", 1, "W9738M", ":/image/w9738m-korvain.png", "", "KorvainApp",
     "W9738M_M582FirmWare", "W9738M"},
    {"H81C000011V00001", 2, "W9738", ":/image/w9738m-korvain.png", "", "KorvainApp",
     "W9738M_K317FirmWare", "W9738M"},
    {"W9CC000040100001", 3, "W9738K", ":/image/PNG_9738K_Conn.png", "KorvainMT7628Firmware",
     "KorvainMT7628App", "KorvainW9TFirmWare", "W9738K"},
    {"W9CC000040B00001", 15, "W9DASK", ":/image/w9daskmin-korvain.png", "KorvainMT7628Firmware",
     "KorvainMT7628App", "KorvainW9TFirmWare", "W9DASK"},
    {"W9DC000040B00001", 11, "W9DASK", ":/image/w9dask-korvain.png", "KorvainMT7628HUPFirmware",
     "KorvainMT7628App", "KorvainW9HUPFirmWare", "W9DASK"},
    {"W9FC000040100001", 16, "W9Q", kDisc, "KorvainMT7628HUPFirmware", "KorvainMT7628App",
     "W9QFFirmWare", "W9Q"},
    {"W9CC000058R00001", 12, "W9RAF", ":/image/vci_W9RAF.png", "KorvainMT7628_DASKFirmware",
     "KorvainMT7628_DASKApp", "W9738K_K317FirmWare", "W9RAF"},
    {"W9CC00003ZY00001", 13, "W9TE", ":/image/vci_W9TE.png", "KorvainMT7628_9738Firmware",
     "KorvainMT7628_9738App", "W9738K_K317FirmWare", "W9TE"},
    {"W9DC000041Z00001", 9, "W9GOLMIR", ":/image/w9golmir-korvain.png",
     "KorvainMT7628HUP_NEWFirmware", "KorvainMT7628AppV2", "W9738K_K317FirmWare", "W9GOLMIR"},
    {"W9CC0000J1100001", 21, "", kDisc, "KorvainMT7628_NEWFirmware", "KorvainMT7628_NEWApp",
     "W9738K_K317FirmWare", ""},
    {"W9CC0000LW100001", 28, "--", kDisc, "KorvainMT7628_NEWFirmware", "KorvainMT7628_NEWApp",
     "W9738K_K317FirmWare", nullptr},
    {"GHDC0000K5200001", 26, "--", kDisc, "KorvainMT7628HUPFirmware", "KorvainMT7628App",
     "KorvainW9HUPFirmWare", "Zenquill K520"},
    {"W9DC0000SE000001", 27, "Brisbel", ":/image/vci_W9HUP_SEWNIX.png", "KorvainMT7628HUPFirmware",
     "KorvainMT7628App", "KorvainW9HUPFirmWare", "Brisbel"},
    // lower case matches nothing
    {"w9cc000040100001", 0, "--", kDisc, "", "", "", nullptr},
    // ten characters: too short for a type; the model look-up has no variant
    {"W9CC000040", 0, "--", kDisc, "", "", "", nullptr},
    {"", 0, "--", kDisc, "", "", "", nullptr},
};

}  // namespace

// The fixed-serial setting is cleared first, because while it is set it renames one serial, as
// FixedSerialIsShownAsDaskButKeepsTypeThree shows.
TEST(ModelTable, SerialNumbersGiveTypeNamePictureFirmwareAndModel) {
  ::unsetenv("KORVAIN_SETTING_DASKSERIALNUMBER");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sn);
    EXPECT_EQ(deviceTypeOfSn(c.sn), c.type);
    EXPECT_EQ(deviceTypeName(c.sn).toStdString(), c.name);
    EXPECT_EQ(deviceTypeImagePath(c.sn).toStdString(), c.picture);
    // An empty hardware code leaves the names to the serial's type.
    const FirmwarePackage fw = firmwareImageNames(c.sn, "", "V1.0");
    EXPECT_EQ(fw.wifiFirmware, c.wifiFirmware);
    EXPECT_EQ(fw.wifiApp, c.wifiApp);
    EXPECT_EQ(fw.mainFirmware, c.mainFirmware);
    const VciModel model = VciModel::findBySn(QString::fromUtf8(c.sn));
    // A found row always has a hardware code, so an empty one marks the default model, whose
    // picture lies under ":/images/" rather than ":/image/".
    if (c.modelName) {
      EXPECT_EQ(model.name.toStdString(), c.modelName);
      EXPECT_FALSE(model.hwCode.isEmpty());
    } else {
      EXPECT_TRUE(model.hwCode.isEmpty());
      EXPECT_EQ(model.imagePath.toStdString(), ":/images/vci_default.png");
    }
  }
}

TEST(ModelTable, EveryRowMapsToItsOwnTypeInOrder) {
  const auto& table = VciModelTable();
  // Rows are reached by position: index 9 is taken to be the W9Q row, so inserting a row before it
  // changes what is checked.
  ASSERT_EQ(table.size(), 27u);
  EXPECT_EQ(table[9].imagePath, QString());  // W9Q has no picture
  for (const auto& row : table) {
    // Rebuilds a serial from the row: hwCode W9CC and variant 401 give W9CC000040100001, the
    // W9738K serial of kCases.
    const std::string sn = row.hwCode.toStdString() + "0000" + row.variant.toStdString() + "00001";
    SCOPED_TRACE(sn);
    EXPECT_NE(deviceTypeOfSn(sn.c_str()), 0);
    const VciModel found = VciModel::findBySn(QString::fromStdString(sn));
    // Hardware code, variant and package together check that the built serial leads back to this
    // row and not to another one.
    EXPECT_EQ(found.hwCode, row.hwCode);
    EXPECT_EQ(found.variant, row.variant);
    EXPECT_EQ(found.package, row.package);
  }
}

// The setting singles out one serial, which is named and pictured as W9DASK while its type stays 3
// and its main firmware stays that of a W9738K.
TEST(ModelTable, FixedSerialIsShownAsDaskButKeepsTypeThree) {
  ::setenv("KORVAIN_SETTING_DASKSERIALNUMBER", "W9CC1234401X9999", 1);
  const char* sn = "W9CC1234401X9999";
  EXPECT_EQ(deviceTypeOfSn(sn), 3);
  EXPECT_EQ(deviceTypeName(sn).toStdString(), "W9DASK");
  EXPECT_EQ(deviceTypeImagePath(sn).toStdString(), ":/image/w9daskmin-korvain.png");
  EXPECT_EQ(firmwareImageNames(sn, "", "").mainFirmware, "KorvainW9TFirmWare");
  const VciModel m = VciModel::findBySn(QString::fromUtf8(sn));
  EXPECT_EQ(m.name.toStdString(), "W9DASK");
  EXPECT_EQ(m.imagePath.toStdString(), ":/images/vci_W9DASK.png");
  // The variant is read from characters 9 to 11, 401 here, even though the four characters before
  // it are 1234 rather than zeros.
  EXPECT_EQ(m.variant.toStdString(), "401");
  // another serial of the same row is a plain W9738K
  EXPECT_EQ(deviceTypeName("W9CC1234401X0000").toStdString(), "W9738K");
  ::unsetenv("KORVAIN_SETTING_DASKSERIALNUMBER");
}

// With the version "boot", the hardware code rather than the serial picks the names: W9YX gives
// the W9738M names and W9AC the W9738K ones.
TEST(ModelTable, BootLoaderIsNamedByHardwareCode) {
  const char* sn = "W9DC000040G00001";
  FirmwarePackage fw = firmwareImageNames(sn, "W9YX", "boot 1.0");
  EXPECT_EQ(fw.wifiApp, "KorvainApp");
  EXPECT_EQ(fw.mainFirmware, "W9738M_K317FirmWare");
  fw = firmwareImageNames(sn, "W9AC", "boot");
  EXPECT_EQ(fw.mainFirmware, "W9738K_K317FirmWare");
  fw = firmwareImageNames(sn, "H81C", "boot");
  // H81C names a known type in kCases, yet as a boot-loader code it gives an empty package, just
  // as a null code does.
  EXPECT_EQ(fw, FirmwarePackage{});
  fw = firmwareImageNames(sn, nullptr, "boot");
  EXPECT_EQ(fw, FirmwarePackage{});
  // "Boot" is not "boot": named by type 7
  EXPECT_EQ(firmwareImageNames(sn, "W9YX", "Boot").mainFirmware, "KorvainW9HUPFirmWare");
}

// updateFromSn returns 0 and keeps the stored type for null or too-short input, but a full serial
// that matches no type resets the stored type to 0.
TEST(ModelTable, DeviceTypeStateKeepsTypeForShortSerials) {
  DeviceTypeState state;
  EXPECT_EQ(state.updateFromSn("W9CC000058R00001"), 12);
  EXPECT_EQ(state.updateFromSn("W9CC"), 0);
  EXPECT_EQ(state.updateFromSn(nullptr), 0);
  EXPECT_EQ(state.get(), 12);
  EXPECT_EQ(state.updateFromSn("XXXX000058R00001"), 0);
  EXPECT_EQ(state.get(), 0);
}

// The four pairs check case-sensitive character order, where upper-case letters come before
// lower-case ones, so FORCE sorts before Ford.
TEST(DriverCatalogueTable, OrderAndArchiveKeys) {
  const auto& cat = DriverCatalogue();
  ASSERT_EQ(cat.size(), 24);
  const QStringList keys = cat.keys();
  auto before = [&](const char* a, const char* b) {
    return keys.indexOf(QString::fromUtf8(a)) < keys.indexOf(QString::fromUtf8(b));
  };
  EXPECT_TRUE(before("Korvain_FORCE", "Korvain_Ford"));
  EXPECT_TRUE(before("Korvain_MITSUBISHI", "Korvain_Mahindra"));
  EXPECT_TRUE(before("Korvain_PSA", "Korvain_Porsche"));
  EXPECT_TRUE(before("Korvain_VOLVO", "Korvain_VW"));
  // the first entry whose archive key the file name contains
  const QString archive = QStringLiteral("Korvain_J2534_0404_V1.2.zip");
  // Mimics choosing a driver from an archive's file name: entries without an archive key are
  // skipped, and the first match in key order wins.
  QString found;
  for (auto it = cat.begin(); it != cat.end(); ++it)
    if (!it->archiveKey.isEmpty() && archive.contains(it->archiveKey)) {
      found = it.key();
      break;
    }
  EXPECT_EQ(found.toStdString(), "Korvain_J2534");
  const auto& bmw = cat[QStringLiteral("Korvain_BMW")];
  EXPECT_EQ(bmw.icon.toStdString(), ":/image/Drivers/BMW.png");
  EXPECT_EQ(bmw.iconEn.toStdString(), ":/image/Drivers/BMW_en.png");
  EXPECT_EQ(bmw.appExe, L"BMW_Probewell.exe");
  EXPECT_EQ(cat[QStringLiteral("Korvain_SUBARU")].group, -1);
}

// The words drawn on a VCI's picture come from the catalogue, so the Chinese
// window shows them in Chinese; pictures that carry none get none.
TEST(VciPicture, WordsFollowTheLanguageInForce) {
  // Each serial has its English plate and caption, then the Chinese ones; an empty string means
  // the picture gets no words there.
  const struct {
    const char* sn;
    const char* plate;
    const char* caption;
    const char* plateZh;
    const char* captionZh;
  } cases[] = {
      {"", "not connected", "no VCI", "未连接", "无VCI设备"},                  // no VCI
      {"w9cc000040100001", "not connected", "no VCI", "未连接", "无VCI设备"},  // no known type
      {"W9CC000040100001", "connected", "", "已连接", ""},                     // W9738K
      {"W9CC000040P00001", "connected", "", "已连接", ""},                     // W9LOYV
      {"H80C000011V00001", "", "", "", ""},                                    // art of its own
  };
  QTranslator zh;
  ASSERT_TRUE(zh.load(KorvainUi::cataloguePath(true)));
  // English runs first, before any translator is installed; the Chinese pass installs the
  // catalogue, which is removed after both passes.
  for (const bool chinese : {false, true}) {
    if (chinese) QCoreApplication::installTranslator(&zh);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.sn) + (chinese ? " (zh)" : " (en)"));
      const VciPictureTexts texts = deviceTypePictureTexts(c.sn);
      EXPECT_EQ(texts.plate.toStdString(), chinese ? c.plateZh : c.plate);
      EXPECT_EQ(texts.caption.toStdString(), chinese ? c.captionZh : c.caption);
    }
  }
  QCoreApplication::removeTranslator(&zh);
}

TEST(Endpoints, AreSettingsWithDefaults) {
  // The web API's root is the cloud library's one setting.
  ::unsetenv("KORVAIN_SETTING_CLOUDAPIURL");
  // When unset, ApiBaseUrl falls back to its built-in root; a set root comes back with exactly one
  // trailing slash, whether or not one was given.
  EXPECT_EQ(ApiBaseUrl().toStdString(), "https://api.korvain.example/");
  for (const char* root : {"https://127.0.0.5:8443", "https://127.0.0.5:8443/"}) {
    ::setenv("KORVAIN_SETTING_CLOUDAPIURL", root, 1);
    EXPECT_EQ(ApiBaseUrl().toStdString(), "https://127.0.0.5:8443/") << root;
  }
  ::unsetenv("KORVAIN_SETTING_CLOUDAPIURL");
  EXPECT_TRUE(FileBaseUrl().startsWith(QStringLiteral("https://")));
  EXPECT_EQ(remoteDefaultCode(), "740193");
  EXPECT_EQ(DriverRegistryPath.toStdString(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvain\\DrivceApp\\");
}
