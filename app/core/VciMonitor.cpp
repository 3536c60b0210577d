/*
 * Runs the monitor loop on its own thread. Each pass copies the last snapshot, reads the service's
 * description into the record, decides whether anything visible changed, runs the probes,
 * publishes the snapshot under snapshotLock_ and signals a refresh. It then sleeps up to a second
 * or until woken. Probes, the internet check and the beside runner are fixed before start(),
 * because run() reads them without a lock. The wake flag and the stop flag end the sleep early.
 */
#include "app/core/VciMonitor.h"

#include <cstring>

#include "app/core/AppShared.h"
#include "app/core/Logging.h"
#include "app/core/SystemUtils.h"
#include "cloud/Cloudtalker.h"

namespace korvain::app {

VciMonitor::VciMonitor(CurrentPage& page, const uint8_t* showWindowFlag, AppShared& bus)
    : page_(page),
      showWindowFlag_(showWindowFlag),
      bus_(bus),
      internetCheck_([] { return isInternetConnected(); }) {
  published_.delayB = -1;
  published_.delayC = -1;
}

VciMonitor::~VciMonitor() { stop(); }

void VciMonitor::addProbe(MonitorProbe* probe) {
  // Ignored once the thread runs, so probes_ never changes while run() walks it; a null probe is
  // dropped.
  if (probe && !thread_.joinable()) probes_.push_back(probe);
}

void VciMonitor::setInternetCheck(std::function<bool()> check) {
  if (check && !thread_.joinable()) internetCheck_ = std::move(check);
}

void VciMonitor::setBesideStart(StartBeside start) {
  if (!thread_.joinable()) besideStart_ = std::move(start);
}

void VciMonitor::start() {
  if (thread_.joinable()) return;
  stop_ = false;
  // A stopped monitor can be started again: join leaves thread_ non-joinable, and stop_ is reset
  // first.
  thread_ = std::thread([this] { run(); });
}

void VciMonitor::requestStop() {
  stop_ = true;
  // Stop is set before the wake, so the sleep's predicate sees it and run() leaves its loop.
  wake();
}

void VciMonitor::stop() {
  requestStop();
  if (thread_.joinable()) thread_.join();
}

void VciMonitor::wake() {
  {
    std::lock_guard<std::mutex> guard(wakeLock_);
    // Set under the lock that run() holds while waiting, so a wake between the flag reset and the
    // wait is not lost.
    wakeFlag_ = true;
  }
  wake_.notify_all();
}

MonitorSnapshot VciMonitor::snapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  return published_;
}

void VciMonitor::publish(const MonitorSnapshot& s) {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  published_ = s;
  published_.published = true;
}

void VciMonitor::batteryText(uint32_t millivolts, QString& text, QColor& color) {
  if (millivolts == 0) {
    text = QStringLiteral("0V");
    color = QColor(255, 0, 0);
    return;
  }
  // Two truncated decimals. Example: 12345 mV gives "12.34V" and 12 > 10 makes it green. 10999 mV
  // gives "10.99V", red.
  text = QString::asprintf("%u.%02uV", millivolts / 1000, (millivolts % 1000) / 10);
  color = millivolts / 1000 > 10 ? QColor(52, 199, 89) : QColor(255, 0, 0);
}

void VciMonitor::run() {
  Page lastPage = page_.get();
  MonitorSnapshot s = snapshot();
  // Starts as if no VCI were there, so a VCI present at the first pass triggers the arrival path.
  bool vciAbsentNoted = true;

  while (!stop_) {
    {
      std::lock_guard<std::mutex> guard(wakeLock_);
      wakeFlag_ = false;
    }
    // Copied before the read, so the comparisons below see this pass's change.
    const VciRecord previous = s.record;
    MonitorPass pass{s, previous, page_};
    pass.enableNavigation = [this](bool enabled) { emit navigationEnabled(enabled); };
    pass.stopping = [this] { return stop_.load(); };
    pass.beside = besideStart_;
    if (showWindowFlag_ && __atomic_load_n(showWindowFlag_, __ATOMIC_ACQUIRE) != 0)
      pass.changed = true;
    if (page_.get() != lastPage) {
      lastPage = page_.get();
      pass.changed = true;
    }

    readVciShareMemory(s.record, bus_, &deviceType_);
    const bool hasVci = pass.hasVci();
    if (s.record.vbatt != previous.vbatt || std::strcmp(s.record.SN, previous.SN) != 0) {
      pass.changed = true;
      batteryText(s.record.vbatt, s.batteryText, s.batteryColor);
    }
    // Any other change of the VCI (its state, versions, connection) is shown
    // at once too, not only with the next change of voltage or serial number.
    if (std::memcmp(&s.record, &previous, sizeof previous) != 0) pass.changed = true;

    if (hasVci) {
      if (vciAbsentNoted) {
        // On arrival the snapshot goes out and a refresh is asked for before the probes run, so
        // the new VCI shows without waiting for slow probes.
        for (MonitorProbe* probe : probes_) probe->vciArrived();
        publish(s);
        emit refresh();
        vciAbsentNoted = false;
      }
    } else {
      vciAbsentNoted = true;
      s.batteryText = QStringLiteral("0V");
      s.batteryColor = QColor(255, 0, 0);
    }
    // Emitted on every pass, changed or not.
    emit remoteUnavailable(!hasVci);

    // The internet state: the latest answers of the steps beside the pass.
    // A new answer of the internet check is shown at once.
    if (const auto ok = internetOkStep_.take()) s.internetOk = *ok;
    // Asked again on every pass, and only the next pass takes the answer. A new InternetOk value
    // does not set `changed`.
    internetOkStep_.ask(besideStart_, [](const auto&) { return Cloudtalker::InternetOk(); });
    if (const auto connected = connectedStep_.take()) {
      if (*connected != s.internetConnected) pass.changed = true;
      s.internetConnected = *connected;
    }

    for (MonitorProbe* probe : probes_) {
      if (stop_) break;
      probe->poll(pass);
    }

    // The internet state (a resolve and a ping) is shown by the refresh
    // only: a pass that asks for none has no use for a new answer.
    if (pass.changed && !stop_)
      connectedStep_.ask(besideStart_, [check = internetCheck_](const auto&) { return check(); });

    publish(s);
    if (pass.changed) emit refresh();
    qCDebug(lcMonitor) << "pass done; VCI" << hasVci << "changed" << pass.changed;

    std::unique_lock<std::mutex> lock(wakeLock_);
    // Wakes after one second, or earlier on wake() or a stop.
    wake_.wait_for(lock, std::chrono::seconds(1), [this] { return wakeFlag_ || stop_.load(); });
  }
}

}  // namespace korvain::app
