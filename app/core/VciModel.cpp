/*
 * Maps a VCI serial number to what the app shows and installs for it. Two separate look-ups read
 * the same slices of the serial, characters 0 to 3 and 8 to 10. VciModelTable and findBySn give a
 * model row with name, picture and firmware package. kTypePairs and deviceTypeOfSn give a numeric
 * type, and that type drives deviceTypeName, deviceTypeImagePath, the words deviceTypeImages draws
 * and firmwareImageNames. Type numbers are positions in kTypePairs, not in the model table, so a
 * pair added to one table needs its counterpart and each switch checked on its own.
 */
#include "app/core/VciModel.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <cstring>

#include "platform/Settings.h"

namespace korvain::app {

namespace {

// The pictures that carry words drawn here.
constexpr const char* kPictureConnected = ":/image/PNG_9738K_Conn.png";
// deviceTypePictureTexts compares a chosen path against these constants, so each switch below must
// return these very constants for the words to be drawn.
constexpr const char* kPictureLoyvConnected = ":/image/PNG_LOYV_Conn.png";
constexpr const char* kPictureNoVci = ":/image/PNG_9738K_DisConn.png";
// One grey for both the plate and the caption text drawn by deviceTypeImages.
const QColor kPictureTextColour(0x7F, 0x7F, 0x7F);

// An empty wifiFirmware here means the model has no wifi firmware image.
FirmwarePackage Pkg(const char* wifiFirmware, const char* wifiApp, const char* mainFirmware) {
  return FirmwarePackage{wifiFirmware, wifiApp, mainFirmware};
}

// Shared packages by index: n must lie in 0 to 9, since the array is indexed unchecked. Entry 0 is
// all-empty, the same as a default FirmwarePackage.
const FirmwarePackage& P(int n) {
  static const FirmwarePackage packages[10] = {
      {},
      Pkg("", "KorvainApp", "W9738M_M582FirmWare"),
      Pkg("", "KorvainApp", "W9738M_K317FirmWare"),
      Pkg("KorvainMT7628Firmware", "KorvainMT7628App", "KorvainW9TFirmWare"),
      Pkg("KorvainMT7628_NEWFirmware", "KorvainMT7628_NEWApp", "W9738K_K317FirmWare"),
      Pkg("KorvainMT7628HUPFirmware", "KorvainMT7628App", "KorvainW9HUPFirmWare"),
      Pkg("KorvainMT7628HUPFirmware", "KorvainMT7628App", "W9QFFirmWare"),
      Pkg("KorvainMT7628_NEWFirmware", "KorvainMT7628_NEWApp", "W9RAFFirmWare"),
      Pkg("KorvainMT7628_9738Firmware", "KorvainMT7628_9738App", "W9738K_K317FirmWare"),
      Pkg("KorvainMT7628HUP_NEWFirmware", "KorvainMT7628AppV2", "W9738K_K317FirmWare"),
  };
  return packages[n];
}

// `pkg` goes straight to P, so it is bound by P's range.
VciModel Row(const char* hw, const char* variant, const char* name, const char* image, int pkg) {
  return VciModel{QString::fromUtf8(hw), QString::fromUtf8(variant), QString::fromUtf8(name),
                  QString::fromUtf8(image), P(pkg)};
}

// One kTypePairs entry: a 4-character hardware code and a 3-character variant code, compared with
// strncmp at serial offsets 0 and 8.
struct TypePair {
  const char* code;
  const char* variant;
};

// Index = type; entry 0 unused.
constexpr TypePair kTypePairs[29] = {
    {"", ""},        {"H80C", "11V"}, {"H81C", "11V"}, {"W9CC", "401"}, {"W9CC", "411"},
    {"W9CC", "40P"}, {"W9CC", "41P"}, {"W9DC", "40G"}, {"W9DC", "40Z"}, {"W9DC", "41Z"},
    {"W9DC", "40R"}, {"W9DC", "40B"}, {"W9CC", "58R"}, {"W9CC", "3ZY"}, {"W9DC", "40F"},
    {"W9CC", "40B"}, {"W9FC", "401"}, {"W9DC", "3D1"}, {"W9DC", "A01"}, {"W9DC", "J01"},
    {"W9CC", "J01"}, {"W9CC", "J11"}, {"W9CC", "SGM"}, {"W9DC", "SGM"}, {"W9DC", "ROV"},
    {"GHCC", "K51"}, {"GHDC", "K52"}, {"W9DC", "SE0"}, {"W9CC", "LW1"},
};

// A null serial is never the fixed one.
bool IsDask(const char* sn) { return sn && daskSerialNumber() == sn; }

}  // namespace

// Order matters: findBySn returns the first row that matches. Every row needs non-empty codes,
// because startsWith with an empty text matches any serial.
const std::array<VciModel, kVciModelRows>& VciModelTable() {
  static const std::array<VciModel, kVciModelRows> table = {
      Row("H80C", "11V", "W9738M", ":/images/vci_W9738M.png", 1),
      Row("H81C", "11V", "W9738M", ":/images/vci_W9738M.png", 2),
      Row("W9CC", "401", "W9738K", ":/images/vci_W9738K.png", 3),
      Row("W9CC", "411", "W9738K", ":/images/vci_W9738K.png", 4),
      Row("W9CC", "40P", "W9LOYV", ":/images/vci_W9LOYV.png", 3),
      Row("W9CC", "41P", "W9LOYV", ":/images/vci_W9LOYV.png", 4),
      Row("W9CC", "40B", "W9DASK", ":/images/vci_W9DASK.png", 3),
      Row("W9CC", "58R", "W9RAF", ":/images/vci_W9RAF.png", 7),
      Row("W9CC", "3ZY", "W9TE", ":/images/vci_W9TE.png", 8),
      Row("W9FC", "401", "W9Q", "", 6),
      Row("W9DC", "40G", "W9HUP2", ":/images/vci_W9HUP2.png", 5),
      Row("W9DC", "40Z", "W9GOLMIR", ":/images/vci_W9GOLMIR.png", 5),
      Row("W9DC", "40R", "W9PIMDoIP", ":/images/vci_W9HUP_PIM.png", 5),
      Row("W9DC", "40B", "W9DASK", ":/images/vci_W9HUP_DASK.png", 5),
      Row("W9DC", "40F", "W9KOLT", ":/images/vci_W9HUP_KOLT.png", 5),
      Row("W9DC", "3D1", "W9TUK", ":/images/vci_W9HUP_TUK.png", 5),
      Row("W9DC", "A01", "W9KEV ZUD", ":/images/vci_W9KEVZUD.png", 5),
      Row("W9DC", "J01", "W9BARDU", ":/images/vci_W9BARDU.png", 5),
      Row("W9CC", "J01", "W9NOLA", ":/images/vci_W9NOLA.png", 4),
      Row("W9CC", "J11", "", "", 4),
      Row("W9CC", "SGM", "SGMW Q3Z", ":/images/vci_W9738K_SGMW.png", 4),
      Row("GHCC", "K51", "Zenquill K510", ":/images/vci_W9738K_K510.png", 3),
      Row("GHDC", "K52", "Zenquill K520", ":/images/vci_W9HUP_K520.png", 5),
      Row("W9DC", "SGM", "SGMW HUP2", ":/images/vci_W9HUP2.png", 5),
      Row("W9DC", "ROV", "ROV Online Flash Ultra", ":/images/vci_W9HUP_ROV.png", 5),
      Row("W9DC", "SE0", "Brisbel", ":/images/vci_W9HUP_SEWNIX.png", 5),
      Row("W9DC", "41Z", "W9GOLMIR", ":/images/vci_W9GOLMIR.png", 9),
  };
  return table;
}

// Returned by reference from a function-local static, so callers share one instance built on first
// use.
const VciModel& DefaultVciModel() {
  static const VciModel model{QString(), QString(), QString(),
                              QStringLiteral(":/images/vci_default.png"), FirmwarePackage{}};
  return model;
}

// Read from the settings on each call, so a changed setting applies to the next look-up.
std::string daskSerialNumber() {
  return platform::Settings::Get("DaskSerialNumber", "W9CC2108401D0042");
}

VciModel VciModel::findBySn(const QString& sn) {
  // For a serial shorter than 11 characters this slice is shorter than 3, so no 3-character
  // variant can match and the default model results.
  const QString variantPart = sn.mid(8, 3);
  const auto& table = VciModelTable();
  for (const VciModel& row : table) {
    // Example: "W9DC" + four characters + "41Z" passes the W9DC/40Z row and matches the last row,
    // W9GOLMIR with package 9.
    if (!sn.startsWith(row.hwCode) || !variantPart.startsWith(row.variant)) continue;
    VciModel found = row;
    // The override needs a matching row first. The fixed serial matches the W9CC/401 row, keeps
    // that row's package, and takes name and picture from table[6], the W9CC/40B row.
    if (sn.toStdString() == daskSerialNumber()) {
      found.name = table[6].name;
      found.imagePath = table[6].imagePath;
    }
    return found;
  }
  // Returns a copy of the shared default model.
  return DefaultVciModel();
}

FirmwarePackage FirmwarePackage::forModelCode(const QString& code) {
  // Exact, case-sensitive comparison: "w9dc" gives the empty package.
  if (code == QLatin1String("W9AC")) return P(4);
  if (code == QLatin1String("W9YX")) return P(2);
  if (code == QLatin1String("W9CC")) return P(3);
  if (code == QLatin1String("W9DC")) return P(5);
  if (code == QLatin1String("W9EC")) return P(9);
  return FirmwarePackage{};
}

VciType deviceTypeOfSn(const char* sn) {
  // The length test makes the reads at offsets 0 to 10 stay inside the text.
  if (!sn || std::strlen(sn) < 11) return 0;
  // Returns the first matching index, so if the same pair were listed twice the later entry could
  // never be returned. Example: "W9DC" + four characters + "41Z" gives type 9.
  for (int type = 1; type <= 28; ++type) {
    if (std::strncmp(sn, kTypePairs[type].code, 4) == 0 &&
        std::strncmp(sn + 8, kTypePairs[type].variant, 3) == 0)
      return type;
  }
  return 0;
}

VciType DeviceTypeState::updateFromSn(const char* sn) {
  // Checked here, before deviceTypeOfSn, so a short or null serial leaves the stored type alone. A
  // long enough serial that matches nothing stores 0.
  if (!sn || std::strlen(sn) < 11) return 0;
  const VciType type = deviceTypeOfSn(sn);
  set(type);
  return type;
}

QString deviceTypeName(const char* sn) {
  // The fixed serial is tested before its type, which would otherwise be 3 and give "W9738K".
  if (IsDask(sn)) return QStringLiteral("W9DASK");
  switch (deviceTypeOfSn(sn)) {
    case 1:
      return QStringLiteral("W9738M");
    case 2:
      return QStringLiteral("W9738");
    case 3:
    case 4:
      return QStringLiteral("W9738K");
    case 5:
    case 6:
      return QStringLiteral("W9LOYV");
    case 7:
      return QStringLiteral("W9HUP2");
    case 8:
    case 9:
      return QStringLiteral("W9GOLMIR");
    case 10:
      return QStringLiteral("W9PIMDoIP");
    case 11:
    case 15:
      return QStringLiteral("W9DASK");
    case 12:
      return QStringLiteral("W9RAF");
    case 13:
      return QStringLiteral("W9TE");
    case 14:
      return QStringLiteral("W9KOLT");
    case 16:
      return QStringLiteral("W9Q");
    case 17:
      return QStringLiteral("W9TUK");
    case 18:
      return QStringLiteral("W9KEV ZUD");
    case 19:
      return QStringLiteral("W9BARDU");
    case 20:
      return QStringLiteral("W9NOLA");
    case 21:
      return QString();
    case 27:
      return QStringLiteral("Brisbel");
    default:
      return QStringLiteral("--");
  }
}

QString deviceTypeImagePath(const char* sn) {
  if (IsDask(sn)) return QStringLiteral(":/image/w9daskmin-korvain.png");
  switch (deviceTypeOfSn(sn)) {
    case 1:
    case 2:
      return QStringLiteral(":/image/w9738m-korvain.png");
    case 3:
    case 4:
      // Types 3 and 4 share the connected W9738K picture, on which "connected" is drawn.
      return QLatin1String(kPictureConnected);
    case 5:
    case 6:
      return QLatin1String(kPictureLoyvConnected);
    case 7:
      return QStringLiteral(":/image/w9hup2-korvain.png");
    case 8:
    case 9:
      return QStringLiteral(":/image/w9golmir-korvain.png");
    case 10:
      return QStringLiteral(":/image/w9pim-korvain.png");
    case 11:
      return QStringLiteral(":/image/w9dask-korvain.png");
    case 12:
      return QStringLiteral(":/image/vci_W9RAF.png");
    case 13:
      return QStringLiteral(":/image/vci_W9TE.png");
    case 14:
      return QStringLiteral(":/image/w9kolt-korvain.png");
    case 15:
      return QStringLiteral(":/image/w9daskmin-korvain.png");
    case 17:
      return QStringLiteral(":/image/w9tuk.png");
    case 18:
      return QStringLiteral(":/image/w9kevzud-korvain.png");
    case 19:
      return QStringLiteral(":/image/w9bardu-korvain.png");
    case 20:
      return QStringLiteral(":/image/w9nola-korvain.png");
    case 27:
      return QStringLiteral(":/image/vci_W9HUP_SEWNIX.png");
    // Type 0 and every type without a case (16, 21 to 26 and 28) get the no-VCI picture, and with
    // it the "not connected" and "no VCI" words.
    default:
      return QLatin1String(kPictureNoVci);
  }
}

VciPictureTexts deviceTypePictureTexts(const char* sn) {
  static const char* const kConnected = QT_TRANSLATE_NOOP("QObject", "connected");
  static const char* const kNotConnected = QT_TRANSLATE_NOOP("QObject", "not connected");
  static const char* const kNoVci = QT_TRANSLATE_NOOP("QObject", "no VCI");
  // The words follow the chosen picture, not the type, so any type mapped to one of these
  // resources gets the same words.
  const QString path = deviceTypeImagePath(sn);
  // The catalogue lookup happens on each call, so a language switched at run time applies to the
  // next picture.
  if (path == QLatin1String(kPictureConnected) || path == QLatin1String(kPictureLoyvConnected))
    return {QCoreApplication::translate("QObject", kConnected), QString()};
  if (path == QLatin1String(kPictureNoVci))
    return {QCoreApplication::translate("QObject", kNotConnected),
            QCoreApplication::translate("QObject", kNoVci)};
  return {};
}

QImage deviceTypeImages(const char* sn) {
  QImage picture(deviceTypeImagePath(sn));
  const VciPictureTexts texts = deviceTypePictureTexts(sn);
  // Art that failed to load, or needs no words, is returned without conversion or painting.
  if (picture.isNull() || (texts.plate.isEmpty() && texts.caption.isEmpty())) return picture;
  // Where the art leaves room for them (a 200 x 247 picture).
  if (picture.format() != QImage::Format_ARGB32_Premultiplied)
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Painting happens on the converted copy, so the resource itself stays unchanged.
  QPainter p(&picture);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(kPictureTextColour);
  QFont font(QStringLiteral("Microsoft YaHei"));
  font.setPixelSize(11);
  p.setFont(font);
  // Plate text: 11 px regular, centred in a 100 x 22 box at (50, 96), inside the 200-wide art.
  p.drawText(QRectF(50, 96, 100, 22), Qt::AlignCenter, texts.plate);
  font.setPixelSize(14);
  font.setBold(true);
  p.setFont(font);
  // Caption: 14 px bold, centred across the full 200-pixel width in the band from y 222 to 246.
  p.drawText(QRectF(0, 222, 200, 24), Qt::AlignCenter, texts.caption);
  return picture;
}

FirmwarePackage firmwareImageNames(const char* sn, const char* hwCode,
                                   const std::string& firmwareVersion) {
  // The boot-loader test comes first, so a VCI in its boot loader is named by its hardware code
  // even when its serial has a known type. Example: version "boot", hwCode "W9DC" gives package 5.
  if (firmwareVersion.find("boot") != std::string::npos) {
    const FirmwarePackage boot =
        FirmwarePackage::forModelCode(QString::fromUtf8(hwCode ? hwCode : ""));
    // Any package without a main image comes back as three empty names.
    return boot.mainFirmware.empty() ? FirmwarePackage{} : boot;
  }
  // Example: the fixed serial is of type 3 and so gets package 3, even though it is shown as a
  // W9DASK.
  switch (deviceTypeOfSn(sn)) {
    case 1:
      return P(1);
    case 2:
      return P(2);
    case 3:
    case 5:
    case 15:
    case 25:
      return P(3);
    case 4:
    case 6:
    case 20:
    case 21:
    case 22:
    case 28:
      return P(4);
    case 9:
      return P(9);
    case 12:
      // The one package built here rather than taken from P.
      return Pkg("KorvainMT7628_DASKFirmware", "KorvainMT7628_DASKApp", "W9738K_K317FirmWare");
    case 13:
      return P(8);
    case 16:
      return P(6);
    case 7:
    case 8:
    case 10:
    case 11:
    case 14:
    case 17:
    case 18:
    case 19:
    case 23:
    case 24:
    case 26:
    case 27:
      return P(5);
    default:
      return FirmwarePackage{};
  }
}

}  // namespace korvain::app
