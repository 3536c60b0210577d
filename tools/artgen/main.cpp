// Draws the interface's pictures once: flat icons, labelled VCI silhouettes,
// text badges for brands, stand-in QR tiles and the busy animation. The output
// is committed under app/ui/resources/; run this again only to change the art:
//   korvain-artgen <source>/app/ui/resources
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QStringList>
#include <QtMath>
#include <cstdio>
#include <vector>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"

namespace {

// The output folder from the command line; save and saveText put every relative path under it.
QString gRoot;
// The number of files written, reported at the end.
int gWritten = 0;

// The shared palette, parsed from hex text at static initialisation.
const QColor kRed("#E50012");
const QColor kOrange("#F77A1E");
const QColor kBlue("#02A7F0");
const QColor kGreen("#34C759");
const QColor kDark("#333333");
const QColor kGrey("#7F7F7F");
const QColor kLight("#B1B1B1");

// The Latin text family; Painter::text switches to cjkFamily when it finds a character at or above
// U+2E80.
QString latinFamily() { return QStringLiteral("DejaVu Sans"); }
QString cjkFamily() { return QStringLiteral("WenQuanYi Micro Hei"); }

// A blank ARGB32 image, transparent unless a fill colour is given, so glyph edges keep their
// alpha.
QImage canvas(int w, int h, QColor fill = Qt::transparent) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(fill);
  return img;
}

// Writes one image under gRoot and creates any missing folders; the file suffix chooses the
// format.
void save(const QImage& img, const QString& rel) {
  const QString path = gRoot + "/" + rel;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImageWriter w(path);
  if (rel.endsWith(".png")) w.setQuality(0);  // strongest zlib level
  // A failed write ends the program with status 1 at the first failure, and the files written so
  // far stay in place.
  if (!w.write(img)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(w.errorString()));
    std::exit(1);
  }
  ++gWritten;
}

// The same for ready-made bytes such as SVG and GIF data: the file is truncated, and a short write
// counts as a failure.
void saveText(const QString& rel, const QByteArray& text) {
  const QString path = gRoot + "/" + rel;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
  ++gWritten;
}

// A QPainter with antialiasing of shapes and text switched on from the start.
struct Painter : QPainter {
  explicit Painter(QImage* img) : QPainter(img) {
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::TextAntialiasing);
  }
  // Draws `s` inside `r` at `px` pixels, bold if asked, with the given alignment, centred by
  // default.
  void text(const QRectF& r, const QString& s, const QColor& c, int px, bool bold = false,
            int flags = Qt::AlignCenter) {
    QFont f(latinFamily());
    // One character at or above U+2E80 switches the whole string to the CJK family; text without
    // one keeps the Latin family.
    for (QChar ch : s)
      if (ch.unicode() >= 0x2E80) {
        f = QFont(cjkFamily());
        break;
      }
    f.setPixelSize(px);
    f.setBold(bold);
    setFont(f);
    setPen(c);
    drawText(r, flags, s);
  }
};

