// The program entry of the main program "Korvain": one instance per user,
// splash screen, the main window, the event loop, and a restart when the
// loop ends with 100.
//
// "-z" anywhere in the command line starts the window hidden (tray icon
// only).  "--screenshot FILE" (a development aid, used by the demo run)
// writes a picture of the window once it shows a VCI, or after 20 s, and
// ends the program.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDesktopWidget>
#include <QLabel>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/SingleInstance.h"
#include "app/ui/UiResources.h"
#include "app/window/Korvain.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "ui_KorvainClass.h"

namespace {

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  (void)!::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop with 0, so the window is torn down.
void QuitOnStopSignals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] { app.exit(0); });
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

// The raw command line as one text.
QString RawCommandLine(int argc, char** argv) {
  QString line;
  for (int i = 0; i < argc; ++i) line += QString::fromLocal8Bit(argv[i]) + QLatin1Char(' ');
  return line;
}

QString ScreenshotPath(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (QByteArray(argv[i]) == "--screenshot") return QString::fromLocal8Bit(argv[i + 1]);
  return QString();
}

void TakeScreenshotWhenReady(QWidget& window, const QString& path) {
  auto* timer = new QTimer(&window);
  auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
  QObject::connect(timer, &QTimer::timeout, &window, [&window, path, timer, started] {
    auto* id = window.findChild<QLabel*>(QStringLiteral("Lable_VCIID"));
    const bool vci = id && !id->text().isEmpty() && id->text() != QLatin1String("--");
    if (!vci && QDateTime::currentMSecsSinceEpoch() - *started < 20000) return;
    timer->stop();
    const bool saved = window.grab().save(path);
    qCInfo(korvain::app::lcWindow).noquote()
        << (saved ? "screenshot written to" : "screenshot failed:") << path
        << (vci ? "(VCI shown)" : "(no VCI within 20 s)");
    qApp->exit(saved && vci ? 0 : 1);
  });
  timer->start(500);
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

  // A restarted program waits for the old one to let go of the lock.
  const int waitMs = korvain::app::SingleInstance::RestartWaitMs();
  ::unsetenv(korvain::app::SingleInstance::kRestartEnv);

  auto app = std::make_unique<QApplication>(argc, argv);
  KorvainUi::initialize();
  app->setWindowIcon(QIcon(QStringLiteral(":/Korvain.ico")));
  auto splash = std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/image/LOGO_New.png")));
  splash->show();

  std::string unusable;
  auto instance = korvain::app::SingleInstance::Acquire(waitMs, &unusable);
  if (!instance && !unusable.empty()) {
    // Not a second start: the folder of the single-instance lock is not ours.
    qCCritical(korvain::app::lcInstance).noquote()
        << "cannot start:" << QString::fromStdString(unusable);
    return 1;
  }
  if (!instance) {
    korvain::app::SingleInstance::RequestShow();
    return -1;
  }

  const QSize desktop = app->primaryScreen() ? app->primaryScreen()->size() : QSize(900, 650);
  QPoint startPos((desktop.width() - 900) / 2, (desktop.height() - 650) / 2);
  auto window = std::make_unique<Korvain>(startPos, instance->showWindowByte());
  splash->hide();
  window->move(startPos);
  window->show();
  if (RawCommandLine(argc, argv).contains(QLatin1String("-z"))) window->hide();
  const QString screenshot = ScreenshotPath(argc, argv);
  if (!screenshot.isEmpty()) TakeScreenshotWhenReady(*window, screenshot);
  QuitOnStopSignals(*app);

  const int result = app->exec();
  if (result == korvain::app::kRestartExitCode) {
    app->closeAllWindows();
    korvain::app::SingleInstance::StartRestart();
  }
  window.reset();
  instance.reset();
  splash.reset();
  Korvain::endIfJobsLeftBehind(result);
  app.reset();
  return result;
}
