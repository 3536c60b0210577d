// The settings page (page 21): the account entry; the system log (the
// diagnosis libraries' log folders, the user's own in the user's state
// folder, with links to them in "KorvainLogs" on the desktop), the automatic start with the session
// (AutoStartEntry), the update check, the interface language, the VCI's Ethernet emulation and its
// external USB WiFi; and the contact entry.  Each setting acts on its store at
// once; a new language is stored and asks for the restart that applies it
// (none when it is the one in force again); a language that cannot be stored
// is told in a toast, the choice goes back to the kept one, and nothing
// restarts.  The language already chosen -- the stored one, else the
// system's, which the page's own fill shows -- is no change: nothing is
// stored and nothing is told.
//
// The page listens to the event bus: the signed-in user (UserChanged), the
// "New" badge of the update row (UpdateAvailable), and the current VCI
// (DeviceChanged), whose two switches it reads and shows, or hides without a
// VCI.  The VCI is asked and told on the window's background runner; its
// answers come back to the page, which alone touches its widgets.  A state
// read from the VCI is only shown, never written back to it.
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/AppShared.h"

class Airtuner;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class Switch;

namespace korvain::app {

class PageHost;

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  // Rows of the list, by index.
  enum Row {
    AccountSection = 0,
    AccountRow = 1,
    SettingsSection = 2,
    SystemLogRow = 3,
    AutoStartRow = 4,
    CheckUpdateRow = 5,
    LanguageRow = 6,
    EnetRow = 7,
    UsbWifiRow = 8,
    OthersSection = 9,
    ContactRow = 10,
  };

  // What the page does outside itself; tests and tools replace it.
  struct Options {
    // The program the automatic start starts; empty: this one.
    std::string programPath;
    // The restart question: 1 when it was confirmed.
    std::function<int(QWidget* parent, const QString& title, const QString& text,
                      const QString& confirm)>
        askRestart;
    // The contact dialog, run modally.
    std::function<void()> contactUs;
    // Ends the event loop with the code.
    std::function<void(int code)> exitProgram;
  };

  SettingsView(PageHost& host, AppShared& bus, Options options = Options(),
               QWidget* parent = nullptr);
  ~SettingsView() override;

  // The window's WiFi-module client, for the two device switches; a VCI the
  // bus already holds is read at once.
  void setAirtuner(std::shared_ptr<Airtuner> airtuner);
  // Reads the stores into the controls (each time the page is opened); the
  // controls only show them, no action of a change runs.
  void loadSettings();
  void setSystemLog(bool on);
  void setAutoStart(bool on);
  void setLanguage(int index);
  // The click on a row of the list.
  void onRowClicked(int row);

  // The log folders of the system log, in their Windows spelling (mapped
  // into the user's folders: platform::UserWindowsPath).
  static const std::vector<std::string>& logFolders();
  // The desktop folder of their links.
  static constexpr const char* kLinkFolder = "KorvainLogs";

  // What the page shows, for tests and tools.
  QListWidget* listWidget() const { return list; }
  QWidget* accountWidget() const { return accountRow; }
  Switch* systemLogControl() const { return systemLogSwitch; }
  Switch* autoStartControl() const { return autoStartSwitch; }
  Switch* enetControl() const { return enetSwitch; }
  Switch* usbWifiControl() const { return usbWifiSwitch; }
  QComboBox* languageControl() const { return languageCombo; }
  QLabel* updateBadge() const;
  int initialLanguage() const { return initialLanguageIndex; }
  // Device reads or writes on their way.
  int deviceJobs() const { return deviceJobs_; }

 private:
  QWidget* addSection(const char* key);
  QWidget* addRow(const char* icon, const char* title, const char* subtitle, QWidget* trailing,
                  bool clickable, bool separator);
  void onBusSignal(SharedSignal id, const QVariant& data);
  void showUser(const QString& name);
  void readDevice(const DeviceInfo& device);
  void writeDevice(Switch* control, bool state);
  // Sets a device switch without telling the VCI (its signals blocked).
  void showDeviceState(Switch* control, bool state);

  PageHost& host_;
  AppShared& bus_;
  Options options_;

  QListWidget* list = nullptr;
  QWidget* accountRow = nullptr;
  Switch* autoStartSwitch = nullptr;
  Switch* systemLogSwitch = nullptr;
  Switch* enetSwitch = nullptr;
  Switch* usbWifiSwitch = nullptr;
  QComboBox* languageCombo = nullptr;
  QWidget* updateTrailing = nullptr;
  std::shared_ptr<Airtuner> airtuner;
  int initialLanguageIndex = -1;

  int deviceReads_ = 0;  // the latest read wins
  int deviceJobs_ = 0;
};

}  // namespace korvain::app