// Round caps and joins, so short strokes at small sizes end soft.
QPen pen(const QColor& c, qreal w) {
  return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- glyphs drawn into a square of side s -------------------------------------------------

enum class Glyph {
  // The shapes drawGlyph knows. Several share a case and differ in one detail: Wifi, Enet and
  // NetCard; Eye and EyeOff; Lock and LoginCode; Log and File.
  Device,
  Drivers,
  Remote,
  Apps,
  Settings,
  Repair,
  Reboot,
  Test,
  Firmware,
  More,
  Router,
  Wifi,
  Copy,
  Eye,
  EyeOff,
  Chevron,
  Search,
  Pin,
  User,
  Mail,
  Phone,
  Lock,
  Key,
  Globe,
  Log,
  Power,
  Update,
  Enet,
  NetCard,
  Language,
  LoginCode,
  New,
  File,
  Usb
};

// Draws `g` in the square from (0,0) to (s,s) of the painter's current coordinates. `filled` sets
// the starting brush to c or to none. Many cases then draw inner details in white when filled and
// in c otherwise, so the details stay visible either way.
void drawGlyph(Painter& p, Glyph g, qreal s, const QColor& c, bool filled) {
  // The stroke width grows with the size but never drops below 1.5 px: 24 px gives 2, and 16 px
  // gives 1.5 rather than 1.33.
  const qreal w = qMax<qreal>(1.5, s / 12.0);
  p.setPen(pen(c, w));
  p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
  // R and P take coordinates in units of the side, so 0.5 is the centre whatever s is.
  auto R = [s](qreal x, qreal y, qreal ww, qreal hh) {
    return QRectF(x * s, y * s, ww * s, hh * s);
  };
  auto P = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
  switch (g) {
    case Glyph::Device:  // a VCI box with its plug
      p.drawRoundedRect(R(0.22, 0.12, 0.56, 0.58), s * 0.08, s * 0.08);
      p.setBrush(c);
      p.drawRect(R(0.36, 0.72, 0.28, 0.16));
      // The plug is always filled in c. The dot is white on a filled body and c on an outlined
      // one.
      p.setBrush(filled ? QBrush(Qt::white) : QBrush(c));
      p.setPen(Qt::NoPen);
      p.drawEllipse(P(0.5, 0.38), s * 0.06, s * 0.06);
      break;
    case Glyph::Drivers:  // a car
    {
      QPainterPath path;
      path.moveTo(P(0.1, 0.68));
      path.lineTo(P(0.1, 0.5));
      path.lineTo(P(0.25, 0.46));
      path.lineTo(P(0.36, 0.28));
      path.lineTo(P(0.66, 0.28));
      path.lineTo(P(0.78, 0.46));
      path.lineTo(P(0.9, 0.5));
      path.lineTo(P(0.9, 0.68));
      path.closeSubpath();
      p.drawPath(path);
      // Wheels are drawn over the body outline: white on a filled car, solid c on an outlined one.
      p.setBrush(filled ? QBrush(Qt::white) : QBrush(c));
      p.drawEllipse(P(0.3, 0.7), s * 0.09, s * 0.09);
      p.drawEllipse(P(0.7, 0.7), s * 0.09, s * 0.09);
      break;
    }
    case Glyph::Remote:  // two screens linked
      p.drawRect(R(0.08, 0.2, 0.36, 0.28));
      p.drawRect(R(0.56, 0.52, 0.36, 0.28));
      p.setBrush(Qt::NoBrush);
      // Two elbow lines join the screens, one from each screen towards the other.
      p.drawLine(P(0.26, 0.48), P(0.26, 0.66));
      p.drawLine(P(0.26, 0.66), P(0.56, 0.66));
      p.drawLine(P(0.74, 0.52), P(0.74, 0.34));
      p.drawLine(P(0.74, 0.34), P(0.44, 0.34));
      break;
    case Glyph::Apps:  // four tiles
      for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(R(0.14 + (i % 2) * 0.38, 0.14 + (i / 2) * 0.38, 0.32, 0.32), s * 0.05,
                          s * 0.05);
      break;
    case Glyph::Settings: {  // a gear
      QPainterPath path;
      const int teeth = 8;
      // Sixteen corners alternate between radius 0.4 s (even i, the tooth tips) and 0.3 s (odd i),
      // each a step of π/8 apart, which gives eight teeth.
      for (int i = 0; i < teeth * 2; ++i) {
        const qreal a = M_PI * i / teeth;
        const qreal r = (i % 2 ? 0.3 : 0.4) * s;
        const QPointF pt(0.5 * s + r * qCos(a), 0.5 * s + r * qSin(a));
        if (i == 0)
          path.moveTo(pt);
        else
          path.lineTo(pt);
      }
      path.closeSubpath();
      p.drawPath(path);
      // The hub hole: white on a filled gear, an outline otherwise.
      p.setBrush(filled ? QBrush(Qt::white) : Qt::NoBrush);
      p.drawEllipse(P(0.5, 0.5), s * 0.12, s * 0.12);
      break;
    }
    case Glyph::Repair:  // a wrench
      p.setBrush(Qt::NoBrush);
      // The handle is drawn at double width, then the pen is reset before the head.
      p.setPen(pen(c, w * 2));
      p.drawLine(P(0.25, 0.75), P(0.6, 0.4));
      p.setPen(pen(c, w));
      p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
      p.drawEllipse(P(0.66, 0.34), s * 0.16, s * 0.16);
      break;
    case Glyph::Reboot:  // circular arrow
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(c, w * 1.4));
      // Qt arc angles are in sixteenths of a degree: this arc starts at 60° and spans 300°, which
      // leaves a 60° gap where the arrow head sits.
      p.drawArc(R(0.2, 0.2, 0.6, 0.6), 60 * 16, 300 * 16);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      {
        QPolygonF tri(QVector<QPointF>{P(0.62, 0.12), P(0.82, 0.26), P(0.6, 0.36)});
        p.drawPolygon(tri);
      }
      break;
    case Glyph::Test:  // gauge
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(c, w * 1.4));
      // The upper half circle, 0° to 180°, with the needle from its centre.
      p.drawArc(R(0.12, 0.2, 0.76, 0.76), 0, 180 * 16);
      p.drawLine(P(0.5, 0.58), P(0.7, 0.36));
      p.setBrush(c);
      p.drawEllipse(P(0.5, 0.58), s * 0.05, s * 0.05);
      break;
    case Glyph::Firmware:  // chip with up arrow
      p.drawRect(R(0.22, 0.22, 0.56, 0.56));
      p.setBrush(Qt::NoBrush);
      for (int i = 0; i < 3; ++i) {
        const qreal x = 0.32 + i * 0.18;
        p.drawLine(P(x, 0.08), P(x, 0.22));
        p.drawLine(P(x, 0.78), P(x, 0.92));
      }
      // The arrow contrasts with the chip body: white when filled, c otherwise.
      p.setPen(pen(filled ? Qt::white : c, w * 1.2));
      p.drawLine(P(0.5, 0.66), P(0.5, 0.34));
      p.drawLine(P(0.5, 0.34), P(0.38, 0.46));
      p.drawLine(P(0.5, 0.34), P(0.62, 0.46));
      break;
    case Glyph::More:  // list of devices
      for (int i = 0; i < 3; ++i) {
        p.drawEllipse(P(0.2, 0.26 + i * 0.24), s * 0.06, s * 0.06);
        p.drawLine(P(0.34, 0.26 + i * 0.24), P(0.86, 0.26 + i * 0.24));
      }
      break;
    case Glyph::Router:  // router with antennas
      p.drawRoundedRect(R(0.12, 0.52, 0.76, 0.3), s * 0.06, s * 0.06);
      p.setBrush(Qt::NoBrush);
      p.drawLine(P(0.3, 0.52), P(0.22, 0.18));
      p.drawLine(P(0.7, 0.52), P(0.78, 0.18));
      break;
    case Glyph::Wifi:
    case Glyph::Enet:
    case Glyph::NetCard:
      if (g == Glyph::Wifi) {
        p.setBrush(Qt::NoBrush);
        p.setPen(pen(c, w * 1.3));
        for (int i = 0; i < 3; ++i) {
          // Three arcs of radius 0.14, 0.28 and 0.42 s around the dot at (0.5, 0.76), each from
          // 45° to 135°, so they open upwards.
          const qreal r = 0.14 + i * 0.14;
          p.drawArc(QRectF((0.5 - r) * s, (0.76 - r) * s, 2 * r * s, 2 * r * s), 45 * 16, 90 * 16);
        }
        p.setBrush(c);
        p.drawEllipse(P(0.5, 0.76), s * 0.06, s * 0.06);
      } else {  // Ethernet plug
        p.drawRect(R(0.2, 0.2, 0.6, 0.46));
        p.drawRect(R(0.36, 0.66, 0.28, 0.14));
        p.setBrush(Qt::NoBrush);
        // Four pins across the top of the plug.
        for (int i = 0; i < 4; ++i) p.drawLine(P(0.3 + i * 0.13, 0.2), P(0.3 + i * 0.13, 0.36));
      }
      break;
    case Glyph::Copy:
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(R(0.14, 0.14, 0.5, 0.56), s * 0.06, s * 0.06);
      // The front sheet is drawn second and filled, white or c, so it hides the back sheet's lines
      // where the two overlap.
      p.setBrush(filled ? QBrush(c) : QBrush(Qt::white));
      p.drawRoundedRect(R(0.36, 0.3, 0.5, 0.56), s * 0.06, s * 0.06);
      break;
    case Glyph::Eye:
    case Glyph::EyeOff: {
      QPainterPath path;
      path.moveTo(P(0.08, 0.5));
      // Two quadratic curves meeting at 0.08 and 0.92 across form the eye's outline.
      path.quadTo(P(0.5, 0.1), P(0.92, 0.5));
      path.quadTo(P(0.5, 0.9), P(0.08, 0.5));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
      p.setBrush(c);
      p.drawEllipse(P(0.5, 0.5), s * 0.12, s * 0.12);
      if (g == Glyph::EyeOff) {
        p.setPen(pen(c, w * 1.3));
        // EyeOff adds a thicker diagonal slash over the same eye.
        p.drawLine(P(0.16, 0.84), P(0.84, 0.16));
      }
      break;
    }
    case Glyph::Chevron:
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(c, w * 1.3));
      p.drawLine(P(0.36, 0.2), P(0.66, 0.5));
      p.drawLine(P(0.66, 0.5), P(0.36, 0.8));
      break;
    case Glyph::Search:
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(c, w * 1.3));
      p.drawEllipse(P(0.42, 0.42), s * 0.24, s * 0.24);
      p.drawLine(P(0.6, 0.6), P(0.86, 0.86));
      break;
    case Glyph::Pin: {
      QPainterPath path;
      path.moveTo(P(0.5, 0.92));
      path.cubicTo(P(0.1, 0.5), P(0.2, 0.08), P(0.5, 0.08));
      path.cubicTo(P(0.8, 0.08), P(0.9, 0.5), P(0.5, 0.92));
      p.drawPath(path);
      p.setBrush(filled ? QBrush(Qt::white) : Qt::NoBrush);
      p.drawEllipse(P(0.5, 0.38), s * 0.1, s * 0.1);
      break;
    }
    case Glyph::User:
      p.drawEllipse(P(0.5, 0.34), s * 0.18, s * 0.18);
      p.drawChord(R(0.16, 0.56, 0.68, 0.6), 0, 180 * 16);
      break;
    case Glyph::Mail:
      p.drawRect(R(0.1, 0.22, 0.8, 0.56));
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(filled ? Qt::white : c, w));
      p.drawLine(P(0.1, 0.22), P(0.5, 0.54));
      p.drawLine(P(0.5, 0.54), P(0.9, 0.22));
      break;
    case Glyph::Phone:
      p.drawRoundedRect(R(0.3, 0.08, 0.4, 0.84), s * 0.08, s * 0.08);
      p.setBrush(filled ? QBrush(Qt::white) : QBrush(c));
      p.drawEllipse(P(0.5, 0.8), s * 0.04, s * 0.04);
      break;
    case Glyph::Lock:
    case Glyph::LoginCode:
      p.setBrush(Qt::NoBrush);
      // The shackle: an upper half arc with two short legs down to the body.
      p.drawArc(R(0.3, 0.12, 0.4, 0.46), 0, 180 * 16);
      p.drawLine(P(0.3, 0.35), P(0.3, 0.46));
      p.drawLine(P(0.7, 0.35), P(0.7, 0.46));
      p.setBrush(filled ? QBrush(c) : Qt::NoBrush);
      p.drawRoundedRect(R(0.2, 0.46, 0.6, 0.44), s * 0.06, s * 0.06);
      // LoginCode is the lock with a bold "#" on its body, 0.3 s high.
      if (g == Glyph::LoginCode) p.text(R(0.2, 0.46, 0.6, 0.44), "#", c, int(s * 0.3), true);
      break;
    case Glyph::Key:
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(P(0.3, 0.5), s * 0.17, s * 0.17);
      // Ring, shaft and two teeth of unequal length.
      p.drawLine(P(0.47, 0.5), P(0.9, 0.5));
      p.drawLine(P(0.76, 0.5), P(0.76, 0.66));
      p.drawLine(P(0.88, 0.5), P(0.88, 0.62));
      break;
    case Glyph::Globe:
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(P(0.5, 0.5), s * 0.38, s * 0.38);
      // The narrower inner ellipse gives a meridian.
      p.drawEllipse(P(0.5, 0.5), s * 0.16, s * 0.38);
      p.drawLine(P(0.12, 0.5), P(0.88, 0.5));
      break;
    case Glyph::Log:
    case Glyph::File:
      p.drawRect(R(0.2, 0.1, 0.6, 0.8));
      // Text lines in white on a filled sheet, c otherwise.
      p.setPen(pen(filled ? Qt::white : c, w));
      for (int i = 0; i < 3; ++i) p.drawLine(P(0.32, 0.3 + i * 0.18), P(0.68, 0.3 + i * 0.18));
      break;
    case Glyph::Power:
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(c, w * 1.3));
      // The arc starts at 120° and spans 300°, which leaves the top open for the stroke.
      p.drawArc(R(0.18, 0.2, 0.64, 0.64), 120 * 16, 300 * 16);
      p.drawLine(P(0.5, 0.1), P(0.5, 0.48));
      break;
    case Glyph::Update:
      p.setBrush(Qt::NoBrush);
      p.setPen(pen(c, w * 1.3));
      p.drawLine(P(0.5, 0.8), P(0.5, 0.2));
      p.drawLine(P(0.5, 0.2), P(0.28, 0.42));
      p.drawLine(P(0.5, 0.2), P(0.72, 0.42));
      p.drawLine(P(0.2, 0.88), P(0.8, 0.88));
      break;
    case Glyph::Language:
      // Two characters in overlapping squares, one at the top left and one at the bottom right,
      // each 0.45 s high.
      p.text(R(0.0, 0.0, 0.6, 0.6), QString::fromUtf8("\xe6\x96\x87"), c, int(s * 0.45), true);
      p.text(R(0.4, 0.4, 0.6, 0.6), "A", c, int(s * 0.45), true);
      break;
    case Glyph::New:
      // A pill with corner radius 0.2 s and the word at 0.28 s.
      p.drawRoundedRect(R(0.04, 0.24, 0.92, 0.52), s * 0.2, s * 0.2);
      p.text(R(0.04, 0.24, 0.92, 0.52), "NEW", filled ? Qt::white : c, int(s * 0.28), true);
      break;
    case Glyph::Usb:
      p.setBrush(Qt::NoBrush);
      // A trunk with two branches, ending in a dot at the foot, a square on the right and a dot on
      // the left.
      p.drawLine(P(0.5, 0.1), P(0.5, 0.86));
      p.drawLine(P(0.5, 0.6), P(0.26, 0.42));
      p.drawLine(P(0.5, 0.5), P(0.74, 0.34));
      p.setBrush(c);
      p.drawEllipse(P(0.5, 0.86), s * 0.07, s * 0.07);
      p.drawRect(R(0.68, 0.26, 0.12, 0.1));
      p.drawEllipse(P(0.26, 0.42), s * 0.06, s * 0.06);
      break;
  }
}

