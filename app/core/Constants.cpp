/*
 * Holds the main program's shared constants and builds its server addresses from platform
 * settings, each falling back to a compiled default when the setting is absent. The driver
 * catalogue is built once, on the first call of DriverCatalogue. It joins each package's display
 * names, archive key, group and order given here with the registry, brand and program names that
 * the wire package table holds for the same id. The diagnosis lists are function-local statics as
 * well.
 */
#include "app/core/Constants.h"

#include "app/core/NetworkAccess.h"
#include "platform/Settings.h"
#include "wire/DriverPackages.h"

namespace korvain::app {

const QString LangZh = QStringLiteral("zh");
const QString LangEn = QStringLiteral("en");
const QString kLanguageKey = QStringLiteral("language");
// Ends in a backslash so callers can append a package's sub-key directly.
const QString DriverRegistryPath = QStringLiteral("HKEY_LOCAL_MACHINE\\") +
                                   QLatin1String(wire::kDriverPackagesKey) + QLatin1Char('\\');
const QString DataFolder = QLatin1String(wire::kDriverDataFolder) + QLatin1Char('\\');

namespace {

// Every host and site setting is read through here: the platform value when it is set, otherwise
// the given fallback, converted from std::string.
QString Setting(const char* key, const char* fallback) {
  return QString::fromStdString(platform::Settings::Get(key, fallback));
}

}  // namespace

const char* const kGreyButtonStyle =
    "background-color: rgb(215, 215, 215);color: rgb(255, 255, 255);border-radius:5px;"
    "font-size:17px;font-family:Microsoft YaHei UI;";

// The host is chosen when the program is built, not at run time; both branches end in a slash so
// callers can append relative paths.
QString ApiBaseUrl() {
#if KORVAIN_USE_WEB_API_HOST
  return webApiRoot() + QLatin1Char('/');
#else
  // The technician host is reached over plain http, unlike the https file host below.
  return QStringLiteral("http://") + Setting(kTechnicianHostSetting, kTechnicianHostDefault) +
         QLatin1Char('/');
#endif
}

QString FileBaseUrl() {
  return QStringLiteral("https://") + Setting(kFileHostSetting, kFileHostDefault) +
         QLatin1Char('/');
}

QString makerWebSite() { return Setting(kWebSiteSetting, kWebSiteDefault); }

std::string remoteDefaultCode() {
  return platform::Settings::Get(kRemoteDefaultCodeSetting, kRemoteDefaultCodeDefault);
}

namespace {

DriverCatalogueEntry Entry(const QString& id, const char* zh, const char* en, const char* archive,
                           int group, int order) {
  // Drops the id's fixed prefix to get the picture name, so an id made of the prefix and X gives
  // the icons X.png and X_en.png.
  const QString brandPart = id.mid(QStringLiteral("Korvain_").size());
  // The names the registry and the data folder know it by.
  const wire::DriverPackageEntry* names = wire::FindDriverPackageById(id.toStdString());
  DriverCatalogueEntry e;
  e.nameZh = QString::fromUtf8(zh);
  e.nameEn = QString::fromUtf8(en);
  e.icon = QStringLiteral(":/image/Drivers/") + brandPart + QStringLiteral(".png");
  e.iconEn = QStringLiteral(":/image/Drivers/") + brandPart + QStringLiteral("_en.png");
  e.archiveKey = QString::fromUtf8(archive);
  e.packageName = QString::fromUtf8(names->package);
  e.brandValue = QString::fromUtf8(names->brand);
  e.group = group;
  e.order = order;
  e.appExe = QString::fromUtf8(names->program).toStdWString();
  return e;
}

}  // namespace

const QMap<QString, DriverCatalogueEntry>& DriverCatalogue() {
  // A function-local static: the language builds it once on first use, also under concurrent first
  // calls, and every later call returns the same map.
  static const QMap<QString, DriverCatalogueEntry> catalogue = [] {
    QMap<QString, DriverCatalogueEntry> m;
    auto add = [&m](const char* id, const char* zh, const char* en, const char* archive, int group,
                    int order) {
      const QString key = QString::fromUtf8(id);
      m.insert(key, Entry(key, zh, en, archive, group, order));
    };
    // Insertion order does not matter, since the map sorts by id. Order values need not be unique
    // (two entries share 17), and -1 for both group and order marks the one-brand package.
    add("Korvain_AshokLeyland", "Ashok Leyland", "Ashok Leyland", "AshokLeyland", 1, 20);
    add("Korvain_BENZ", "奔驰", "BENZ", "BENZ", 1, 4);
    add("Korvain_BMW", "宝马", "BMW", "BMW", 1, 6);
    add("Korvain_FORCE", "FORCE", "FORCE", "", 1, 17);
    add("Korvain_Ford", "福特", "Ford", "Ford", 1, 2);
    add("Korvain_GM", "通用", "GM", "GM", 1, 7);
    add("Korvain_Honda", "本田", "Honda", "", 1, 10);
    add("Korvain_J0500", "日产 1", "NISSAN 1", "J2534_0500", 0, 1);
    add("Korvain_J2534", "J2534_0404", "J2534_0404", "J2534_0404", 0, 0);
    add("Korvain_JLR", "路虎", "JLR", "JLR", 1, 5);
    add("Korvain_MITSUBISHI", "三菱", "MITSUBISHI", "MITSUBISHI", 1, 15);
    add("Korvain_Mahindra", "马恒达", "Mahindra", "Mahindra", 1, 16);
    add("Korvain_Mazda", "马自达", "Mazda", "Mazda", 1, 3);
    add("Korvain_NISSAN", "日产", "NISSAN", "NISSAN", 1, 11);
    add("Korvain_PSA", "雪铁龙", "PSA", "", 1, 13);
    add("Korvain_Porsche", "保时捷", "Porsche", "Porsche", 1, 1);
    add("Korvain_RENAULT", "雷诺", "RENAULT", "RENAULT", 1, 12);
    add("Korvain_SAIC", "SAIC", "SAIC", "SAIC", 1, 21);
    add("Korvain_SUBARU", "斯巴鲁", "SUBARU", "SUBARU", -1, -1);
    add("Korvain_Suzuki", "铃木", "Suzuki", "Suzuki", 1, 19);
    add("Korvain_TATA", "塔塔", "TATA", "TATA", 1, 17);
    add("Korvain_Toyota", "丰田", "Toyota", "", 1, 9);
    add("Korvain_VOLVO", "沃尔沃", "VOLVO", "", 1, 8);
    add("Korvain_VW", "大众", "VW", "VW", 1, 0);
    return m;
  }();
  return catalogue;
}

const std::vector<std::string>& DiagnosisBrands() {
  static const std::vector<std::string> brands = {"BMW"};
  return brands;
}

// Returned as a mutable reference, so a caller's change to a flag stays in this single static list
// for the rest of the process.
std::vector<std::pair<std::string, bool>>& DiagnosisBrandFolders() {
  static std::vector<std::pair<std::string, bool>> folders = {{"bmw", false}};
  return folders;
}

}  // namespace korvain::app
