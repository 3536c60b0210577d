// The start-up watcher: a loop on the window's background runner that
// notices the VCI's USB network adapter, remembers which VCI belongs to it
// ("VCIINFO.ini" in the user's private folder) and, while a known W9CC or
// W9DC VCI shows no voltage, keeps the user informed (the decisions are
// StartupWatcherState's).  It decides nothing before the monitor has
// published its first pass.  Its passes come every 2 s, 500 ms or 50 ms by
// its state; otherwise it waits until woken, and the VCI monitor wakes it in
// every pass without a VCI.
//
// It is also a probe of the monitor: it wakes the loop when no VCI is
// attached, and while the adapter is up and the current VCI is one reached
// through a router it clears the mailbox's selection (the VCI on USB wins).
//
// The loop shows nothing itself: timer switches and toasts reach the GUI
// thread as queued calls, where they come out as this object's
// Sign_QTimerONOFF and SignalsTMsg (the window relays them to its own).  The
// timers' running state is looked at there, on their own thread.
//
// Threads: the loop holds its control block (stop and wake flags, lock,
// condition variable, the adapter's address) by value; every sleep and wait
// ends at once on requestStop(), and a stop of the runner is seen within
// kLongestWaitMs.  The owner calls requestStop() before it stops the runner.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/core/MonitorProbe.h"
#include "app/core/MonitorSnapshot.h"
#include "app/core/StartupWatcherState.h"

namespace korvain::app {

class BackgroundRunner;

class StartupWatcher : public QObject, public MonitorProbe {
  Q_OBJECT

 public:
  // How often a wait for a wake-up looks at the runner's stop (without a
  // pass: the adapters are looked at again only when woken).
  static constexpr int kLongestWaitMs = 5000;
  // The toast of a known VCI that has no 12 V yet, and how long it shows.
  static QString initializingText();
  static constexpr int kToastMs = 1100;

  // The file that remembers which VCI belongs to which adapter.
  static constexpr const char* kIniFileName = "VCIINFO.ini";

  // `snapshot` gives the monitor's latest set from any thread.  `iniPath`
  // defaults to "VCIINFO.ini" in the user's own private folder.
  StartupWatcher(BackgroundRunner& runner, std::function<MonitorSnapshot()> snapshot,
                 QTimer* powerTipTimer, QTimer* initTipTimer,
                 std::string iniPath = defaultIniPath());
  ~StartupWatcher() override;

  // "VCIINFO.ini" in the user's private data folder (made when missing);
  // empty, with a warning logged, when the user has none.
  static std::string defaultIniPath();

  // Starts the loop on the runner (once); false when the runner takes no jobs.
  bool start();
  // Ends the loop: its current sleep or wait returns at once.  Any thread.
  void requestStop();
  // The next pass starts at once if the loop waits for it.  Any thread.
  void wake();

  // Whether the VCI's USB network adapter is up; refreshes usbLanMac() on the
  // way.  Any thread.
  bool isUsbLanAdapterUp();
  // That adapter's hardware address (12 lower-case hex digits), empty until seen.
  std::string usbLanMac() const;

  // MonitorProbe (the monitor's thread).
  void poll(MonitorPass& pass) override;

 signals:
  void Sign_QTimerONOFF(QTimer* TimerName, QString Status);
  void SignalsTMsg(QString text, int iTime);

 private:
  struct Control;
  // A pass's requests, on the GUI thread.
  void apply(const WatcherPass& pass);

  BackgroundRunner& runner_;
  std::function<MonitorSnapshot()> snapshot_;
  QPointer<QTimer> powerTipTimer_;
  QPointer<QTimer> initTipTimer_;
  std::string iniPath_;
  std::shared_ptr<Control> control_;
  bool started_ = false;
};

}  // namespace korvain::app