// One glyph on a transparent s × s canvas.
QImage glyphImage(Glyph g, int s, const QColor& c, bool filled) {
  QImage img = canvas(s, s);
  Painter p(&img);
  drawGlyph(p, g, s, c, filled);
  return img;
}

// ---- pictures -------------------------------------------------------------------------------

// A VCI seen from the front: body, label plate with the model name, status LEDs and the
// vehicle connector at the bottom. Each model gets its own body colour. The plate says
// `subtitle` ("VCI" when empty) below the model name, and a VCI that is not connected
// says "no VCI" below it; with `programWords` neither is drawn: the program draws its
// own words there, in its language (deviceTypeImages).
QImage vciPicture(const QString& model, int variant, bool connected = true,
                  const QString& subtitle = QString(), bool programWords = false) {
  // Eight body colours; a picture's variant picks one as variant % 8.
  static const QColor bodies[] = {QColor("#3A3F47"), QColor("#1F4E79"), QColor("#5B2C6F"),
                                  QColor("#7A4A12"), QColor("#1E6B52"), QColor("#6E1B1B"),
                                  QColor("#44505C"), QColor("#2D2D2D")};
  // Always 200 × 247: the body and the plug take the top, and the strip from 222 down holds the
  // green dot or "no VCI".
  QImage img = canvas(200, 247);
  Painter p(&img);
  // A VCI that is not connected is pale grey with a dashed outline, a pale plug and grey LEDs.
  const QColor body = connected ? bodies[variant % 8] : QColor("#C8C8C8");
  p.setPen(connected ? Qt::NoPen : QPen(kLight, 2, Qt::DashLine));
  p.setBrush(body);
  // variant % 3 sets the inset on each side to 0, 10 or 20 px, so the body is 120, 100 or 80 px
  // wide, and the plate and its text budget shrink with it.
  const qreal narrow = (variant % 3) * 10;  // three body shapes
  p.drawRoundedRect(QRectF(40 + narrow, 20, 120 - 2 * narrow, 160), 18, 18);
  // connector
  QPolygonF plug(QVector<QPointF>{QPointF(62 + narrow / 2, 180), QPointF(138 - narrow / 2, 180),
                                  QPointF(128 - narrow / 2, 214), QPointF(72 + narrow / 2, 214)});
  p.setBrush(connected ? QColor("#111111") : QColor("#DDDDDD"));
  p.drawPolygon(plug);
  // LEDs
  const QColor leds[] = {kGreen, kBlue, kOrange};
  for (int i = 0; i < 3; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(connected ? leds[i] : QColor("#E0E0E0"));
    p.drawEllipse(QPointF(80 + i * 20, 40), 5, 5);
  }
  // label plate
  p.setBrush(QColor(255, 255, 255, connected ? 235 : 255));
  p.drawRoundedRect(QRectF(50 + narrow, 60, 100 - 2 * narrow, 64), 6, 6);
  // The model name shrinks one pixel at a time from 18 until it fits 4 px inside the plate (92 - 2
  // * narrow). If even 10 px is too wide, the loop ends at 9. With narrow 20, 52 px are available.
  int px = 18;
  while (px > 9) {
    QFont f(latinFamily());
    f.setPixelSize(px);
    f.setBold(true);
    if (QFontMetrics(f).horizontalAdvance(model) <= 92 - 2 * narrow) break;
    --px;
  }
  p.text(QRectF(50 + narrow, 64, 100 - 2 * narrow, 34), model, connected ? kDark : kGrey, px, true);
  // The subtitle line below the name is left out when the program adds its own words.
  if (!programWords)
    p.text(QRectF(50 + narrow, 96, 100 - 2 * narrow, 22), subtitle.isEmpty() ? "VCI" : subtitle,
           connected ? kGrey : kGrey, 11);
  if (!connected) {
    // The "no VCI" line appears only when the VCI is not connected and the program adds no words;
    // a connected picture gets a green dot instead.
    if (!programWords) p.text(QRectF(0, 222, 200, 24), "no VCI", kGrey, 14, true);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(100, 232), 6, 6);
  }
  return img;
}

