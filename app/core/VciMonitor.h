// The VCI monitor: the main window's one long-running thread.  About once a
// second it mirrors the service's description of the current VCI into its
// record, derives the battery text and colour and the internet state, runs the
// probes the pages added (firmware check, session polls, ...), publishes the
// whole set and asks the window for a refresh.  It touches no widget: it
// reaches the window only through its signals, which the window connects
// queued.
//
// Its network steps (the internet state here, the probes' own) run beside
// the pass (BesideThePass) and the pass takes their latest answer, so a pass
// never waits for a peer or a name lookup: a VCI that comes or goes shows
// within a pass's time whatever the network does.
//
// Stopping: requestStop() sets the stop flag and wakes the thread without
// waiting; stop() (and the destructor) also joins it.  A probe that waits on a
// peer makes its owner end that wait before the join (Airtuner::Cancel), so a
// join never waits for a peer's time-out; the steps beside the pass are
// never waited for (the destructor abandons them).
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/BesideThePass.h"
#include "app/core/MonitorProbe.h"
#include "app/core/MonitorSnapshot.h"
#include "app/core/Pages.h"
#include "app/core/VciModel.h"

namespace korvain::app {

class AppShared;

class VciMonitor : public QObject {
  Q_OBJECT

 public:
  // `showWindowFlag` (may be null) is the single instance's show request.
  VciMonitor(CurrentPage& page, const uint8_t* showWindowFlag, AppShared& bus);
  ~VciMonitor() override;

  // Probes run in the order added; each must outlive the thread.  Before start().
  void addProbe(MonitorProbe* probe);
  void start();
  void requestStop();
  void stop();
  bool stopping() const { return stop_.load(); }
  // Starts the next pass at once.
  void wake();
  // The check behind the status block's internet state (isInternetConnected
  // unless replaced).  Before start().
  void setInternetCheck(std::function<bool()> check);
  // Where the network steps beside the pass run (each pass hands it to the
  // probes too): a worker teardown does not wait for (the window's runner's
  // open-ended jobs).  Without it no network step runs.  Before start().
  void setBesideStart(StartBeside start);

  MonitorSnapshot snapshot() const;
  // The battery as shown: "0V" red, else volts with two (truncated) decimals,
  // green from 11 V on.
  static void batteryText(uint32_t millivolts, QString& text, QColor& color);

 signals:
  // After a pass that changed something (and at once when a VCI arrives).
  void refresh();
  // Every pass: whether remote assistance has no VCI to offer.
  void remoteUnavailable(bool noVci);
  // A probe unlocks (true) or locks the navigation column.
  void navigationEnabled(bool enabled);

 private:
  void run();
  void publish(const MonitorSnapshot& s);

  CurrentPage& page_;
  const uint8_t* showWindowFlag_;
  AppShared& bus_;
  std::vector<MonitorProbe*> probes_;
  DeviceTypeState deviceType_;
  std::function<bool()> internetCheck_;
  StartBeside besideStart_;
  BesideThePass<bool> internetOkStep_;  // Cloudtalker::InternetOk
  BesideThePass<bool> connectedStep_;   // internetCheck_

  std::thread thread_;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool wakeFlag_ = false;  // under wakeLock_
  std::atomic<bool> stop_{false};

  mutable std::mutex snapshotLock_;
  MonitorSnapshot published_;
};

}  // namespace korvain::app
