// The compiled catalogues translate sample entries of every context exactly, in both
// languages, placeholders and whitespace included.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <utility>

#include "UiTestSupport.h"
#include "app/ui/UiResources.h"

namespace {

// One expected result per catalogue for a context and source pair; the test picks zh or en with
// the same flag it passes to KorvainUi::cataloguePath.
struct Sample {
  // The context and source together form the lookup key, so the same source under two contexts,
  // such as "None" under ShadowlaneConfigClass and under QObject, is a separate entry with its own
  // translation.
  const char* context;
  const char* source;
  const char* zh;  // nullptr: the Chinese catalogue has no entry (the source is shown)
  const char* en;  // nullptr: the English catalogue has no entry
};

// The samples include sources that translate to themselves, %1 placeholders, full-width
// punctuation, embedded \n and runs of leading spaces, so the exact QString comparison catches any
// change of whitespace or punctuation. The DriveClass notes entry expects a Chinese text with one
// \n where its source has two.
const Sample kSamples[] = {
    {"DriverView", "VehicleDrivers", "车型驱动", "Vehicle Drivers"},
    {"DriverView", "ConfirmToDisableDriver", "确认要禁用 %1 驱动吗？",
     "Confirm to disable %1 driver?"},
    {"DriverView", "DriverEnableFailTip", "驱动启用失败, 请先安装原厂驱动",
     "Enable driver failed, please install the original software first"},
    {"DriverView", "Week", "周", "Week"},
    {"SettingsView", "LogInRegister", "登录 / 注册", "Log in / Register"},
    {"SettingsView", "UseMireldaCircumscribedWifiTip",
     "启用Mirelda USB Wi-Fi需要相应的硬件（仅支持USB连接）",
     "Enabling Mirelda USB Wi-Fi requires the corresponding hardware(Supports USB only)"},
    {"DriveClass", "1、优化使用体验\n\n2、修复一些bug", "1、优化使用体验\n2、修复一些bug",
     "1. Optimized the driver usage experience."},
    {"DriveClass", "大小：3.67MB", nullptr, "Size：3.67 MB"},
    {"DriveClass", "宝马", "宝马", "BMW"},
    {"ContactUsDialog", "WechatPublic", "微信公众号", "Wechat Public"},
    {"ShadowlaneConfigClass", "None", "None", "None"},
    {"ShadowlaneConfigClass", "Ignition voltage pin", "点火电压PIN脚", "Ignition voltage pin"},
    {"CWifiPasswordInput", "请输入路由器密码", "请输入路由器密码",
     "Please enter the router password"},
    {"MessageYesNoClass", "确定", "确定", "Confirm"},
    {"Form", "正在执行...", "正在执行...", "Executing..."},
    {"RouterItemClass", "连接", "连接", "Connect"},
    {"VCIItemClass", "断开", "断开", "break"},
    {"QObject", "Retry", "重试", "Retry"},
    {"QObject", "Only root and the members of the group \"%1\" may change driver packages",
     "只有 root 和用户组“%1”的成员可以更改车型驱动",
     "Only root and the members of the group \"%1\" may change driver packages"},
    {"QObject", "The package or its record could not be stored", "无法保存驱动包或其记录",
     "The package or its record could not be stored"},
    {"QObject", "Display", "显示", "Display"},
    {"QObject", "Exit", "退出", "Exit"},
    {"QObject", "Password error", "验证码错误", "Password error"},
    {"QObject", "none", "未连接", "none"},
    {"QObject", "None", "无", "None"},
    {"QObject", "SAIC", "SAIC", "SAIC"},
    {"QObject", "BMW", "宝马", "BMW"},
    {"QObject", "LoadingData...", "正在加载...", "Loading Data..."},
    {"QObject", "No driver is detected:%1.Plz download.", "检测到未安装驱动:%1,前往下载.",
     "No driver is detected:%1.Plz download."},
    {"QObject", "No internet connection, please \ncheck your network connection.",
     "当前电脑无网络\n请检查网络连接.",
     "No internet connection, please \ncheck your network connection."},
    {"QObject",
     "System initializing. If device not recognized,\n        connect to 12V power and retry.",
     "系统初始化中,如识别不到设备,\n      请连接12V电源重试.",
     "System initializing. If device not recognized,\n        connect to 12V power and retry."},
    {"QObject", "Current version: ", "当前版本: ", "Current version: "},
};

}  // namespace

// Each language gets a fresh QTranslator that is loaded but never installed, so translate() gives
// an empty string for a missing key instead of falling back to the source; a nullptr expectation
// is therefore checked with isEmpty().
TEST(Catalogues, TranslateTheSampleEntriesInBothLanguages) {
  for (bool chinese : {true, false}) {
    QTranslator translator;
    // ASSERT ends the test if the file cannot be loaded, since every lookup after it would fail.
    ASSERT_TRUE(translator.load(KorvainUi::cataloguePath(chinese)));
    for (const Sample& s : kSamples) {
      // Tags each failure with context, source and language; without it every failing sample in
      // the loop reports the same line.
      SCOPED_TRACE(std::string(s.context) + " / " + s.source + (chinese ? " (zh)" : " (en)"));
      const char* expected = chinese ? s.zh : s.en;
      const QString got = translator.translate(s.context, s.source);
      if (expected)
        EXPECT_EQ(got, QString::fromUtf8(expected));
      else
        EXPECT_TRUE(got.isEmpty());  // no entry
    }
  }
}