// A white rounded badge with an accent outline, the text in a darker accent and an optional
// coloured tag below it; with empty text and tag, only the frame is drawn.
QImage brandBadge(const QString& text, const QString& tag, const QColor& tagColour, int w, int h,
                  const QColor& accent) {
  QImage img = canvas(w, h);
  Painter p(&img);
  p.setPen(QPen(accent, 2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(2, 2, w - 4, h - 4), h * 0.16, h * 0.16);
  // The text size starts at 30% of the height and shrinks until the text fits within the width
  // less 14 px, stopping at 8; a 100 px badge starts at 30 px.
  int px = int(h * 0.3);
  while (px > 8) {
    QFont f(latinFamily());
    f.setPixelSize(px);
    f.setBold(true);
    if (QFontMetrics(f).horizontalAdvance(text) <= w - 14) break;
    --px;
  }
  // Without a tag the text is centred on the full height; with one it sits in the top 58%,
  // starting 8% down.
  const qreal textTop = tag.isEmpty() ? 0 : h * 0.08;
  p.text(QRectF(4, textTop, w - 8, tag.isEmpty() ? h : h * 0.58), text, accent.darker(130), px,
         true);
  if (!tag.isEmpty()) {
    // The tag box spans the middle 56% of the width, from 64% to 90% of the height; its text is
    // 17% of the height.
    const QRectF tagRect(w * 0.22, h * 0.64, w * 0.56, h * 0.26);
    p.setPen(Qt::NoPen);
    p.setBrush(tagColour);
    p.drawRoundedRect(tagRect, h * 0.1, h * 0.1);
    p.text(tagRect, tag, Qt::white, int(h * 0.17), true);
  }
  return img;
}

// A pattern that looks like a QR code but encodes nothing: three finder squares and
// pseudo-random modules from a fixed seed, so the art is reproducible.
QVector<QRect> qrModules(quint32 seed, int n) {
  QVector<QRect> mods;
  QRandomGenerator rng(seed);
  // A 7 × 7 ring with a 3 × 3 core, in the shape of a QR finder pattern.
  auto finder = [&](int x, int y) {
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) {
        const bool ring = i == 0 || j == 0 || i == 6 || j == 6;
        const bool core = i >= 2 && i <= 4 && j >= 2 && j <= 4;
        if (ring || core) mods.push_back(QRect(x + i, y + j, 1, 1));
      }
  };
  finder(0, 0);
  // For n = 25 the top-right and bottom-left finders start at 18.
  finder(n - 7, 0);
  finder(0, n - 7);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Each 8 × 8 corner covers a finder and a one-module clear band beside it, so random modules
      // never touch a finder.
      const bool inFinder = (x < 8 && y < 8) || (x >= n - 8 && y < 8) || (x < 8 && y >= n - 8);
      // Every other cell is set with probability one half. The generator is drawn from only
      // outside the corners and in row order, so the same seed and n give the same pattern on
      // every run.
      if (!inFinder && rng.bounded(2)) mods.push_back(QRect(x, y, 1, 1));
    }
  return mods;
}

QImage qrPicture(quint32 seed, int size, const QString& caption, const QColor& accent) {
  const int n = 25;
  QImage img = canvas(size, size, Qt::white);
  Painter p(&img);
  // Antialiasing is off, so adjacent modules meet without faint seams; it is switched back on for
  // the caption.
  p.setRenderHint(QPainter::Antialiasing, false);
  // The caption strip is a sixth of the size: 100 px gives 16 px.
  const int capH = caption.isEmpty() ? 0 : size / 6;
  // Cells fill what is left after a 4 px margin and the caption: (100 - 8 - 16) / 25 = 3.04 px. ox
  // centres the 76 px grid at 12 px, and the modules start 4 px from the top.
  const qreal cell = qreal(size - 8 - capH) / n;
  const qreal ox = (size - cell * n) / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#202020"));
  for (const QRect& m : qrModules(seed, n))
    p.drawRect(QRectF(ox + m.x() * cell, 4 + m.y() * cell, cell, cell));
  if (!caption.isEmpty()) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(accent);
    p.drawRect(QRectF(0, size - capH, size, capH));
    p.text(QRectF(0, size - capH, size, capH), caption, Qt::white, int(capH * 0.62), true);
  }
  return img;
}

// The same pattern as SVG in a 27 × 27 viewBox; each module is shifted by one unit to leave a
// white margin.
QByteArray qrSvg(quint32 seed, const QString& mark, const QString& colour) {
  const int n = 25;
  // Every %1 in this text takes n + 2.
  QByteArray s = QStringLiteral(
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                     "viewBox=\"0 0 %1 %1\" shape-rendering=\"crispEdges\">\n"
                     "<rect width=\"%1\" height=\"%1\" fill=\"#ffffff\"/>\n<g fill=\"#202020\">\n")
                     .arg(n + 2)
                     .toUtf8();
  for (const QRect& m : qrModules(seed, n))
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"1\" height=\"1\"/>\n")
             .arg(m.x() + 1)
             .arg(m.y() + 1)
             .toUtf8();
  s += "</g>\n";
  // A coloured rounded box carrying `mark` lies over the middle of the grid, from 9.5 to 17.5
  // across and 10.5 to 16.5 down; the text is centred at x 13.5.
  s += QStringLiteral(
           "<rect x=\"9.5\" y=\"10.5\" width=\"8\" height=\"6\" rx=\"1.5\" fill=\"%1\"/>\n"
           "<text x=\"13.5\" y=\"14.7\" font-family=\"DejaVu Sans\" font-size=\"3\" "
           "font-weight=\"bold\" fill=\"#ffffff\" text-anchor=\"middle\">%2</text>\n")
           .arg(colour, mark)
           .toUtf8();
  s += "</svg>\n";
  return s;
}

// ---- the busy animation: a minimal GIF89a writer ------------------------------------------

// Writes frames (all the same size) with one global palette. The LZW stream sends a clear
// code before the code table would grow past 9 bits, so every code is 9 bits wide: larger
// than real compression, but simple and well within size for a small spinner.
QByteArray gif(const QVector<QImage>& frames, const QVector<QColor>& palette, int delayCs) {
  // The logical screen takes the first frame's size, and every frame is written at full size at
  // (0,0).
  const int w = frames[0].width(), h = frames[0].height();
  QByteArray out("GIF89a");
  auto u16 = [&out](int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
  };
  u16(w);
  u16(h);
  out.append(char(0xF7));  // global table, 8 bits colour resolution, 256 entries
  out.append(char(0));
  out.append(char(0));
  // The global table always has 256 entries; entries past the palette's end are written black.
  for (int i = 0; i < 256; ++i) {
    const QColor c = i < palette.size() ? palette[i] : QColor(Qt::black);
    out.append(char(c.red()));
    out.append(char(c.green()));
    out.append(char(c.blue()));
  }
  // loop forever
  out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (const QImage& frame : frames) {
    out.append("\x21\xF9\x04\x04", 4);  // graphic control: dispose "do not dispose"
    // The frame delay, in hundredths of a second.
    u16(delayCs);
    out.append(char(0));
    out.append(char(0));
    // An image descriptor at (0,0) with the full size and no local colour table.
    out.append(char(0x2C));
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    out.append(char(0));
    out.append(char(8));  // minimum code size
    QByteArray data;
    quint32 bitBuf = 0;
    int bitCount = 0;
    // Packs a 9-bit code least significant bit first, as GIF LZW requires, and flushes each byte
    // as it fills; at most 16 bits are ever pending.
    auto put = [&](int code) {
      bitBuf |= quint32(code) << bitCount;
      bitCount += 9;
      while (bitCount >= 8) {
        data.append(char(bitBuf & 0xFF));
        bitBuf >>= 8;
        bitCount -= 8;
      }
    };
    // The number of codes sent since the last clear code (256).
    int sinceClear = 0;
    put(256);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QColor px = frame.pixelColor(x, y);
        int best = 0, bestD = INT_MAX;
        // Each pixel maps to the nearest palette entry by summed absolute RGB difference; on a tie
        // the lower index wins.
        for (int i = 0; i < palette.size(); ++i) {
          const int d = qAbs(px.red() - palette[i].red()) + qAbs(px.green() - palette[i].green()) +
                        qAbs(px.blue() - palette[i].blue());
          if (d < bestD) bestD = d, best = i;
        }
        // After a clear, each later code makes the decoder add a table entry from 258 on. 250
        // codes add 249 entries and reach 507, still below 512, where codes would widen to 10
        // bits. Each pixel goes out as its own literal code.
        if (sinceClear == 250) {
          put(256);
          sinceClear = 0;
        }
        put(best);
        ++sinceClear;
      }
    // The end-of-information code.
    put(257);
    // The last partial byte, padded with zero bits.
    if (bitCount > 0) data.append(char(bitBuf & 0xFF));
    // The data is split into sub-blocks of at most 255 bytes, each led by its length; a
    // zero-length block ends the frame.
    for (int i = 0; i < data.size(); i += 255) {
      const QByteArray block = data.mid(i, 255);
      out.append(char(block.size()));
      out.append(block);
    }
    out.append(char(0));
  }
  // The trailer byte ends the file.
  out.append(char(0x3B));
  return out;
}

