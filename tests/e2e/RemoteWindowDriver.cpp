// korvain-window-driver: the main window as a process of its own, for the
// end-to-end tests that need two PCs' windows at once.  One `Korvain` window
// (offscreen; in the language the user keeps, English when the user keeps
// none) with the program's own environment: it starts Echoport, writes the
// service's mailbox and posts session records itself.  It ends with the
// window's exit code (100: the program would start again).
//
//   korvain-window-driver COMMAND_FILE
//
// The test appends commands to COMMAND_FILE, one a line:
//   click NAME        clicks the button NAME (also a hidden one)
//   press NAME        presses and releases the left mouse button on the
//                     widget NAME (a label too), as a click of the mouse
//   type NAME TEXT    sets the text of the line edit NAME (TEXT may be empty)
//   accept NAME       accepts the dialog NAME (a modal one waits for this)
//   language INDEX    chooses the settings page's language (0 Chinese, 1 English)
//   switch NAME 0|1   sets the settings page's switch NAME (syslog, autostart)
//   tile N            clicks the diagnosis host's brand tile N (1 to 8)
//   confirm           clicks the first button of the question shown (modal)
//   quit              ends the program (the window is torn down)
// and reads what the driver prints, one line each:
//   ready                     the window is made
//   language zh|en            the language the window applied at its start
//   pressed NAME              the press on NAME was handled (what it started
//                             has started)
//   page N                    the page stack shows page N
//   toast TEXT                a toast shows TEXT
//   text NAME=VALUE           a watched widget's text changed
//   enabled NAME 0|1          a watched button was disabled or enabled
//   visible NAME 0|1          a watched panel was hidden or shown
//   echoport ARG, mailbox-write N, record EVENT SN
//                             the remote side's outside calls, in their order
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <iostream>
#include <map>
#include <mutex>

#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/remote/DiagnosisHost.h"
#include "app/remote/RemotePage.h"
#include "app/services/SettingsView.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/QDiagCarModel.h"
#include "app/ui/Switch.h"
#include "app/ui/TMessageBox.h"
#include "app/ui/UiResources.h"
#include "app/window/Korvain.h"
#include "platform/OwnEnvironment.h"

namespace {

std::mutex printLock;

void Print(const QString& line) {
  std::lock_guard<std::mutex> guard(printLock);
  std::cout << line.toStdString() << std::endl;
}

// Passes the remote side's outside calls on, printing each first.
void WatchOutsideCalls(korvain::app::SessionControl& sessions) {
  auto& a = sessions.actions();
  a.runEchoport = [next = a.runEchoport](const std::string& argument) {
    Print(QStringLiteral("echoport %1").arg(QString::fromStdString(argument)));
    return next(argument);
  };
  a.writeMailbox = [next = a.writeMailbox](uint8_t command) {
    Print(QStringLiteral("mailbox-write %1").arg(command));
    next(command);
  };
  a.postRecord = [next = a.postRecord](korvain::wire::RecordEvent event, const std::string& sn) {
    Print(
        QStringLiteral("record %1 %2")
            .arg(QLatin1String(korvain::wire::RecordEventName(event)), QString::fromStdString(sn)));
    next(event, sn);
  };
}

class Driver : public QObject {
 public:
  Driver(Korvain& window, QString commandFile) : w_(window), commandFile_(std::move(commandFile)) {
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(50);
  }

