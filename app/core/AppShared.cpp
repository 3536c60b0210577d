/*
 * Holds the current device, its model, serial number and remote key behind one mutex, and
 * announces changes through one Qt signal. refreshDevice converts the map, updates the state under
 * the lock and emits only after releasing it. A changed 16-character serial number starts a
 * background remote-key fetch counted in fetches_, and the destructor blocks until that count is
 * back to zero.
 */
#include "app/core/AppShared.h"

#include "app/core/SystemUtils.h"

namespace korvain::app {

AppShared& AppShared::instance() {
  static AppShared bus;
  return bus;
}

AppShared::AppShared() : currentModel_(DefaultVciModel()) {
  qRegisterMetaType<korvain::app::SharedSignal>("SharedSignal");
  qRegisterMetaType<korvain::app::SharedSignal>("korvain::app::SharedSignal");
  qRegisterMetaType<korvain::app::DeviceInfo>("DeviceInfo");
}

AppShared::~AppShared() {
  std::unique_lock<std::mutex> guard(lock_);
  // Fetch threads capture this, so the bus must not be destroyed while any of them still runs.
  fetchesDone_.wait(guard, [this] { return fetches_ == 0; });
}

void AppShared::sendSignal(AppShared* target, SharedSignal id, const QVariant& data) {
  if (target) emit target->signal(id, data);
}

void AppShared::updateDeviceMap(QVariantMap map) { instance().refreshDevice(map); }

void AppShared::refreshDevice(const QVariantMap& map) {
  const DeviceInfo device = DeviceInfo::fromVariantMap(map);
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    currentDevice_ = device;
    const QString previous = currentSn_;
    currentSn_ = device.SN;
    changed = previous != device.SN;
    // The model is looked up only on a new serial number; a refresh with the same one keeps the
    // earlier model.
    if (changed) currentModel_ = VciModel::findBySn(device.SN);
  }
  if (changed) {
    emit signal(DeviceChanged, QVariant::fromValue(device));
    // started after DeviceChanged is out, so RemoteKeyChanged always follows it
    if (device.SN.size() == 16) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before the thread starts, so a destructor that begins in the meantime already
        // waits for it.
        ++fetches_;
      }
      ThreadUtils::runInThread([this] {
        fetchRemoteKey();
        std::lock_guard<std::mutex> guard(lock_);
        if (--fetches_ == 0) fetchesDone_.notify_all();
      });
    }
  }
  emit signal(DeviceRefreshed, QVariant::fromValue(device));
}

QString AppShared::currentSn() const {
  std::lock_guard<std::mutex> guard(lock_);
  return currentSn_;
}

DeviceInfo AppShared::currentDevice() const {
  std::lock_guard<std::mutex> guard(lock_);
  return currentDevice_;
}

VciModel AppShared::currentModel() const {
  std::lock_guard<std::mutex> guard(lock_);
  return currentModel_;
}

QString AppShared::remoteKey() const {
  std::lock_guard<std::mutex> guard(lock_);
  return remoteKey_;
}

void AppShared::setRemoteKey(const QString& key) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    remoteKey_ = key;
  }
  emit signal(RemoteKeyChanged, key);
}

void AppShared::fetchRemoteKey() {
  std::string sn, ip;
  RemoteKeyReader reader;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ip = currentDevice_.vciIP.toStdString();
    sn = currentSn_.toUtf8().toStdString();
    // Copies are taken under the lock, so the reader runs without holding lock_ and
    // setRemoteKeyReader may replace it meanwhile.
    reader = remoteKeyReader_;
  }
  std::string key;
  if (!reader || !reader(sn, ip, key)) key.clear();
  setRemoteKey(QString::fromStdString(key));
}

void AppShared::setRemoteKeyReader(RemoteKeyReader reader) {
  std::lock_guard<std::mutex> guard(lock_);
  remoteKeyReader_ = std::move(reader);
}

}  // namespace korvain::app