QByteArray spinnerGif(int size, const QColor& bg, const QColor& fg) {
  QVector<QColor> palette;
  // 32 shades run from bg (index 0) to fg (index 31). Antialiased edges also fall on the bg–fg
  // line, so they map to nearby shades.
  for (int i = 0; i < 32; ++i) {
    const qreal t = i / 31.0;
    palette.push_back(QColor::fromRgbF(bg.redF() + (fg.redF() - bg.redF()) * t,
                                       bg.greenF() + (fg.greenF() - bg.greenF()) * t,
                                       bg.blueF() + (fg.blueF() - bg.blueF()) * t));
  }
  QVector<QImage> frames;
  // Eight dots and eight frames: each frame moves the brightest dot on by one position.
  const int dots = 8;
  for (int f = 0; f < dots; ++f) {
    QImage img = canvas(size, size, bg);
    Painter p(&img);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < dots; ++i) {
      // The dot at position f has age 0, and the dots behind it grow older. t runs from 1 at age 0
      // (palette 31) down to 0.125 at age 7 (palette int(3.875) = 3).
      const int age = (f - i + dots) % dots;
      const qreal t = 1.0 - age / qreal(dots);
      // The angle starts at -π/2, so dot 0 is at the top, and with y pointing down the order runs
      // clockwise.
      const qreal a = 2 * M_PI * i / dots - M_PI / 2;
      QColor c = palette[int(t * 31)];
      p.setBrush(c);
      // Dots sit on a circle of radius 0.34 size, each 0.08 size in radius: 96 px gives 32.64 and
      // 7.68 px.
      p.drawEllipse(QPointF(size / 2.0 + size * 0.34 * qCos(a), size / 2.0 + size * 0.34 * qSin(a)),
                    size * 0.08, size * 0.08);
    }
    frames.push_back(img);
  }
  // 10 hundredths gives 0.1 s per frame, 0.8 s per turn.
  return gif(frames, palette, 10);
}

// Wraps an SVG body in a root element that gives every shape a 1.8-wide dark round stroke and no
// fill; an element can override these. The default size is 24 × 24, and the viewBox matches it.
QByteArray svgIcon(const QString& body, int w = 24, int h = 24) {
  return QStringLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 "
             "%1 %2\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1.8\" "
             "stroke-linecap=\"round\" stroke-linejoin=\"round\">\n%3\n</svg>\n")
      .arg(w)
      .arg(h)
      .arg(body)
      .toUtf8();
}

