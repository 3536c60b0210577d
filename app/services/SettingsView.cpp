/*
 * Builds the settings page as a list of section headers and rows, wires each control to the action
 * that applies it, and keeps the two VCI switches in step with the event bus. The constructor
 * fills the list in the order the Row enum numbers, so onRowClicked can switch on the list index.
 * Stored values come in through loadSettings with signals blocked, while a person's change runs
 * setSystemLog, setAutoStart, setLanguage or writeDevice. Device reads and writes run on the
 * host's runner with copies of the tuner and address; their answers come back to the page, where
 * deviceReads_ drops a superseded read and deviceJobs_ counts jobs on their way.
 */
#include "app/services/SettingsView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <utility>

#include "app/core/AppSettings.h"
#include "app/core/Constants.h"
#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/services/AutoStartEntry.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/ContactUsDialog.h"
#include "app/ui/Switch.h"
#include "app/ui/UiUtils.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "wifi-module/Airtuner.h"

namespace korvain::app {

namespace {

// Every key is looked up in the "SettingsView" translation context.
QString Text(const char* key) { return QCoreApplication::translate("SettingsView", key); }

// A language that cannot be kept is told for longer than a passing toast.
constexpr int kLanguageNotKeptToastMs = 4000;

// A log folder is the user's own: the libraries of the user's programs
// write there.
QString LocalFolder(const std::string& windowsPath) {
  // An empty result means the path has no mapping; callers test for it and skip that folder.
  return QString::fromStdString(platform::UserWindowsPath(windowsPath));
}

const QColor kIconColour(60, 60, 67);
const QColor kChevronColour(199, 199, 204);

QWidget* Chevron() {
  return UiUtils::createSvgIcon(QStringLiteral(":/img/back.svg"), QSize(16, 16), kChevronColour);
}

// What the page does outside itself unless told otherwise.
SettingsView::Options Completed(SettingsView::Options o) {
  // Fills in only what the caller left empty: the program path becomes this executable, the
  // restart question an alert, the exit the event loop's exit.
  if (o.programPath.empty()) o.programPath = platform::ExecutablePath();
  if (!o.askRestart)
    o.askRestart = [](QWidget* parent, const QString& title, const QString& text,
                      const QString& confirm) {
      // The alert's result is returned as is; setLanguage counts only 1 as a confirmed restart.
      return AlertDialog::showAlert(parent, title, text, confirm, UiUtils::Red, QString(),
                                    UiUtils::Red);
    };
  if (!o.exitProgram) o.exitProgram = [](int code) { QCoreApplication::exit(code); };
  return o;
}

}  // namespace

const std::vector<std::string>& SettingsView::logFolders() {
  // Built once on the first call; the returned reference stays valid for the program's life.
  static const std::vector<std::string> folders = {
      "C:/ProgramData/passThru4log", "C:/ProgramData/passThru5log", "C:/ProgramData/PDULogger",
      "C:/ProgramData/Quorvex"};
  return folders;
}

// Completed runs in the initializer, but the contact default is set in the body because it
// captures this.
SettingsView::SettingsView(PageHost& host, AppShared& bus, Options options, QWidget* parent)
    : QWidget(parent), host_(host), bus_(bus), options_(Completed(std::move(options))) {
  // The contact dialog opens over the window, wherever it stands.
  if (!options_.contactUs)
    options_.contactUs = [this] { ContactUsDialog::showModal(nullptr, this); };
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 20, 0, 0);
  column->addLayout(UiUtils::titleRow(Text("SoftwareSettings")));
  list = UiUtils::transparentListWidget();
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(list);
  setLayout(UiUtils::centeredRow(1, 28, column));

  systemLogSwitch = UiUtils::createSwitch();
  autoStartSwitch = UiUtils::createSwitch();
  enetSwitch = UiUtils::createSwitch();
  usbWifiSwitch = UiUtils::createSwitch();
  // Named "tag" so updateBadge finds it; it stays hidden until UpdateAvailable brings true.
  QLabel* badge =
      UiUtils::createLabel(Text("NewVersion"), UiUtils::font(12, 75), UiUtils::ErrorRed);
  badge->setObjectName(QStringLiteral("tag"));
  badge->hide();
  auto* trailing = new QHBoxLayout;
  trailing->setContentsMargins(0, 0, 0, 0);
  trailing->setSpacing(10);
  trailing->addWidget(badge);
  trailing->addWidget(Chevron());
  updateTrailing = UiUtils::wrapLayout(trailing);
  languageCombo = UiUtils::createComboBox();
  // Index 0 is Chinese and 1 English, the mapping loadSettings and setLanguage use with LangZh ? 0
  // : 1.
  languageCombo->addItems({QString::fromUtf8("简体中文"), QStringLiteral("English")});

