// Every resource path that code, forms or style sheets name resolves to a readable
// picture; the style sheets are stored compressed, everything else as it is.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QResource>
#include <QSvgRenderer>

#include "app/ui/UiResources.h"

namespace {

// SVG paths are judged by whether QSvgRenderer could parse them; every other path must decode
// through QImageReader into a non-null image with a width above zero, so a file that exists but is
// damaged or empty is still refused.
bool readable(const QString& path) {
  if (path.endsWith(QLatin1String(".svg"))) return QSvgRenderer(path).isValid();
  QImageReader reader(path);
  const QImage image = reader.read();
  return !image.isNull() && image.width() > 0;
}

// Paths named by the program's code and forms (window, pages, widgets, model tables).
const char* const kNamedPaths[] = {
    // window and pages
    ":/Korvain.ico",
    ":/image/logo.png",
    ":/image/LOGO_New.png",
    ":/image/Btn_Min.png",
    ":/image/Btn_Close.png",
    ":/image/Return.png",
    ":/image/arrows1.png",
    ":/image/arrows2.png",
    ":/image/Select.png",
    ":/image/AD_Disp.png",
    ":/image/AD_NoDisp.png",
    ":/image/loading.gif",
    ":/image/Icon/Korvain.png",
    ":/image/Device/Btn_UpFirmware2.png",
    ":/image/Device/UpdateTip.png",
    ":/image/Device/USB1.png",
    ":/image/Device/WIFI.png",
    ":/image/Remote/copy.png",
    ":/image/Remote/show.png",
    ":/image/Remote/EyeInvisible.png",
    ":/image/Remote/arrows3.png",
    ":/image/Remote/search.png",
    ":/image/Remote/location.png",
    ":/image/Setting/user1.png",
    ":/image/Setting/user2.png",
    ":/image/Setting/mail.png",
    ":/image/Setting/phone.png",
    ":/image/Setting/password.png",
    ":/image/Setting/secretKey.png",
    ":/image/Setting/check.png",
    ":/image/Setting/cancel.png",
    ":/image/Korvain/Download.png",
    ":/image/Korvain/Download_En.png",
    ":/image/Korvain/NotNet.png",
    ":/image/Drivers/sigh.png",
    ":/image/Drivers/!.png",
    // diagnosis tiles
    ":/image/Korvain/Audi.png",
    ":/image/Korvain/BENZ.png",
    ":/image/Korvain/BMW.png",
    ":/image/Korvain/Ford.png",
    ":/image/Korvain/Porsche.png",
    ":/image/Korvain/VW.png",
    // advertising defaults and background
    ":/image/AD_1_cn.png",
    ":/image/AD_2_cn.png",
    ":/image/AD_3_cn.png",
    ":/image/AD_1_en.png",
    ":/image/AD_2_en.png",
    ":/image/AD_3_en.png",
    ":/Resources/CarouselImageBack.png",
    // device pictures by device type
    ":/image/w9738m-korvain.png",
    ":/image/PNG_9738K_Conn.png",
    ":/image/PNG_9738K_DisConn.png",
    ":/image/PNG_LOYV_Conn.png",
    ":/image/w9hup2-korvain.png",
    ":/image/w9golmir-korvain.png",
    ":/image/w9pim-korvain.png",
    ":/image/w9dask-korvain.png",
    ":/image/vci_W9RAF.png",
    ":/image/vci_W9TE.png",
    ":/image/w9kolt-korvain.png",
    ":/image/w9daskmin-korvain.png",
    ":/image/w9tuk.png",
    ":/image/w9kevzud-korvain.png",
    ":/image/w9bardu-korvain.png",
    ":/image/w9nola-korvain.png",
    ":/image/vci_W9HUP_SEWNIX.png",
    // the model table's own picture names
    ":/images/vci_default.png",
    ":/images/vci_W9738M.png",
    ":/images/vci_W9738K.png",
    ":/images/vci_W9LOYV.png",
    ":/images/vci_W9DASK.png",
    ":/images/vci_W9RAF.png",
    ":/images/vci_W9TE.png",
    ":/images/vci_W9HUP2.png",
    ":/images/vci_W9GOLMIR.png",
    ":/images/vci_W9HUP_PIM.png",
    ":/images/vci_W9HUP_DASK.png",
    ":/images/vci_W9HUP_KOLT.png",
    ":/images/vci_W9HUP_TUK.png",
    ":/images/vci_W9KEVZUD.png",
    ":/images/vci_W9BARDU.png",
    ":/images/vci_W9NOLA.png",
    ":/images/vci_W9738K_SGMW.png",
    ":/images/vci_W9738K_K510.png",
    ":/images/vci_W9HUP_K520.png",
    ":/images/vci_W9HUP_ROV.png",
    ":/images/vci_W9HUP_SEWNIX.png",
    // texts of the program's data
    ":/Images/NewEnergyInitial.png",
    ":/images/circle.svg",
    ":/images/inset.filled.circle.svg",
    // SVG icons: settings page, driver page, combo arrows, contact dialog
    ":/img/arrow_down.svg",
    ":/img/arrow_up.svg",
    ":/img/back.svg",
    ":/img/contact.svg",
    ":/img/enet.svg",
    ":/img/forward.svg",
    ":/img/globe.svg",
    ":/img/log.svg",
    ":/img/power.svg",
    ":/img/update.svg",
    ":/img/user.svg",
    ":/img/wifi.svg",
    ":/img/qr_website.svg",
    ":/img/qr_wechat_public.svg",
    ":/img/qr_ticktok.svg",
};

// The test below turns each brand into two paths, ":/image/Drivers/<brand>.png" and
// ":/image/Drivers/<brand>_en.png". For example, BMW gives ":/image/Drivers/BMW.png" and
// ":/image/Drivers/BMW_en.png", so these 24 names check 48 pictures.
const char* const kDriverBrands[] = {
    "AshokLeyland", "BENZ", "BMW",        "FORCE",    "Ford",  "GM",     "Honda", "J0500",
    "J2534",        "JLR",  "MITSUBISHI", "Mahindra", "Mazda", "NISSAN", "PSA",   "Porsche",
    "RENAULT",      "SAIC", "SUBARU",     "Suzuki",   "TATA",  "Toyota", "VOLVO", "VW"};

}  // namespace

