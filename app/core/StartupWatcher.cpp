#include "app/core/StartupWatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/core/BackgroundRunner.h"
#include "app/core/Logging.h"
#include "app/core/SystemUtils.h"
#include "app/core/VciListMailbox.h"
#include "platform/UserFolder.h"

namespace korvain::app {

// What the loop and the window's threads share; the loop holds it by value.
struct StartupWatcher::Control {
  std::mutex lock;
  std::condition_variable wakeUp;
  bool woken = false;  // under lock
  std::atomic<bool> stop{false};

  mutable std::mutex macLock;
  std::string usbLanMac;  // under macLock

  bool adapterUp(std::string& mac) {
    std::vector<platform::NetworkAdapter> adapters;
    if (!platform::ListNetworkAdapters(adapters)) adapters.clear();  // no list: no adapter
    std::lock_guard<std::mutex> guard(macLock);
    const bool up = StartupWatcherState::usbLanAdapterUp(adapters, usbLanMac);
    mac = usbLanMac;
    return up;
  }

  // Sleeps for `ms`, or with `untilWoken` until woken; both end at once on
  // a stop.  A wait for a wake-up looks at the runner's stop every `ms` (the
  // runner does not notify this lock) but starts no pass before the wake-up:
  // the adapter list is read again only when someone asks for it.
  void pause(int ms, bool untilWoken, const BackgroundRunner& runner) {
    std::unique_lock<std::mutex> guard(lock);
    auto ended = [&] { return stop.load() || runner.stopping() || (untilWoken && woken); };
    do {
      wakeUp.wait_for(guard, std::chrono::milliseconds(ms), ended);
    } while (untilWoken && !ended());
  }
};

QString StartupWatcher::initializingText() {
  return QObject::tr(
      "System initializing. If device not recognized,\n        connect to 12V power and retry.");
}

std::string StartupWatcher::defaultIniPath() {
  // The program's own folder is not the user's to write once it is
  // installed: the file lives with the user's other files.
  std::string why;
  const std::string dir = platform::PrivateUserDataDir(&why);
  if (dir.empty()) {
    qCWarning(lcVciTools).noquote()
        << "VCIs are not remembered for their adapters:" << QString::fromStdString(why);
    return std::string();
  }
  return dir + "/" + kIniFileName;
}

StartupWatcher::StartupWatcher(BackgroundRunner& runner, std::function<MonitorSnapshot()> snapshot,
                               QTimer* powerTipTimer, QTimer* initTipTimer, std::string iniPath)
    : runner_(runner),
      snapshot_(std::move(snapshot)),
      powerTipTimer_(powerTipTimer),
      initTipTimer_(initTipTimer),
      iniPath_(std::move(iniPath)),
      control_(std::make_shared<Control>()) {}

StartupWatcher::~StartupWatcher() { requestStop(); }

bool StartupWatcher::start() {
  if (started_) return false;
  std::shared_ptr<Control> control = control_;
  std::function<MonitorSnapshot()> snapshot = snapshot_;
  const std::string iniPath = iniPath_;
  BackgroundRunner* runner = &runner_;
  const QPointer<QObject> guard(this);
  StartupWatcher* self = this;  // used on the GUI thread, only while `guard` holds
  started_ = runner_.run([control, snapshot, iniPath, runner, guard, self] {
    StartupWatcherState state(iniPath);
    while (!control->stop && !runner->stopping()) {
      {
        std::lock_guard<std::mutex> hold(control->lock);
        control->woken = false;
      }
      std::string mac;
      const bool up = control->adapterUp(mac);
      const MonitorSnapshot s = snapshot();
      // Before the monitor's first pass is out there is no battery reading:
      // an empty text, which decides nothing.
      const WatcherPass pass =
          state.pass(up, mac, s.record.SN, s.published ? s.batteryText : QString());
      if (pass.asksAnything()) runner->deliver(guard, [self, pass] { self->apply(pass); });
      switch (pass.next) {
        case WatcherPass::Next::Now:
          break;
        case WatcherPass::Next::After50ms:
          control->pause(50, false, *runner);
          break;
        case WatcherPass::Next::After500ms:
          control->pause(500, false, *runner);
          break;
        case WatcherPass::Next::After2s:
          control->pause(2000, false, *runner);
          break;
        case WatcherPass::Next::WhenWoken:
          control->pause(kLongestWaitMs, true, *runner);
          break;
      }
    }
    qCDebug(lcVciTools) << "start-up watcher ended";
  });
  return started_;
}

void StartupWatcher::requestStop() {
  {
    std::lock_guard<std::mutex> guard(control_->lock);
    control_->stop = true;
  }
  control_->wakeUp.notify_all();
}

void StartupWatcher::wake() {
  {
    std::lock_guard<std::mutex> guard(control_->lock);
    control_->woken = true;
  }
  control_->wakeUp.notify_all();
}

bool StartupWatcher::isUsbLanAdapterUp() {
  std::string mac;
  return control_->adapterUp(mac);
}

std::string StartupWatcher::usbLanMac() const {
  std::lock_guard<std::mutex> guard(control_->macLock);
  return control_->usbLanMac;
}

void StartupWatcher::poll(MonitorPass& pass) {
  // The VCI's own USB function beats one reached through a router: the
  // service is to make the VCI on USB current again.
  if (pass.s.record.connCode == 3 && isUsbLanAdapterUp()) writeVciSelection(std::string());
  if (!pass.hasVci()) wake();
}

void StartupWatcher::apply(const WatcherPass& pass) {
  const QString on = QStringLiteral("ON");
  const QString off = QStringLiteral("OFF");
  if (pass.stopInitTip && initTipTimer_) emit Sign_QTimerONOFF(initTipTimer_, off);
  if (pass.stopPowerTip && powerTipTimer_ && powerTipTimer_->isActive())
    emit Sign_QTimerONOFF(powerTipTimer_, off);
  if (pass.startPowerTip && powerTipTimer_ && !powerTipTimer_->isActive())
    emit Sign_QTimerONOFF(powerTipTimer_, on);
  if (pass.startInitTip && initTipTimer_) emit Sign_QTimerONOFF(initTipTimer_, on);
  if (pass.toast == WatcherPass::Toast::Always ||
      (pass.toast == WatcherPass::Toast::WhileInitTipRuns && initTipTimer_ &&
       initTipTimer_->isActive()))
    emit SignalsTMsg(initializingText(), kToastMs);
}

}  // namespace korvain::app