// A 733 × 78 banner in one of three tones chosen by (n - 1) % 3, so n = 1, 2, 3 each get their
// own. Two translucent white circles are drawn on it, with a centred label in Chinese or English
// that carries n.
QImage adBanner(int n, bool chinese) {
  static const QColor tones[] = {QColor("#02A7F0"), QColor("#E50012"), QColor("#34C759")};
  QImage img = canvas(733, 78, tones[(n - 1) % 3]);
  Painter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawEllipse(QPointF(640, 20), 90, 90);
  p.drawEllipse(QPointF(60, 90), 70, 70);
  const QString text = chinese ? QString::fromUtf8(
                                     "\xe5\xb9\xbf\xe5\x91\x8a %1 \xc2\xb7 "
                                     "\xe4\xb8\xad\xe6\x96\x87")
                                     .arg(n)
                               : QStringLiteral("Advertisement %1 \u00b7 English").arg(n);
  p.text(QRectF(0, 0, 733, 78), text, Qt::white, 26, true);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  // Set before QGuiApplication is made, so no display is needed; the application object itself is
  // needed for fonts and font metrics.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvain-artgen <app/ui/resources folder>\n");
    return 2;
  }
  gRoot = QString::fromLocal8Bit(argv[1]);

  // Navigation pairs: "1" = normal (outlined grey), without suffix = checked (filled colour).
  const struct {
    const char* name;
    Glyph glyph;
    QColor checked;
  } nav[] = {{"Device", Glyph::Device, kRed},     {"Drivers", Glyph::Drivers, kRed},
             {"Remote", Glyph::Remote, kRed},     {"Korvain", Glyph::Apps, kOrange},
             {"Settings", Glyph::Settings, kRed}, {"RepairData", Glyph::Repair, kRed}};
  // Each entry gives two 24 px files.
  for (const auto& n : nav) {
    save(glyphImage(n.glyph, 24, kGrey, false),
         QStringLiteral("image/Btn_%1%2.png").arg(n.name, "1"));
    save(glyphImage(n.glyph, 24, n.checked, true), QStringLiteral("image/Btn_%1.png").arg(n.name));
  }
  // Tool buttons of the device page: "1" = enabled (red on black), without = disabled grey.
  const struct {
    const char* name;
    Glyph glyph;
  } tools[] = {{"Reboot", Glyph::Reboot},
               {"Test_VCI", Glyph::Test},
               {"UpFirmware", Glyph::Firmware},
               {"More_VCI", Glyph::More},
               {"Router", Glyph::Router}};
  // Each tool gives a 32 px pair.
  for (const auto& t : tools) {
    save(glyphImage(t.glyph, 32, kRed, true),
         QStringLiteral("image/Device/Btn_%1%2.png").arg(t.name, "1"));
    save(glyphImage(t.glyph, 32, QColor("#D0D0D0"), false),
         QStringLiteral("image/Device/Btn_%1.png").arg(t.name));
  }
  {  // firmware badge, update badge
    QImage b = canvas(20, 20);
    Painter p(&b);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(1, 1, 18, 18));
    p.setPen(pen(Qt::white, 2));
    p.drawLine(QPointF(10, 15), QPointF(10, 5));
    p.drawLine(QPointF(10, 5), QPointF(6, 9));
    p.drawLine(QPointF(10, 5), QPointF(14, 9));
    // end() closes the painter before the image is saved, so all drawing on it is finished; the
    // same holds before each save below.
    p.end();
    save(b, "image/Device/Btn_UpFirmware2.png");
    QImage t = canvas(21, 21);
    Painter q(&t);
    q.setPen(Qt::NoPen);
    q.setBrush(kRed);
    q.drawEllipse(QRectF(0.5, 0.5, 20, 20));
    q.text(QRectF(0, 0, 21, 21), "!", Qt::white, 15, true);
    q.end();
    save(t, "image/Device/UpdateTip.png");
  }
  // The subtitle "sample" replaces "VCI" on these plates.
  save(vciPicture("VCI", 0, true, "sample"), "image/Device/USB1.png");
  save(vciPicture("USB", 1, true, "sample"), "image/Device/USB.png");
  save(vciPicture("USB 2", 2, true, "sample"), "image/Device/USB2.png");
  save(vciPicture("W9HUP2 mini", 4), "image/Device/w9hup2-mini.png");
  save(vciPicture("W9TUK", 5), "image/Device/w9tuk.png");
  save(glyphImage(Glyph::Wifi, 24, kBlue, false), "image/Device/WIFI.png");

  // Window pictures
  {
    // 147 × 45: a red rounded square with "K" and two lines of text to its right.
    QImage logo = canvas(147, 45);
    Painter p(&logo);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(2, 6, 33, 33), 7, 7);
    p.text(QRectF(2, 6, 33, 33), "K", Qt::white, 24, true);
    p.text(QRectF(40, 2, 107, 24), "Korvain", kDark, 19, true, Qt::AlignLeft | Qt::AlignVCenter);
    p.text(QRectF(40, 25, 107, 18),
           QString::fromUtf8(
               "\xe8\xae\xbe\xe5\xa4\x87\xe7\xae\xa1\xe7\x90\x86\xe5\xb7\xa5\xe5\x85\xb7"),
           kRed, 13, false, Qt::AlignLeft | Qt::AlignVCenter);
    p.end();
    save(logo, "image/logo.png");
    QImage en = canvas(147, 45);
    Painter q(&en);
    q.setPen(Qt::NoPen);
    q.setBrush(kBlue);
    // A radius of 16 on a 33 px square makes this mark nearly round.
    q.drawRoundedRect(QRectF(2, 6, 33, 33), 16, 16);
    q.text(QRectF(2, 6, 33, 33), "K", Qt::white, 24, true);
    q.text(QRectF(40, 2, 107, 24), "Korvain", kDark, 19, true, Qt::AlignLeft | Qt::AlignVCenter);
    q.text(QRectF(40, 25, 107, 18), "Manager", kBlue, 13, false, Qt::AlignLeft | Qt::AlignVCenter);
    q.end();
    save(en, "image/LOGO_New.png");
  }
  {
    // 12 px window buttons: a dash and a cross.
    QImage m = canvas(12, 12);
    Painter p(&m);
    p.setPen(pen(kDark, 1.6));
    p.drawLine(QPointF(1, 6), QPointF(11, 6));
    p.end();
    save(m, "image/Btn_Min.png");
    QImage c = canvas(12, 12);
    Painter q(&c);
    q.setPen(pen(kDark, 1.6));
    q.drawLine(QPointF(1.5, 1.5), QPointF(10.5, 10.5));
    q.drawLine(QPointF(10.5, 1.5), QPointF(1.5, 10.5));
    q.end();
    save(c, "image/Btn_Close.png");
  }
  {
    QImage r = canvas(16, 16);
    Painter p(&r);
    p.setPen(pen(kGrey, 2));
    p.drawLine(QPointF(10, 2), QPointF(4, 8));
    p.drawLine(QPointF(4, 8), QPointF(10, 14));
    p.end();
    save(r, "image/Return.png");
  }
  save(glyphImage(Glyph::Chevron, 16, kLight, false), "image/arrows1.png");
  {
    QImage d = canvas(12, 8);
    Painter p(&d);
    p.setPen(pen(kGrey, 1.6));
    p.drawLine(QPointF(1.5, 1.5), QPointF(6, 6));
    p.drawLine(QPointF(6, 6), QPointF(10.5, 1.5));
    p.end();
    save(d, "image/arrows2.png");
  }
  {
    QImage s = canvas(20, 20);
    Painter p(&s);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(1, 1, 18, 18));
    p.setPen(pen(Qt::white, 2));
    p.drawLine(QPointF(5.5, 10), QPointF(8.5, 13.5));
    p.drawLine(QPointF(8.5, 13.5), QPointF(14.5, 6.5));
    p.end();
    save(s, "image/Select.png");
  }
  {
    QImage on = canvas(12, 12);
    Painter p(&on);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(1, 1, 10, 10));
    p.end();
    save(on, "image/AD_Disp.png");
    QImage off = canvas(12, 12);
    Painter q(&off);
    q.setPen(QPen(kLight, 1.5));
    q.setBrush(Qt::white);
    q.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    q.end();
    save(off, "image/AD_NoDisp.png");
  }
  // The GIF bytes come from the writer above, so saveText stores them.
  saveText("image/loading.gif", spinnerGif(96, QColor(246, 246, 246), kRed));

  // VCI models (the names the device-type tables use), each its own colour and shape.
  const QStringList models = {"W9738M",    "W9BARDU", "W9DASK", "W9DASK mini", "W9GOLMIR", "W9HUP2",
                              "W9KEV ZUD", "W9KOLT",  "W9NOLA", "W9PIMDoIP",   "W9T SMGW", "W9TUK",
                              "Lockwisp",  "Brisbel", "W9RAF",  "W9TE"};
  // Parallel to `models`: the loop takes the file name at the same index, so both lists must keep
  // the same length and order.
  const QStringList modelFiles = {
      "w9738m-korvain",   "w9bardu-korvain",  "w9dask-korvain",   "w9daskmin-korvain",
      "w9golmir-korvain", "w9hup2-korvain",   "w9kevzud-korvain", "w9kolt-korvain",
      "w9nola-korvain",   "w9pim-korvain",    "w9t_smgw",         "w9tuk",
      "vci_Lockwisp",     "vci_W9HUP_SEWNIX", "vci_W9RAF",        "vci_W9TE"};
  for (int i = 0; i < models.size(); ++i)
    save(vciPicture(models[i], i), "image/" + modelFiles[i] + ".png");
  // The device page's pictures of a connected VCI and of none (a VCI of no model in
  // particular): the program writes "connected", "not connected" and "no VCI" on them.
  save(vciPicture("W9738K", 3, true, QString(), true), "image/PNG_9738K_Conn.png");
  save(vciPicture("VCI", 3, false, QString(), true), "image/PNG_9738K_DisConn.png");
  save(vciPicture("W9LOYV", 6, true, QString(), true), "image/PNG_LOYV_Conn.png");
  // The model table's own picture names (folder "images"): the same art, one per code.
  const QStringList tableCodes = {
      "W9738M",   "W9738K",      "W9LOYV",      "W9DASK",     "W9RAF",     "W9TE",        "W9HUP2",
      "W9GOLMIR", "W9HUP_PIM",   "W9HUP_DASK",  "W9HUP_KOLT", "W9HUP_TUK", "W9KEVZUD",    "W9BARDU",
      "W9NOLA",   "W9738K_SGMW", "W9738K_K510", "W9HUP_K520", "W9HUP_ROV", "W9HUP_SEWNIX"};
  for (int i = 0; i < tableCodes.size(); ++i) {
    // Underscores become spaces on the plate only; the file name keeps the code. Variants start at
    // 3.
    QString label = tableCodes[i];
    label.replace('_', ' ');
    save(vciPicture(label, i + 3), "images/vci_" + tableCodes[i] + ".png");
  }
  // The fallback picture is a VCI that is not connected, with its own subtitle.
  save(vciPicture("VCI", 7, false, "unknown model"), "images/vci_default.png");

  // Pictures no code names, kept so the groups are complete.
  save(adBanner(0 + 1, true), "image/Advertisement.png");
  save(qrPicture(11, 100, QString::fromUtf8("\xe6\x89\xab\xe7\xa0\x81"), kRed),
       "image/QR_code.png");
  save(qrPicture(12, 100, "SCAN", kBlue), "image/QR_code_en.png");
  // Empty text and tag leave only the white frame with its light outline.
  save(brandBadge("", "", kGrey, 132, 40, kLight), "image/background_button.png");
  {
    QImage on = canvas(56, 30), off = canvas(56, 30);
    // k = 0 draws the red "on" switch with the knob at the right (x 41), and k = 1 the grey "off"
    // switch with the knob at the left (x 15). Each pass has its own painter, ended when the pass
    // ends.
    for (int k = 0; k < 2; ++k) {
      QImage& img = k ? off : on;
      Painter p(&img);
      p.setPen(Qt::NoPen);
      p.setBrush(k ? QColor(Qt::lightGray) : QColor("#E50113"));
      p.drawRoundedRect(QRectF(0, 1, 56, 28), 14, 14);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(k ? 15 : 41, 15), 13, 13);
    }
    save(on, "image/on-off1.png");
    save(off, "image/on-off2.png");
    save(on, "image/Setting/on-off3.png");
    save(off, "image/Setting/on-off4.png");
  }
  {  // program icon
    QImage icon = canvas(64, 64);
    Painter p(&icon);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    p.text(QRectF(2, 2, 60, 60), "K", Qt::white, 44, true);
    p.end();
    save(icon, "image/Icon/Korvain.png");
    // A 32 px smooth downscale, saved as .ico; the suffix chooses the format.
    save(icon.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "Korvain.ico");
  }
  // Remote pages
  save(glyphImage(Glyph::Copy, 20, kBlue, false), "image/Remote/copy.png");
  save(glyphImage(Glyph::Eye, 20, kGrey, false), "image/Remote/show.png");
  save(glyphImage(Glyph::EyeOff, 20, kLight, false), "image/Remote/EyeInvisible.png");
  save(glyphImage(Glyph::Chevron, 20, kGrey, false), "image/Remote/arrows3.png");
  save(glyphImage(Glyph::Search, 20, kGrey, false), "image/Remote/search.png");
  save(glyphImage(Glyph::Pin, 16, kRed, true), "image/Remote/location.png");
  // Settings and account pages
  {
    QImage avatar = canvas(80, 80);
    Painter p(&avatar);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#D7D7D7"));
    p.drawEllipse(QRectF(0, 0, 80, 80));
    // The glyph is drawn straight onto the disc at its full 80 px.
    drawGlyph(p, Glyph::User, 80, Qt::white, true);
    p.end();
    save(avatar, "image/Setting/user1.png");
    QImage active = canvas(80, 80);
    Painter q(&active);
    q.setPen(Qt::NoPen);
    q.setBrush(kBlue);
    q.drawEllipse(QRectF(0, 0, 80, 80));
    drawGlyph(q, Glyph::User, 80, Qt::white, true);
    q.end();
    save(active, "image/Setting/user2.png");
  }
  {
    QImage m = canvas(25, 19);
    Painter p(&m);
    // At 25 px the mail glyph spans y 5.5 to 19.5; shifting it up by 3 fits it into the 19 px
    // canvas as 2.5 to 16.5.
    p.translate(0, -3);
    drawGlyph(p, Glyph::Mail, 25, kLight, false);
    p.end();
    save(m, "image/Setting/mail.png");
  }
  save(glyphImage(Glyph::Phone, 22, kLight, false), "image/Setting/phone.png");
  save(glyphImage(Glyph::Lock, 22, kLight, false), "image/Setting/password.png");
  save(glyphImage(Glyph::Key, 22, kLight, false), "image/Setting/secretKey.png");
  {
    QImage checked = canvas(22, 22), unchecked = canvas(22, 22);
    Painter p(&checked);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(1, 1, 20, 20), 4, 4);
    p.setPen(pen(Qt::white, 2.2));
    p.drawLine(QPointF(5.5, 11), QPointF(9.5, 15));
    p.drawLine(QPointF(9.5, 15), QPointF(16.5, 7));
    p.end();
    save(checked, "image/Setting/check.png");
    Painter q(&unchecked);
    q.setPen(QPen(kLight, 1.5));
    q.setBrush(Qt::white);
    q.drawRoundedRect(QRectF(1.5, 1.5, 19, 19), 4, 4);
    q.end();
    save(unchecked, "image/Setting/cancel.png");
  }
  save(glyphImage(Glyph::Enet, 24, kDark, false), "image/Setting/ENET.png");
  save(glyphImage(Glyph::Log, 24, kDark, false), "image/Setting/Log.png");
  save(glyphImage(Glyph::Phone, 24, kRed, false), "image/Setting/Vq_Phone.png");
  save(glyphImage(Glyph::Language, 24, kDark, false), "image/Setting/language.png");
  save(glyphImage(Glyph::LoginCode, 24, kDark, false), "image/Setting/loginCode.png");
  save(glyphImage(Glyph::NetCard, 24, kBlue, false), "image/Setting/netcard.png");
  save(glyphImage(Glyph::New, 24, kRed, true), "image/Setting/new.png");
  save(glyphImage(Glyph::Power, 24, kDark, false), "image/Setting/power_SW.png");
  save(glyphImage(Glyph::Update, 24, kDark, false), "image/Setting/update.png");
  save(glyphImage(Glyph::User, 24, kDark, false), "image/Setting/user.png");

  // Diagnosis-application tiles: text badges the size of the tile's picture, 130 x 90.
  const QStringList tiles = {"Audi", "BENZ", "BMW", "Ford", "Porsche", "VW"};
  // Parallel to `tiles`, with six entries each, read with the same index.
  const QColor tileColours[] = {QColor("#444444"), QColor("#1B1B1B"), QColor("#1C69D4"),
                                QColor("#1F3D7A"), QColor("#8A6D1E"), QColor("#1E4E8C")};
  for (int i = 0; i < tiles.size(); ++i)
    save(brandBadge(tiles[i], "", kGrey, 130, 90, tileColours[i]),
         "image/Korvain/" + tiles[i] + ".png");
  save(qrPicture(21, 100, QString::fromUtf8("\xe4\xb8\x8b\xe8\xbd\xbd APP"), kRed),
       "image/Korvain/Download.png");
  save(qrPicture(22, 100, "Get the app", kBlue), "image/Korvain/Download_En.png");
  {
    QImage nn = canvas(132, 128);
    Painter p(&nn);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#E9E9E9"));
    p.drawEllipse(QRectF(6, 4, 120, 120));
    // The 80 px glyph at (26, 18) has its centre at (66, 58), inside the disc centred at (66, 64);
    // a red slash crosses it.
    QImage w = glyphImage(Glyph::Wifi, 80, kLight, false);
    p.drawImage(26, 18, w);
    p.setPen(pen(kRed, 5));
    p.drawLine(QPointF(36, 100), QPointF(96, 30));
    p.end();
    save(nn, "image/Korvain/NotNet.png");
  }

  // Vehicle-driver rows: Chinese picture with a red "中文" tag and the brand's Chinese name
  // where it has one, English picture with a blue "EN" tag.
  const struct {
    // The file name of each row, and its Chinese name, or nullptr when it has none.
    const char* brand;
    const char* zh;
  } brands[] = {{"AshokLeyland", nullptr},
                {"BENZ", "\xe5\xa5\x94\xe9\xa9\xb0"},
                {"BMW", "\xe5\xae\x9d\xe9\xa9\xac"},
                {"FORCE", nullptr},
                {"Ford", "\xe7\xa6\x8f\xe7\x89\xb9"},
                {"GM", "\xe9\x80\x9a\xe7\x94\xa8"},
                {"Honda", "\xe6\x9c\xac\xe7\x94\xb0"},
                {"J0500", nullptr},
                {"J2534", nullptr},
                {"JLR", "\xe8\xb7\xaf\xe8\x99\x8e"},
                {"MITSUBISHI", "\xe4\xb8\x89\xe8\x8f\xb1"},
                {"Mahindra", nullptr},
                {"Mazda", "\xe9\xa9\xac\xe8\x87\xaa\xe8\xbe\xbe"},
                {"NISSAN", "\xe6\x97\xa5\xe4\xba\xa7"},
                {"PSA", nullptr},
                {"Porsche", "\xe4\xbf\x9d\xe6\x97\xb6\xe6\x8d\xb7"},
                {"RENAULT", "\xe9\x9b\xb7\xe8\xaf\xba"},
                {"SAIC", nullptr},
                {"SUBARU", "\xe6\x96\xaf\xe5\xb7\xb4\xe9\xb2\x81"},
                {"Suzuki", "\xe9\x93\x83\xe6\x9c\xa8"},
                {"TATA", nullptr},
                {"Toyota", "\xe4\xb8\xb0\xe7\x94\xb0"},
                {"VOLVO", "\xe6\xb2\x83\xe5\xb0\x94\xe6\xb2\x83"},
                {"VW", "\xe5\xa4\xa7\xe4\xbc\x97"}};
  for (const auto& b : brands) {
    // Without a Chinese name, the Chinese picture shows the Latin name.
    const QString zhName = b.zh ? QString::fromUtf8(b.zh) : QString::fromLatin1(b.brand);
    save(brandBadge(zhName, QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"), kRed, 100, 100, kRed),
         QStringLiteral("image/Drivers/%1.png").arg(b.brand));
    save(brandBadge(QString::fromLatin1(b.brand), "EN", kBlue, 100, 100, kBlue),
         QStringLiteral("image/Drivers/%1_en.png").arg(b.brand));
  }
  // An English picture with no Chinese partner.
  save(brandBadge("AUDI", "EN", kBlue, 100, 100, kBlue), "image/Drivers/AUDI_en.png");
  save(glyphImage(Glyph::File, 48, kGrey, false), "image/Drivers/File.png");
  {
    QImage sigh = canvas(31, 31);
    Painter p(&sigh);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#F5A623"));
    p.drawEllipse(QRectF(0.5, 0.5, 30, 30));
    p.text(QRectF(0, 0, 31, 31), "!", Qt::white, 22, true);
    p.end();
    save(sigh, "image/Drivers/sigh.png");
    // The same picture saved under two names.
    save(sigh, "image/Drivers/!.png");
  }
  // Advertising defaults and the carousel background.
  for (int n = 1; n <= 3; ++n) {
    // Three banners in each language.
    save(adBanner(n, true), QStringLiteral("image/AD_%1_cn.png").arg(n));
    save(adBanner(n, false), QStringLiteral("image/AD_%1_en.png").arg(n));
  }
  save(canvas(733, 78, QColor("#F0F0F0")), "Resources/CarouselImageBack.png");
  {
    QImage ne = canvas(120, 90, Qt::white);
    Painter p(&ne);
    // The glyph fills the left 90 px square of the 120 × 90 white canvas.
    drawGlyph(p, Glyph::Drivers, 90, kGreen, true);
    p.end();
    save(ne, "Images/NewEnergyInitial.png");
  }
  // SVG text goes through saveText like the GIF bytes.
  saveText("images/circle.svg", svgIcon("<circle cx=\"12\" cy=\"12\" r=\"9\"/>"));
  saveText("images/inset.filled.circle.svg",
           svgIcon("<circle cx=\"12\" cy=\"12\" r=\"9\"/><circle cx=\"12\" cy=\"12\" r=\"5\" "
                   "fill=\"#333333\" stroke=\"none\"/>"));

  // /img: SVG icons of the settings page, the driver page and the combo arrows.
  saveText("img/arrow_down.svg",
           svgIcon("<polyline points=\"1,1 6,6 11,1\" stroke=\"#999999\"/>", 12, 7));
  saveText("img/arrow_up.svg",
           svgIcon("<polyline points=\"1,6 6,1 11,6\" stroke=\"#999999\"/>", 12, 7));
  saveText("img/back.svg", svgIcon("<polyline points=\"15,4 7,12 15,20\"/>"));
  saveText("img/forward.svg", svgIcon("<polyline points=\"9,4 17,12 9,20\"/>"));
  saveText("img/contact.svg",
           svgIcon("<path d=\"M4 5h16v11H9l-5 4z\"/><line x1=\"8\" y1=\"9\" x2=\"16\" y2=\"9\"/>"
                   "<line x1=\"8\" y1=\"12\" x2=\"13\" y2=\"12\"/>"));
  saveText("img/enet.svg",
           svgIcon("<rect x=\"4\" y=\"4\" width=\"16\" height=\"11\" rx=\"1\"/><rect x=\"9\" "
                   "y=\"15\" width=\"6\" height=\"4\"/><line x1=\"7.5\" y1=\"4\" x2=\"7.5\" "
                   "y2=\"8\"/><line x1=\"10.5\" y1=\"4\" x2=\"10.5\" y2=\"8\"/><line x1=\"13.5\" "
                   "y1=\"4\" x2=\"13.5\" y2=\"8\"/><line x1=\"16.5\" y1=\"4\" x2=\"16.5\" "
                   "y2=\"8\"/>"));
  saveText("img/globe.svg",
           svgIcon("<circle cx=\"12\" cy=\"12\" r=\"9\"/><ellipse cx=\"12\" cy=\"12\" rx=\"4\" "
                   "ry=\"9\"/><line x1=\"3\" y1=\"12\" x2=\"21\" y2=\"12\"/>"));
  saveText("img/log.svg",
           svgIcon("<path d=\"M6 3h9l4 4v14H6z\"/><line x1=\"9\" y1=\"11\" x2=\"16\" y2=\"11\"/>"
                   "<line x1=\"9\" y1=\"15\" x2=\"16\" y2=\"15\"/>"));
  saveText("img/power.svg",
           svgIcon("<path d=\"M7 6.5a8 8 0 1 0 10 0\"/><line x1=\"12\" y1=\"3\" x2=\"12\" "
                   "y2=\"12\"/>"));
  saveText("img/update.svg",
           svgIcon("<path d=\"M20 12a8 8 0 1 1-2.3-5.7\"/><polyline points=\"20,4 20,9 "
                   "15,9\"/>"));
  saveText("img/user.svg",
           svgIcon("<circle cx=\"12\" cy=\"8\" r=\"4\"/><path d=\"M4 21c0-4.4 3.6-7 8-7s8 "
                   "2.6 8 7\"/>"));
  saveText("img/wifi.svg",
           svgIcon("<path d=\"M2.5 9a14 14 0 0 1 19 0\"/><path d=\"M6 12.5a9 9 0 0 1 12 0\"/>"
                   "<path d=\"M9.5 16a4 4 0 0 1 5 0\"/><circle cx=\"12\" cy=\"19\" r=\"1\" "
                   "fill=\"#333333\"/>"));
  // Seeds 31 to 33 give three different patterns.
  saveText("img/qr_website.svg", qrSvg(31, "WEB", "#E50113"));
  saveText("img/qr_wechat_public.svg", qrSvg(32, "WX", "#2EA964"));
  saveText("img/qr_ticktok.svg", qrSvg(33, "TT", "#333333"));
  // A smaller white-to-blue spinner.
  saveText("img/loading_data.gif", spinnerGif(48, Qt::white, kBlue));

  // Reports how many files this run wrote under the output folder.
  std::printf("%d files written under %s\n", gWritten, qPrintable(gRoot));
  return 0;
}