// Unlike the bare translator above, QCoreApplication::translate goes through installed translators
// and returns the source itself when none has an entry. The braces end each ScopedCatalogue, and
// the last check expects no catalogue to be in effect after them.
TEST(Catalogues, InstalledCatalogueFillsPlaceholdersAndFallsBackToTheSource) {
  {
    ScopedCatalogue en(false);
    ASSERT_TRUE(en.loaded());
    // arg("BMW") fills %1 after translation, so the catalogue's text must keep the placeholder:
    // the expected result is "Confirm to uninstall BMW driver?".
    EXPECT_EQ(QCoreApplication::translate("DriverView", "ConfirmToUninstallDriver").arg("BMW"),
              "Confirm to uninstall BMW driver?");
  }
  {
    ScopedCatalogue zh(true);
    ASSERT_TRUE(zh.loaded());
    EXPECT_EQ(QCoreApplication::translate("DriverView", "ConfirmToUninstallDriver").arg("BMW"),
              QString::fromUtf8("确认要卸载 BMW 驱动吗？"));
    // This source has no Chinese entry (zh is nullptr in kSamples), so the installed catalogue
    // falls back to the source unchanged.
    EXPECT_EQ(QCoreApplication::translate("DriveClass", "大小：3.67MB"),
              QString::fromUtf8("大小：3.67MB"));
    EXPECT_EQ(QCoreApplication::translate("QObject", "not in any catalogue"),
              "not in any catalogue");
  }
  // Without a catalogue the symbolic keys show as they are.
  EXPECT_EQ(QCoreApplication::translate("SettingsView", "AutoStartTip"), "AutoStartTip");
}

// load() reports false for a language that has no compiled catalogue in the resources, so callers
// must check its result rather than assume a catalogue is in effect.
TEST(Catalogues, AMissingCatalogueIsNotLoaded) {
  QTranslator translator;
  EXPECT_FALSE(translator.load(QStringLiteral(":/Translation_fr.qm")));
}

// Every text that the program's code and its small forms hand to the
// translator has a Chinese entry.  Not checked: the main form's texts, whose
// two languages follow a table of their own (its account pages are English
// only, its SMS pages Chinese only); window titles of widgets drawn without
// a frame; samples the code replaces before anyone sees them.
TEST(Catalogues, EveryTextTheProgramShowsHasAChineseEntry) {
  // The scan goes into a temporary directory, which QTemporaryDir removes when the test ends.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString scan = dir.filePath(QStringLiteral("scan.ts"));
  QProcess lupdate;
  // lupdate, at the path fixed at build time, scans the application sources recursively;
  // -no-obsolete and -locations none leave the file with little beyond context and source pairs.
  lupdate.start(QStringLiteral(KORVAIN_LUPDATE),
                {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"),
                 QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("-recursive"),
                 QStringLiteral(KORVAIN_APP_SOURCE_DIR), QStringLiteral("-ts"), scan});
  // Up to 180000 ms, three minutes, for the whole tree; on timeout the test stops before reading a
  // partial file.
  ASSERT_TRUE(lupdate.waitForFinished(180000)) << "lupdate did not end";
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

  using Entry = std::pair<QString, QString>;  // context, source
  // These pairs are counted but excused from needing a Chinese entry; the comments beside them say
  // what each one is.
  const QSet<Entry> unseen = {
      {"DetailClass", "Detail"},
      {"Form", "Form"},
      {"MessageYesNoClass", "Dialog"},
      {"QDiagCarModel", "QDiagCarModel"},
      {"TMessageBoxClass", "TMessageBox"},
      {"VCIItemClass", "VCIItem"},
      {"VCIItemClass", "TextLabel"},         // the row's serial number
      {"RouterItemClass", "Mirelda-01"},     // the row's network name
      {"ServiceVendorClass", "服务商名称"},  // the vendor card's data
      {"ServiceVendorClass", "服务商地址"},
      {"ServiceVendorClass", "这是一段服务商简介的示例文字，实际显示时由服务商的资料替换。"},
  };
  // A loaded but uninstalled translator, so an empty result means a missing entry and not a
  // fallback to the source.
  QTranslator zh;
  ASSERT_TRUE(zh.load(KorvainUi::cataloguePath(true)));
  QFile file(scan);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  // Holds the most recent <name>; the scan lists a context's name before its messages, so each
  // source is paired with it.
  QString context;
  int checked = 0;
  while (!xml.atEnd()) {
    // Only start tags matter; text, end tags and the document header are skipped.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("name")) {
      // readElementText reads up to the matching end tag, so the next readNext sees the following
      // element.
      context = xml.readElementText();
    } else if (xml.name() == QLatin1String("source")) {
      const QString source = xml.readElementText();
      // Sources under KorvainClass are skipped before they are counted.
      if (context == QLatin1String("KorvainClass")) continue;
      // Excused pairs are counted too, so the threshold at the end measures what the scan found,
      // not how many passed.
      ++checked;
      if (unseen.contains({context, source})) continue;
      // translate takes const char*; the two QByteArrays keep the UTF-8 bytes alive for the call.
      const QByteArray c = context.toUtf8(), t = source.toUtf8();
      EXPECT_FALSE(zh.translate(c.constData(), t.constData()).isEmpty())
          << context.toStdString() << " / \"" << source.toStdString() << "\" has no Chinese entry";
    }
  }
  // A malformed file also ends the loop through atEnd(); this turns that into a failure instead of
  // a short, silent check.
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  // Needs at least 101 sources, so a scan that runs but finds little, for example in the wrong
  // directory, fails instead of passing with nothing checked.
  EXPECT_GT(checked, 100);  // the scan found the program's texts
}