  // The order of these calls sets the list indices, which must match the Row enum for onRowClicked
  // to pick the right row.
  addSection("Account");
  // Kept so showUser can find its title and subtitle labels.
  accountRow =
      addRow(":/img/user.svg", "LogInRegister", "LogInRegisterTip", Chevron(), true, false);
  addSection("Settings");
  addRow(":/img/log.svg", "SystemLog", "SystemLogTip", systemLogSwitch, false, true);
  addRow(":/img/power.svg", "AutoStart", "AutoStartTip", autoStartSwitch, false, true);
  addRow(":/img/update.svg", "CheckUpdate", "CheckUpdateTip", updateTrailing, true, true);
  addRow(":/img/globe.svg", "SwitchLanguage", "SwitchLanguageTip", languageCombo, false, true);
  addRow(":/img/enet.svg", "EnetSimulate", "EnetSimulateTip", enetSwitch, false, true);
  addRow(":/img/wifi.svg", "UseMireldaCircumscribedWifi", "UseMireldaCircumscribedWifiTip",
         usbWifiSwitch, false, false);
  addSection("Others");
  addRow(":/img/contact.svg", "ContactUs", "ContactUsTip", Chevron(), true, false);

  connect(systemLogSwitch, &Switch::stateChanged, this, &SettingsView::setSystemLog);
  connect(autoStartSwitch, &Switch::stateChanged, this, &SettingsView::setAutoStart);
  connect(languageCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &SettingsView::setLanguage);
  // Both device switches share one handler; writeDevice tells them apart by pointer.
  for (Switch* control : {enetSwitch, usbWifiSwitch})
    connect(control, &Switch::stateChanged, this,
            [this, control](bool state) { writeDevice(control, state); });
  connect(list, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { onRowClicked(list->row(item)); });
  connect(&bus_, &AppShared::signal, this,
          [this](SharedSignal id, const QVariant& data) { onBusSignal(id, data); });
}

SettingsView::~SettingsView() = default;

QWidget* SettingsView::addSection(const char* key) {
  QWidget* row = UiUtils::createListRow(QMargins(20, 8, 10, 4), nullptr,
                                        UiUtils::createTextLabel(Text(key), UiUtils::Grey), nullptr,
                                        nullptr, false);
  auto* item = new QListWidgetItem(list);
  item->setFlags(Qt::NoItemFlags);
  item->setSizeHint(row->sizeHint());
  list->setItemWidget(item, row);
  return row;
}

QWidget* SettingsView::addRow(const char* icon, const char* title, const char* subtitle,
                              QWidget* trailing, bool clickable, bool separator) {
  QWidget* image = UiUtils::createSvgIcon(QString::fromLatin1(icon), QSize(28, 28), kIconColour);
  // The object names "image", "title" and "subTitle" are what showUser finds the labels by.
  image->setObjectName(QStringLiteral("image"));
  QLabel* titleLabel = UiUtils::createLabel(Text(title), UiUtils::font(12, 50), UiUtils::Black);
  titleLabel->setObjectName(QStringLiteral("title"));
  QLabel* subtitleLabel = UiUtils::createTextLabel(Text(subtitle), UiUtils::Grey);
  subtitleLabel->setObjectName(QStringLiteral("subTitle"));
  QWidget* row = UiUtils::createListRow(QMargins(20, 10, 10, 10), image, titleLabel, subtitleLabel,
                                        trailing, separator);
  row->setObjectName(QStringLiteral("content"));
  // Only clickable rows get the hover background; the selector matches the "content" name set just
  // above.
  if (clickable)
    row->setStyleSheet(
        QStringLiteral("QWidget#content:hover { background-color: rgba(60, 60, 67, 0.10); }"));
  auto* item = new QListWidgetItem(list);
  item->setBackground(Qt::white);
  item->setFlags(Qt::NoItemFlags);
  item->setSizeHint(row->sizeHint());
  list->setItemWidget(item, row);
  return row;
}

