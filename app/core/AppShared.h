// The application-wide event bus and its store of the current VCI.
//
// Pages outside the main window and the window itself talk only through the
// one signal `signal(SharedSignal, QVariant)`; receivers test the id.  The
// bus also keeps the current device (serial number, DeviceInfo, model row)
// and the remote key read from the VCI.  Every member is guarded by one
// mutex; getters return copies.  The device is written by the VCI monitor
// thread, the remote key by the short-lived remote-key thread, which the
// bus outlives: its destructor waits for a read under way (bounded by the
// reader's own time-outs).
#pragma once

#include <QObject>
#include <QVariant>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "app/core/DeviceInfo.h"
#include "app/core/VciModel.h"

namespace korvain::app {

enum SharedSignal {
  DeviceRefreshed = 0,       // DeviceInfo, after every refresh
  DeviceChanged = 1,         // DeviceInfo, when the serial number changed
  LoginRequested = 2,        // -
  ReloadDrivers = 3,         // empty text
  CheckUpdateRequested = 4,  // -
  UserChanged = 5,           // text: user name or nickname
  UpdateAvailable = 6,       // bool
  RemoteKeyChanged = 8,      // text: the remote key
  ShowMessage = 9,           // text
};

class AppShared : public QObject {
  Q_OBJECT

 public:
  // Reads the VCI's remote key: serial number, VCI address, key out; the
  // main window binds it to the bus's own WiFi-module object.
  using RemoteKeyReader =
      std::function<bool(const std::string& sn, const std::string& vciIp, std::string& key)>;

  static AppShared& instance();

  AppShared();  // tests make their own buses; the program uses instance()
  ~AppShared() override;

  static void sendSignal(AppShared* target, SharedSignal id, const QVariant& data = QVariant());

  // The main window's description reader, about once a second (monitor
  // thread): refreshes the process-wide bus.
  static void updateDeviceMap(QVariantMap map);
  // The same on this bus.
  void refreshDevice(const QVariantMap& map);

  QString currentSn() const;
  DeviceInfo currentDevice() const;
  VciModel currentModel() const;
  QString remoteKey() const;

  // Stores the key and emits RemoteKeyChanged with it.
  void setRemoteKey(const QString& key);
  // Reads the remote key of the current VCI through the reader (an empty key
  // when there is no reader or the read fails) and stores it.
  void fetchRemoteKey();

  void setRemoteKeyReader(RemoteKeyReader reader);

 signals:
  void signal(korvain::app::SharedSignal sharedSignal, QVariant data);

 private:
  mutable std::mutex lock_;
  QString currentSn_;
  DeviceInfo currentDevice_;
  VciModel currentModel_;
  QString remoteKey_;
  RemoteKeyReader remoteKeyReader_;
  // Remote-key threads under way (under lock_); `fetchesDone_` is told when
  // the last one ends.
  int fetches_ = 0;
  std::condition_variable fetchesDone_;
};

}  // namespace korvain::app

Q_DECLARE_METATYPE(korvain::app::SharedSignal)