// Existence and decoding are checked separately, so a missing file fails both expectations, while
// a present but undecodable file fails only the second; the trace names the path in either
// failure.
TEST(Resources, EveryNamedPathResolvesToAPicture) {
  for (const char* path : kNamedPaths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(QFile::exists(QString::fromLatin1(path)));
    EXPECT_TRUE(readable(QString::fromLatin1(path)));
  }
}

TEST(Resources, EveryDriverBrandHasBothLanguagePictures) {
  for (const char* brand : kDriverBrands) {
    for (const char* suffix : {".png", "_en.png"}) {
      const QString path = QStringLiteral(":/image/Drivers/") + brand + suffix;
      SCOPED_TRACE(path.toStdString());
      EXPECT_TRUE(readable(path));
    }
  }
  // AUDI has only its English picture: the Chinese path stays an empty picture.
  EXPECT_TRUE(readable(QStringLiteral(":/image/Drivers/AUDI_en.png")));
  // AUDI is left out of the brand list so that the absence of its Chinese picture can be checked
  // as such, instead of failing the loop above.
  EXPECT_FALSE(QFile::exists(QStringLiteral(":/image/Drivers/AUDI.png")));
}

TEST(Resources, EveryPictureTheThemesNameResolves) {
  // Only url(...) arguments that begin with ':' are captured, so only resource paths are checked.
  // For example, "url(:/image/Btn_Device1.png)" yields ":/image/Btn_Device1.png".
  const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
  for (bool chinese : {true, false}) {
    const QString theme = KorvainUi::loadTheme(chinese);
    ASSERT_FALSE(theme.isEmpty());
    int count = 0;
    // The count grows in the loop's own step, once per match, so after the loop it holds the
    // number of resource urls in that one theme.
    for (auto it = url.globalMatch(theme); it.hasNext(); ++count) {
      const QString path = it.next().captured(1);
      SCOPED_TRACE(path.toStdString());
      EXPECT_TRUE(readable(path));
    }
    EXPECT_EQ(count, 20);  // five navigation pairs and five tool-button pairs
  }
}

TEST(Resources, PairsThatMustLookDifferentDiffer) {
  // Each base stands for a pair built below as base + "1.png" and base + ".png". For example,
  // "image/Btn_Device" gives ":/image/Btn_Device1.png" and ":/image/Btn_Device.png".
  const QStringList pairs = {
      "image/Btn_Device",          "image/Btn_Drivers",         "image/Btn_Remote",
      "image/Btn_Korvain",         "image/Btn_Settings",        "image/Btn_RepairData",
      "image/Device/Btn_Reboot",   "image/Device/Btn_Test_VCI", "image/Device/Btn_UpFirmware",
      "image/Device/Btn_More_VCI", "image/Device/Btn_Router"};
  for (const QString& base : pairs) {
    SCOPED_TRACE(base.toStdString());
    const QImage normal(":/" + base + "1.png"), other(":/" + base + ".png");
    // Both images must load before they are compared, so a missing file ends the test here with
    // its name rather than as a comparison of null images.
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(other.isNull());
    EXPECT_NE(normal, other);
  }
  // QImage equality compares size, format and pixels, so each pair must differ in content, not
  // merely in file name.
  EXPECT_NE(QImage(":/image/logo.png"), QImage(":/image/LOGO_New.png"));
  EXPECT_NE(QImage(":/image/Korvain/Download.png"), QImage(":/image/Korvain/Download_En.png"));
  EXPECT_NE(QImage(":/image/Drivers/BMW.png"), QImage(":/image/Drivers/BMW_en.png"));
  EXPECT_NE(QImage(":/image/Setting/check.png"), QImage(":/image/Setting/cancel.png"));
  EXPECT_NE(QImage(":/image/AD_Disp.png"), QImage(":/image/AD_NoDisp.png"));
}