 private:
  void tick() {
    watch();
    QFile file(commandFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The last piece is a line still being written, or empty.  Each line
    // runs from the event loop, in order, after this tick: a click that
    // opens a modal dialog runs the lines after it (and the next ticks)
    // inside the dialog's own loop.
    for (; done_ + 1 < lines.size(); ++done_) {
      const QString line = QString::fromUtf8(lines[done_]);
      QMetaObject::invokeMethod(
          this, [this, line] { run(line); }, Qt::QueuedConnection);
    }
  }

  void run(const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString name = line.section(QLatin1Char(' '), 1, 1);
    if (verb == QLatin1String("click")) {
      auto* button = w_.findChild<QAbstractButton*>(name);
      Print(button ? QStringLiteral("clicked %1").arg(name)
                   : QStringLiteral("missing %1").arg(name));
      if (button) button->click();
    } else if (verb == QLatin1String("press")) {
      auto* widget = w_.findChild<QWidget*>(name);
      if (!widget) {
        Print(QStringLiteral("missing %1").arg(name));
        return;
      }
      const QPointF at(widget->width() / 2, widget->height() / 2);
      QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(widget, &press);
      QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QCoreApplication::sendEvent(widget, &release);
      Print(QStringLiteral("pressed %1").arg(name));
    } else if (verb == QLatin1String("type")) {
      auto* edit = w_.findChild<QLineEdit*>(name);
      Print(edit ? QStringLiteral("typed %1").arg(name) : QStringLiteral("missing %1").arg(name));
      if (edit) edit->setText(line.section(QLatin1Char(' '), 2));
    } else if (verb == QLatin1String("accept")) {
      auto* dialog = w_.findChild<QDialog*>(name);
      Print(dialog ? QStringLiteral("accepted %1").arg(name)
                   : QStringLiteral("missing %1").arg(name));
      if (dialog) dialog->accept();
    } else if (verb == QLatin1String("language")) {
      Print(QStringLiteral("chose language %1").arg(name));
      w_.settingsView().languageControl()->setCurrentIndex(name.toInt());
    } else if (verb == QLatin1String("switch")) {
      auto& page = w_.settingsView();
      Switch* control = name == QLatin1String("syslog")      ? page.systemLogControl()
                        : name == QLatin1String("autostart") ? page.autoStartControl()
                                                             : nullptr;
      Print(control ? QStringLiteral("switched %1").arg(name)
                    : QStringLiteral("missing %1").arg(name));
      if (control) control->setState(line.section(QLatin1Char(' '), 2, 2) == QLatin1String("1"));
    } else if (verb == QLatin1String("tile")) {
      auto* tile = w_.findChild<QDiagCarModel*>(QStringLiteral("CarModel_0%1").arg(name));
      Print(tile ? QStringLiteral("tile %1").arg(name)
                 : QStringLiteral("missing tile %1").arg(name));
      if (tile) w_.diagnosisHost().selectTile(tile);
    } else if (verb == QLatin1String("confirm")) {
      auto* question = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
      Print(question ? QStringLiteral("confirmed") : QStringLiteral("missing question"));
      if (question) question->firstButton()->click();
    } else if (verb == QLatin1String("quit")) {
      QCoreApplication::exit(0);
    }
  }

  void watch() {
    auto& ui = w_.form();
    report(QStringLiteral("page"), QString::number(ui.Tab_Stack->currentIndex()), false);
    // A toast is reported each time it shows, also with the text of the last.
    if (auto* toast = w_.findChild<TMessageBox*>(); toast && toast->isVisible())
      report(QStringLiteral("toast"), toast->tipText(), false);
    else
      seen_.erase(QStringLiteral("toast"));
    for (QWidget* widget :
         {static_cast<QWidget*>(ui.Edit_Remote_AuthCode),
          static_cast<QWidget*>(ui.Btn_Disable_Remote), static_cast<QWidget*>(ui.Lable_VCIID),
          static_cast<QWidget*>(ui.Btn_SetAuthCode)}) {
      const QString text = qobject_cast<QLineEdit*>(widget)
                               ? static_cast<QLineEdit*>(widget)->text()
                               : widget->property("text").toString();
      report(QStringLiteral("text %1").arg(widget->objectName()), text, true);
    }
    report(QStringLiteral("enabled Btn_Remote_Connect"),
           ui.Btn_Remote_Connect->isEnabled() ? QStringLiteral("1") : QStringLiteral("0"), false);
    report(QStringLiteral("visible widget_Verification_5"),
           !ui.widget_Verification_5->isHidden() ? QStringLiteral("1") : QStringLiteral("0"),
           false);
  }

  // Prints "KEY VALUE" (or "KEY=VALUE") when the value changed.
  void report(const QString& key, const QString& value, bool equals) {
    auto it = seen_.find(key);
    if (it != seen_.end() && it->second == value) return;
    seen_[key] = value;
    Print(key + (equals ? QStringLiteral("=") : QStringLiteral(" ")) + value);
  }

  Korvain& w_;
  QString commandFile_;
  QTimer timer_;
  int done_ = 0;
  std::map<QString, QString> seen_;
};

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  if (argc != 2) {
    std::cerr << "usage: korvain-window-driver COMMAND_FILE\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The window is never shown here: a dialog that closes is not the last
  // window of the program.
  QApplication::setQuitOnLastWindowClosed(false);
  KorvainUi::initialize();
  auto& settings = korvain::app::AppSettings::instance();
  if (settings.value(korvain::app::kLanguageKey).toString().isEmpty())
    settings.setLanguage(korvain::app::LangEn);
  QPoint start(0, 0);
  uint8_t showByte = 0;
  auto window = std::make_unique<Korvain>(start, &showByte);
  WatchOutsideCalls(window->remotePage().sessions());
  Driver driver(*window, QString::fromLocal8Bit(argv[1]));
  Print(QStringLiteral("language %1")
            .arg(window->isChinese() ? QStringLiteral("zh") : QStringLiteral("en")));
  Print(QStringLiteral("ready"));
  const int code = app.exec();
  window.reset();
  Print(QStringLiteral("ended"));
  return code;
}
