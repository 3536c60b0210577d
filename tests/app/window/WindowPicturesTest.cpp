// The main window with a VCI attached, in both languages: the description
// area of a private root holds a simulated VCI as the service writes it, and
// the window (with an environment that starts nothing) shows it on its
// status page.
#include "WindowGallery.h"

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <cstdio>
#include <cstring>

#include "app/core/AppSettings.h"
#include "app/core/Korvain.h"
#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace KorvainGallery {

namespace {

std::string SimulatedVci() {
  korvain::wire::VciDescription d;
  d.SN = "W9CC2412401A0001";
  d.testIP = "169.254.1.5";
  d.vciIP = "127.0.0.1";
  d.FirmwareVersion = "V2.0.1";
  d.softVer = "SYS V1.2.3";
  d.DllVersion = "APP V1.0.0.5";
  d.vbatt = 12480;
  d.portNumber = "W9CC";
  d.key = "000000";
  d.status = 1;
  d.connType = korvain::wire::kConnUsb;
  return korvain::wire::FormatDescription(d);
}

}  // namespace

int renderMainWindow(const QString& out) {
  using namespace korvain;
  // A root of the gallery's own, unless the caller chose one.
  if (qEnvironmentVariableIsEmpty("KORVAIN_ROOT")) {
    const QString root = QDir(out).absoluteFilePath(QStringLiteral("window-root"));
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    ::setenv("KORVAIN_ROOT", root.toLocal8Bit().constData(), 1);
  }
  auto description = platform::SharedArea::Create(wire::kDescriptionAreaName, wire::kAreaSize,
                                                  platform::SharedArea::Writers::OwnerOnly);
  if (!description) {
    std::fprintf(stderr, "cannot make the description area\n");
    return -1;
  }
  const std::string text = SimulatedVci();
  std::memcpy(description->data(), text.data(), text.size());

  int failures = 0;
  for (const bool chinese : {true, false}) {
    app::AppSettings::instance().setLanguage(chinese ? QStringLiteral("zh") : QStringLiteral("en"));
    Korvain::Environment quiet;
    quiet.isVciUsbPresent = [] { return true; };
    QPoint start(0, 0);
    uint8_t showByte = 0;
    Korvain window(start, &showByte, nullptr, quiet);
    window.show();
    auto* id = window.findChild<QLabel*>(QStringLiteral("Lable_VCIID"));
    QElapsedTimer t;
    t.start();
    while (!(id && id->text() == QLatin1String("W9CC2412401A0001")) && t.elapsed() < 8000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    const QString path = QDir(out).filePath(chinese ? QStringLiteral("window_zh_status.png")
                                                    : QStringLiteral("window_en_status.png"));
    if (!id || id->text() != QLatin1String("W9CC2412401A0001") || !window.grab().save(path)) {
      std::fprintf(stderr, "the main window did not show the VCI (%s)\n", qPrintable(path));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(path));
  }
  qApp->setStyleSheet(QString());
  return failures ? -1 : 0;
}

}  // namespace KorvainGallery