TEST(Resources, GroupsHoldTheirFilesAndOnlyThemesAreCompressed) {
  // Only regular files are counted, and the walk descends into every subfolder, so the numbers
  // below cover the whole tree under each root; adding or removing any file there changes them.
  auto countFiles = [](const QString& root) {
    int n = 0;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
      ++n;
    return n;
  };
  EXPECT_EQ(countFiles(":/img"), 16);
  // 153 pictures of the group plus the seven shipped under paths it does not hold
  // (the six default advertising pictures and the yes/no dialog's "!.png").
  EXPECT_EQ(countFiles(":/image"), 160);

  // compressionAlgorithm reports how the entry is stored in the compiled resources, so this checks
  // how each theme is built into the program, not what its text contains.
  for (const char* theme : {":/ThemesKorvain_cn.qss", ":/ThemesKorvain_en.qss"}) {
    QResource resource(QString::fromLatin1(theme));
    ASSERT_TRUE(resource.isValid()) << theme;
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::ZlibCompression) << theme;
  }
  // These samples of translations, an SVG, a PNG and the GIF must be stored as they are, without
  // compression.
  for (const char* plain : {":/Translation_zh.qm", ":/Translation_en.qm", ":/img/back.svg",
                            ":/image/Btn_Device.png", ":/image/loading.gif"}) {
    QResource resource(QString::fromLatin1(plain));
    ASSERT_TRUE(resource.isValid()) << plain;
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << plain;
  }
}

// Both themes: the same 23 selectors in the same order, ASCII with CR LF line ends; the
// English one differs only in paddings and in the missing text colour of rule 4.
TEST(Resources, ThemesHaveTheSameRulesInTheSameOrder) {
  // A selector is the run of characters before a '{' that crosses no brace or line end, trimmed.
  // For example, "#Btn_Device{" gives "#Btn_Device".
  auto selectors = [](const QString& sheet) {
    QStringList out;
    const QRegularExpression rule(QStringLiteral("([^{}\\r\\n]+)\\{"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) out << it.next().captured(1).trimmed();
    return out;
  };
  const QString cn = KorvainUi::loadTheme(true), en = KorvainUi::loadTheme(false);
  const QStringList cnRules = selectors(cn);
  // This is an assertion because first() and last() below need a non-empty list.
  ASSERT_EQ(cnRules.size(), 23);
  EXPECT_EQ(cnRules, selectors(en));
  EXPECT_EQ(cnRules.first(), ".QFrame#frame");
  EXPECT_EQ(cnRules.last(), "#Btn_Router_Connect[Enable=false]");
  for (const QString* sheet : {&cn, &en}) {
    // Equal counts mean that every line feed is preceded by a carriage return, so a single bare LF
    // in either sheet fails this.
    EXPECT_EQ(sheet->count(QStringLiteral("\r\n")), sheet->count(QLatin1Char('\n')));
    // ASSERT stops at the first non-ASCII character instead of reporting every one in the sheet.
    for (QChar c : *sheet) ASSERT_LT(c.unicode(), 128);
  }
  const auto rule4 = [](const QString& sheet) {
    // The rule's text runs from its selector up to, but not including, the first closing brace
    // after it.
    const int start = sheet.indexOf(QStringLiteral("#Btn_Device{"));
    return sheet.mid(start, sheet.indexOf(QLatin1Char('}'), start) - start);
  };
  // The Chinese sheet sets black text on #Btn_Device; the English sheet sets no colour there at
  // all and carries its own left padding instead.
  EXPECT_TRUE(rule4(cn).contains(QStringLiteral("color: #000000")));
  EXPECT_FALSE(rule4(en).contains(QStringLiteral("color:")));
  EXPECT_TRUE(rule4(en).contains(QStringLiteral("padding-left: 18px")));
}
