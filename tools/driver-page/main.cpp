// korvain-drivers: the driver page of the main program without its window.
//
//   korvain-drivers [--sn SN] [--screenshot FILE] list
//   korvain-drivers [--sn SN] [--screenshot FILE] install|enable|disable|uninstall ID
//   korvain-drivers [--sn SN] [--screenshot FILE] install-local ARCHIVE
//
// Builds the page (offscreen unless QT_QPA_PLATFORM says otherwise) with the
// current VCI's serial number SN (none: the page's list of installed
// packages), loads it as the page button does, then presses the row's
// button, the detail row's switch or uninstall button (answering its question
// with yes), or the local-install button with ARCHIVE as the chosen file.  It
// prints the page's toasts and rows.  SIGTERM and SIGINT end it as they end
// the main program: the page's job is cancelled (a download ended, an
// unpack's 7-Zip killed) and its folders removed before it ends.  The exit
// code says what became of the package, as its record reads when the tool
// ends:
//   0         the package is in the state asked for (installed and
//             recorded, switched, uninstalled; for "list", the list was
//             shown), also when it was so already ("ID: already switched
//             on") or a stop signal came too late to cancel it
//   1         it is not (the change failed, or the records cannot be read)
//   2         a bad command line
//   128 + N   signal N (SIGTERM, SIGINT) ended the run first: the job was
//             cancelled and the package is not in the state asked for
// The web API, its CA file and the root are the program's settings
// (CloudApiUrl, CloudCaFile, KORVAIN_ROOT).
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>

#include "app/core/AppSettings.h"
#include "app/core/AppShared.h"
#include "app/core/Constants.h"
#include "app/core/HeadlessHost.h"
#include "app/core/NetworkAccess.h"
#include "app/services/DriverView.h"
#include "app/ui/Catalogues.h"
#include "app/ui/UiResources.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"