QLabel* SettingsView::updateBadge() const {
  return updateTrailing->findChild<QLabel*>(QStringLiteral("tag"));
}

void SettingsView::setAirtuner(std::shared_ptr<Airtuner> tuner) {
  airtuner = std::move(tuner);
  // The bus tells of a VCI only when it changes: one the monitor found
  // before this page could listen is read now.
  const DeviceInfo current = bus_.currentDevice();
  // An empty serial number means no VCI, so nothing is read yet.
  if (!current.SN.isEmpty()) readDevice(current);
}

void SettingsView::loadSettings() {
  // The log switch shows on when any checked folder maps to a local path that exists.
  bool logs = false;
  for (size_t i = 0; i < 3; ++i) {
    const QString folder = LocalFolder(logFolders()[i]);
    logs = logs || (!folder.isEmpty() && dirExists(folder));
  }
  const int index = AppSettings::instance().language() == LangZh ? 0 : 1;
  // Set only on the first load, so it holds the language in force since the start; setLanguage
  // asks for a restart only when the choice differs from it.
  if (initialLanguageIndex < 0) initialLanguageIndex = index;
  // What is stored is only shown: none of the actions of a person's change
  // runs (no folder made, no entry rewritten, no language stored).
  const QSignalBlocker quietLog(systemLogSwitch), quietStart(autoStartSwitch),
      quietLanguage(languageCombo);
  systemLogSwitch->setState(logs);
  autoStartSwitch->setState(!AutoStartEntry::exec().isEmpty());
  languageCombo->setCurrentIndex(index);
}

void SettingsView::setSystemLog(bool on) {
  if (!on) {
    // Off removes the desktop link folder and every mapped log folder; a folder without a mapping
    // is skipped.
    removeDesktopFolder(QLatin1String(kLinkFolder));
    for (const std::string& folder : logFolders())
      if (const QString local = LocalFolder(folder); !local.isEmpty()) removeOwnFolder(local);
    return;
  }
  for (const std::string& folder : logFolders()) {
    std::string why;
    // A folder that cannot be made is logged with its reason and the loop goes on to the next;
    // each made folder gets a link named after it.
    const QString local = QString::fromStdString(platform::MakeUserWindowsFolder(folder, &why));
    if (local.isEmpty()) {
      qCWarning(lcSettings).noquote() << "log folder not made:" << QString::fromStdString(why);
      continue;
    }
    createShortcut(fileNameOf(local), QLatin1String(kLinkFolder), local);
  }
}

void SettingsView::setAutoStart(bool on) {
  const bool done = on ? AutoStartEntry::write(QString::fromStdString(options_.programPath))
                       : AutoStartEntry::remove();
  if (!done) qCWarning(lcSettings) << "automatic start not changed:" << AutoStartEntry::path();
}

void SettingsView::setLanguage(int index) {
  // Any other index, such as -1 from a cleared combo box, is ignored.
  if (index != 0 && index != 1) return;
  // The language already chosen is no change: nothing is stored, nothing
  // is told.
  if (index == (AppSettings::instance().language() == LangZh ? 0 : 1)) return;
  if (!AppSettings::instance().setLanguage(index == 0 ? LangZh : LangEn)) {
    // Not kept: no restart, which would only bring the kept language back.
    // The choice shows the language that is kept.
    qCWarning(lcSettings) << "language not kept: the program does not start again";
    host_.toast(Text("LanguageNotKept"), kLanguageNotKeptToastMs);
    // Signals blocked so putting back the kept language does not call setLanguage again.
    const QSignalBlocker quiet(languageCombo);
    languageCombo->setCurrentIndex(AppSettings::instance().language() == LangZh ? 0 : 1);
    return;
  }
  // Started in English (initial 1), switched to Chinese (stored, restart asked), back to English:
  // stored, and 1 equals the initial index, so no question.
  if (index == initialLanguageIndex) return;
  // Any answer but 1 keeps the stored language for the next start without restarting.
  if (options_.askRestart(this, Text("Hint"), Text("LanguageChangedHint"), Text("Confirm")) == 1) {
    qCInfo(lcSettings) << "language changed: the program starts again";
    options_.exitProgram(kRestartExitCode);
  }
}