namespace {

using korvain::app::DriverState;
using korvain::app::DriverView;
using korvain::app::VehicleDriver;

constexpr int kWaitMs = 10 * 60 * 1000;

int signalPipe[2] = {-1, -1};
int stopSignal = 0;  // the SIGTERM or SIGINT that came, once read

void OnStopSignal(int sig) {
  const int saved = errno;  // the interrupted code's
  const char byte = static_cast<char>(sig);
  (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// A stop signal that came; 0 while none did.
int StopSignal() {
  char byte = 0;
  if (stopSignal == 0 && signalPipe[0] >= 0 && ::read(signalPipe[0], &byte, 1) == 1)
    stopSignal = byte;
  return stopSignal;
}

// SIGTERM and SIGINT end the waits below, as they end the main program's
// event loop; what the page had under way is cancelled as the page and its
// runner go.
void StopOnSignals(QCoreApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app,
                   [notifier] { notifier->setEnabled(StopSignal() == 0); });
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

void Usage() {
  std::fprintf(stderr,
               "usage: korvain-drivers [--sn SN] [--screenshot FILE] list\n"
               "       korvain-drivers [--sn SN] [--screenshot FILE] "
               "install|enable|disable|uninstall ID\n"
               "       korvain-drivers [--sn SN] [--screenshot FILE] install-local ARCHIVE\n"
               "exit code: 0 the package is in the state asked for (also when a stop signal\n"
               "           came too late to cancel it), 1 it is not, 2 a bad command line,\n"
               "           128+N signal N ended the run first (the job cancelled)\n");
}

const char* StateName(DriverState state) {
  switch (state) {
    case DriverState::Install:
      return "Install";
    case DriverState::Installed:
      return "Installed";
    case DriverState::Update:
      return "Update";
    case DriverState::Disabled:
      return "Disabled";
  }
  return "?";
}

VehicleDriver DriverOf(const QListWidgetItem* item) {
  return item ? item->data(Qt::UserRole).value<VehicleDriver>() : VehicleDriver();
}

void PrintRow(const VehicleDriver& d) {
  std::printf("%-22s %-9s", qPrintable(d.id), StateName(d.state()));
  if (d.isInstalled()) std::printf("  installed %s", qPrintable(d.installState.installVersion));
  const QString latest = d.latest.value(QStringLiteral("versionNo")).toString();
  if (!latest.isEmpty()) std::printf("  latest %s", qPrintable(latest));
  std::printf("\n");
}

// Runs the event loop until the page has nothing under way, or a stop
// signal came.
bool Settle(DriverView& page) {
  QElapsedTimer waited;
  waited.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  } while (page.busy() && StopSignal() == 0 && waited.elapsed() < kWaitMs);
  return !page.busy() && StopSignal() == 0;
}

// Whether the package `d` is in the state `command` asks for.
bool Reached(const QString& command, const VehicleDriver& d) {
  const DriverState state = d.state();
  if (command == "install" || command == "install-local")
    return d.isInstalled() && state != DriverState::Update;
  if (command == "enable") return d.isInstalled() && state != DriverState::Disabled;
  if (command == "disable") return state == DriverState::Disabled;
  return !d.isInstalled();
}

// The end of a run that a stop signal ended: the page goes first (its jobs'
// stop), then the host's runner, which ends the download and the unpack
// under way and waits for them, their folders removed.  A job past its
// last step by then has done its change: when `acted` (the page's button
// was pressed for `driver`), the package's record as it reads now tells
// whether it reached the state asked for (0), or not (128 + the signal).
int EndOnSignal(std::unique_ptr<DriverView>& page, korvain::app::HeadlessHost& host,
                const QString& command = QString(), VehicleDriver driver = VehicleDriver()) {
  const int sig = StopSignal();
  const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
  std::fprintf(stderr, "korvain-drivers: %s came, the page's job ends\n", name);
  page.reset();
  host.runner().stop();
  if (!driver.id.isEmpty()) {
    QString unreadable;
    driver.installState = VehicleDriver::loadInstalled(&unreadable).value(driver.id).installState;
    if (unreadable.isEmpty() && Reached(command, driver)) {
      std::printf("%s: the change was done before %s came\n", qPrintable(driver.id), name);
      PrintRow(driver);
      return 0;
    }
  }
  std::fprintf(stderr, "korvain-drivers: ended by %s, the job cancelled\n", name);
  return 128 + sig;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StopOnSignals(app);
  KorvainUi::initialize();
  QString sn, screenshot, command, argument;
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if ((a == "--sn" || a == "--screenshot") && i + 1 < args.size()) {
      (a == "--sn" ? sn : screenshot) = args[++i];
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (command.isEmpty()) {
      command = a;
    } else if (argument.isEmpty()) {
      argument = a;
    } else {
      Usage();
      return 2;
    }
  }
  const QStringList withId = {"install", "enable", "disable", "uninstall", "install-local"};
  if (!(command == "list" && argument.isEmpty()) &&
      !(withId.contains(command) && !argument.isEmpty())) {
    Usage();
    return 2;
  }
  const bool chinese = korvain::app::AppSettings::instance().language() == korvain::app::LangZh;
  const KorvainUi::Catalogues catalogues(chinese);
  korvain::app::applyCaFileSetting();

  korvain::app::HeadlessHost host;
  korvain::app::AppShared bus;
  int failures = 0;
  QObject::connect(&bus, &korvain::app::AppShared::signal, &bus,
                   [&failures](korvain::app::SharedSignal id, const QVariant& data) {
                     if (id != korvain::app::ShowMessage) return;
                     ++failures;
                     std::printf("toast: %s\n", qPrintable(data.toString()));
                   });
  DriverView::Dialogs dialogs;
  dialogs.chooseZipFile = [&argument](QWidget*) { return argument; };
  dialogs.confirm = [](QWidget*, const QString&, const QString& text) {
    std::printf("question: %s yes\n", qPrintable(text));
    return 2;
  };
  auto owned = std::make_unique<DriverView>(host, bus, dialogs);
  DriverView& page = *owned;
  page.resize(900, 700);
  page.show();
  bus.refreshDevice(QVariantMap{{QStringLiteral("SN"), sn}});
  korvain::app::AppShared::sendSignal(&bus, korvain::app::ReloadDrivers, QString());
  if (!Settle(page)) return StopSignal() ? EndOnSignal(owned, host) : 1;
  QListWidget* list = page.listWidget();
  if (!page.recordsError().isEmpty()) {
    std::printf("installed packages cannot be read: %s\n", qPrintable(page.recordsError()));
    return 1;
  }
  if (!page.currentError().isEmpty())
    std::printf("version request failed: %s\n", qPrintable(page.currentError()));
  std::printf("%s list\n", page.isLocalMode() ? "installed" : "full");

  QString id = argument;
  VehicleDriver acted;  // the package whose button was pressed
  if (command == "install-local") {
    acted = VehicleDriver::findByFileName(argument);
    id = acted.id;
    page.installLocalDriver();
  } else if (command != "list") {
    QListWidgetItem* item = page.itemFor(id);
    if (!item) {
      std::printf("%s: no such row\n", qPrintable(id));
      return 1;
    }
    acted = DriverOf(item);
    if ((command == "enable" || command == "disable") && Reached(command, acted)) {
      // Already so: nothing to press, as for the latest version installed.
      std::printf("%s: already switched %s\n", qPrintable(id), command == "enable" ? "on" : "off");
    } else if (command == "install") {
      list->itemWidget(item)->findChild<QPushButton*>(QStringLiteral("status"))->click();
    } else {
      if (!DriverOf(item).expanded) page.onItemClicked(item);
      QListWidgetItem* detail = list->item(list->row(item) + 1);
      auto* button = detail ? list->itemWidget(detail)->findChild<QPushButton*>(
                                  command == "uninstall" ? "uninstall" : "switch")
                            : nullptr;
      if (!button) {
        std::printf("%s: nothing to %s\n", qPrintable(id), qPrintable(command));
        return 1;
      }
      button->click();
    }
  }
  if (!Settle(page)) return StopSignal() ? EndOnSignal(owned, host, command, acted) : 1;
  if (!page.recordsError().isEmpty()) {
    std::printf("installed packages cannot be read: %s\n", qPrintable(page.recordsError()));
    return 1;
  }

  for (int i = 0; i < list->count(); ++i) {
    const VehicleDriver d = DriverOf(list->item(i));
    if (!d.id.isEmpty() && (command == "list" || d.id == id)) PrintRow(d);
  }
  if (!screenshot.isEmpty() && !page.grab().save(screenshot)) {
    std::printf("cannot write %s\n", qPrintable(screenshot));
    return 1;
  }
  if (command == "list") return 0;
  return Reached(command, DriverOf(page.itemFor(id))) && failures == 0 ? 0 : 1;
}