void SettingsView::onRowClicked(int row) {
  switch (row) {
    case AccountRow:
      // The account and update rows only raise bus signals; section and switch rows fall to
      // default.
      AppShared::sendSignal(&bus_, LoginRequested, QVariant());
      break;
    case CheckUpdateRow:
      AppShared::sendSignal(&bus_, CheckUpdateRequested, QVariant());
      break;
    case ContactRow:
      options_.contactUs();
      break;
    default:
      break;
  }
}

void SettingsView::onBusSignal(SharedSignal id, const QVariant& data) {
  switch (id) {
    case DeviceChanged:
      // Each case checks the payload's type; a payload of another type is ignored.
      if (data.userType() == qMetaTypeId<DeviceInfo>()) readDevice(data.value<DeviceInfo>());
      break;
    case UserChanged:
      if (data.userType() == QMetaType::QString) showUser(data.toString());
      break;
    case UpdateAvailable:
      if (data.userType() == QMetaType::Bool) updateBadge()->setVisible(data.toBool());
      break;
    default:
      break;
  }
}

void SettingsView::showUser(const QString& name) {
  auto* title = accountRow->findChild<QLabel*>(QStringLiteral("title"));
  auto* subtitle = accountRow->findChild<QLabel*>(QStringLiteral("subTitle"));
  if (name.isEmpty()) {
    title->setText(Text("LogInRegister"));
    title->setStyleSheet(QStringLiteral("QLabel { color: #000; }"));
    subtitle->setText(Text("LogInRegisterTip"));
  } else {
    title->setText(name);
    title->setStyleSheet(QStringLiteral("QLabel { color: #E50113; }"));
    subtitle->setText(Text("LoggedIn"));
  }
}

void SettingsView::showDeviceState(Switch* control, bool state) {
  // Blocked so showing a state read from the VCI never reaches writeDevice.
  const QSignalBlocker quiet(control);
  control->setState(state);
}

void SettingsView::readDevice(const DeviceInfo& device) {
  // Each call raises the counter, the no-VCI path too: with read 3 pending and the VCI gone, read
  // 4 shows off and the answer of 3 is dropped when it comes.
  const int read = ++deviceReads_;
  if (device.SN.isEmpty() || !airtuner) {
    for (Switch* control : {enetSwitch, usbWifiSwitch}) {
      showDeviceState(control, false);
      control->setEnabled(true);
      // Without a VCI both switches are hidden; with a VCI but no tuner they show off and stay
      // usable.
      control->setVisible(!device.SN.isEmpty());
    }
    return;
  }
  // The switches wait for the VCI's answer.
  for (Switch* control : {enetSwitch, usbWifiSwitch}) control->setEnabled(false);
  ++deviceJobs_;
  host_.runner().run<std::pair<bool, bool>>(
      this,
      [tuner = airtuner, ip = device.vciIP.toStdString()] {
        return std::make_pair(tuner->GetENET(ip.c_str()), tuner->GetMireldaUSBWIFI(ip.c_str()));
      },
      [this, read](std::pair<bool, bool> states) {
        // Counted down before the staleness test, so dropped answers still end their job.
        --deviceJobs_;
        if (read != deviceReads_) return;  // a later VCI's read is on its way
        showDeviceState(enetSwitch, states.first);
        showDeviceState(usbWifiSwitch, states.second);
        for (Switch* control : {enetSwitch, usbWifiSwitch}) {
          control->setEnabled(true);
          control->show();
        }
      });
}

void SettingsView::writeDevice(Switch* control, bool state) {
  // Without a tuner nothing is sent and the switch keeps its new position.
  if (!airtuner) return;
  control->setEnabled(false);
  const bool enet = control == enetSwitch;
  ++deviceJobs_;
  host_.runner().run(
      this,
      [tuner = airtuner, ip = bus_.currentDevice().vciIP.toStdString(), state, enet] {
        if (enet)
          tuner->SetENET(ip.c_str(), state);
        else
          tuner->EnableMireldaUSBWIFI(ip.c_str(), state);
      },
      [this, control] {
        --deviceJobs_;
        // Re-enabled once the job ends; the VCI's state is not read back.
        control->setEnabled(true);
      });
}

}  // namespace korvain::app
