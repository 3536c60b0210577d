// The event bus carrying DeviceInfo from the monitor thread to the GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/core/AppShared.h"

using namespace korvain::app;

namespace {

// Records what reaches the GUI thread.
class Receiver : public QObject {
 public:
  struct Event {
    int id;
    QVariant data;
    bool onGuiThread;
  };
  explicit Receiver(AppShared& bus) {
    connect(&bus, &AppShared::signal, this, [this](SharedSignal id, QVariant data) {
      events.push_back({id, data, QThread::currentThread() == thread()});
    });
  }
  // Processes events until `count` have arrived (or 5 s).
  bool WaitFor(size_t count) {
    // QElapsedTimer measures the 5000 ms cap, so a missing event fails the test after 5 s instead
    // of hanging it.
    QElapsedTimer t;
    t.start();
    while (events.size() < count && t.elapsed() < 5000) {
      // Queued calls from other threads run only when this thread pumps its event loop; each pass
      // blocks for at most 10 ms, and the 2 ms sleep keeps the loop from spinning.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
    // The check is at-least, not exact: extra events may already be queued, so tests that need an
    // exact count pump once more and check size themselves.
    return events.size() >= count;
  }
  std::vector<Event> events;
};

// Builds the key-value map a monitor thread hands to refreshDevice; the 16-character serial and
// the IP are the pair the key readers below test for.
QVariantMap Description(const QString& sn) {
  QVariantMap m;
  m[QStringLiteral("SN")] = sn;
  m[QStringLiteral("key")] = QStringLiteral("k-123");
  // The model prefix and trailing space are there on purpose: the tests expect fromVariantMap to
  // reduce this to "V2.0.1", and "build 7" to "7".
  m[QStringLiteral("FirmwareVersion")] = QStringLiteral("MT7628 V2.0.1 ");
  m[QStringLiteral("softVer")] = QStringLiteral("1.0.5");
  m[QStringLiteral("DllVersion")] = QStringLiteral("build 7");
  m[QStringLiteral("vbatt")] = QStringLiteral("12.6");
  m[QStringLiteral("status")] = QStringLiteral("2");
  m[QStringLiteral("connType")] = QStringLiteral("USB");
  m[QStringLiteral("vciIP")] = QStringLiteral("169.254.1.2");
  return m;
}

void RefreshOnOtherThread(AppShared& bus, const QVariantMap& map) {
  // Running refreshDevice on a separate std::thread makes every signal it emits cross threads;
  // joining before returning keeps the by-reference captures alive for the whole call.
  std::thread monitor([&] { bus.refreshDevice(map); });
  monitor.join();
}

}  // namespace

TEST(DeviceInfoFromMap, FieldsAndFallbacks) {
  const DeviceInfo d = DeviceInfo::fromVariantMap(Description(QStringLiteral("W9CC000040100001")));
  EXPECT_EQ(d.FirmwareVersion, QStringLiteral("V2.0.1"));
  EXPECT_EQ(d.softVer, QStringLiteral("1.0.5"));
  EXPECT_EQ(d.DllVersion, QStringLiteral("7"));
  EXPECT_FLOAT_EQ(d.vbatt, 12.6f);
  EXPECT_EQ(d.status, 2);
  // Text that does not parse as a number falls back to 0, and keys absent from the map leave their
  // fields empty.
  QVariantMap bad;
  bad[QStringLiteral("vbatt")] = QStringLiteral("abc");
  bad[QStringLiteral("status")] = QStringLiteral("x1");
  const DeviceInfo e = DeviceInfo::fromVariantMap(bad);
  EXPECT_EQ(e.vbatt, 0.0f);
  EXPECT_EQ(e.status, 0);
  EXPECT_TRUE(e.SN.isEmpty());
  EXPECT_TRUE(e.vciIP.isEmpty());
}

TEST(EventBus, CarriesDeviceInfoAcrossThreads) {
  AppShared bus;
  std::atomic<int> keyReads{0};
  // The reader counts its calls and yields "314159" only for the exact serial and IP pair, so a
  // key read with the wrong arguments shows up as an empty key.
  bus.setRemoteKeyReader([&](const std::string& sn, const std::string& ip, std::string& key) {
    ++keyReads;
    key = sn == "W9CC000040100001" && ip == "169.254.1.2" ? "314159" : "";
    return true;
  });
  Receiver rx(bus);
  const QString sn = QStringLiteral("W9CC000040100001");

  // a VCI appears: DeviceChanged, DeviceRefreshed, then the remote key
  RefreshOnOtherThread(bus, Description(sn));
  ASSERT_TRUE(rx.WaitFor(3));
  EXPECT_EQ(rx.events[0].id, DeviceChanged);
  // DeviceRefreshed and the key's event come from two threads in either order
  const int keyAt = rx.events[1].id == RemoteKeyChanged ? 1 : 2;
  EXPECT_EQ(rx.events[3 - keyAt].id, DeviceRefreshed);
  EXPECT_EQ(rx.events[keyAt].id, RemoteKeyChanged);
  EXPECT_EQ(rx.events[keyAt].data.toString(), QStringLiteral("314159"));
  for (const auto& e : rx.events) EXPECT_TRUE(e.onGuiThread);
  ASSERT_TRUE(rx.events[0].data.canConvert<DeviceInfo>());
  const DeviceInfo carried = rx.events[0].data.value<DeviceInfo>();
  EXPECT_EQ(carried.SN, sn);
  EXPECT_EQ(carried.FirmwareVersion, QStringLiteral("V2.0.1"));
  EXPECT_EQ(bus.currentSn(), sn);
  EXPECT_EQ(bus.currentModel().name, QStringLiteral("W9738K"));
  EXPECT_EQ(bus.remoteKey(), QStringLiteral("314159"));

  // the same VCI again: only DeviceRefreshed, no new key read
  rx.events.clear();
  RefreshOnOtherThread(bus, Description(sn));
  ASSERT_TRUE(rx.WaitFor(1));
  // One more pump lets any stray extra event arrive, so the exact size check below catches it.
  QCoreApplication::processEvents();
  ASSERT_EQ(rx.events.size(), 1u);
  EXPECT_EQ(rx.events[0].id, DeviceRefreshed);
  EXPECT_EQ(keyReads.load(), 1);

  // the VCI goes: DeviceChanged with an empty device, default model, no key read
  rx.events.clear();
  // An empty map means the device has gone.
  RefreshOnOtherThread(bus, QVariantMap());
  ASSERT_TRUE(rx.WaitFor(2));
  EXPECT_EQ(rx.events[0].id, DeviceChanged);
  EXPECT_TRUE(rx.events[0].data.value<DeviceInfo>().SN.isEmpty());
  EXPECT_EQ(rx.events[1].id, DeviceRefreshed);
  EXPECT_EQ(bus.currentModel().imagePath, QStringLiteral(":/images/vci_default.png"));
  EXPECT_EQ(keyReads.load(), 1);
  EXPECT_EQ(bus.remoteKey(), QStringLiteral("314159"));  // the previous key stays

  // a serial number that is not 16 characters long reads no key
  rx.events.clear();
  // The 11-character serial is why the reader is not called, while both device events still come.
  RefreshOnOtherThread(bus, Description(QStringLiteral("W9CC0000401")));
  ASSERT_TRUE(rx.WaitFor(2));
  EXPECT_EQ(keyReads.load(), 1);
}

TEST(EventBus, FailedKeyReadGivesEmptyKey) {
  // setRemoteKey emits an event of its own, so with the three events of a new device four are
  // expected and DeviceChanged sits at index 1.
  AppShared bus;  // no reader bound
  Receiver rx(bus);
  bus.setRemoteKey(QStringLiteral("old"));
  RefreshOnOtherThread(bus, Description(QStringLiteral("W9DC000040G00001")));
  ASSERT_TRUE(rx.WaitFor(4));
  EXPECT_EQ(rx.events[1].id, DeviceChanged);
  const auto& key = rx.events[2].id == RemoteKeyChanged ? rx.events[2] : rx.events[3];
  EXPECT_EQ(key.id, RemoteKeyChanged);
  // With no reader bound, the read fails and an empty key replaces "old".
  EXPECT_EQ(key.data.toString(), QString());
  EXPECT_EQ(bus.remoteKey(), QString());
}

TEST(EventBus, SendSignalReachesQueuedReceivers) {
  AppShared bus;
  Receiver rx(bus);
  // sendSignal is static and is called off the GUI thread; the receiver still gets the call
  // through its own event loop.
  std::thread sender([&] { AppShared::sendSignal(&bus, ShowMessage, QStringLiteral("hello")); });
  sender.join();
  ASSERT_TRUE(rx.WaitFor(1));
  EXPECT_EQ(rx.events[0].id, ShowMessage);
  EXPECT_EQ(rx.events[0].data.toString(), QStringLiteral("hello"));
}

// A bus that goes while its remote-key thread reads waits for that read: the
// thread then stores the key into a bus that is still there.
TEST(EventBus, OutlivesItsRemoteKeyRead) {
  std::atomic<bool> reading{false}, readEnded{false};
  auto bus = std::make_unique<AppShared>();
  bus->setRemoteKeyReader([&](const std::string&, const std::string&, std::string& key) {
    reading = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    key = "314159";
    readEnded = true;
    return true;
  });
  // No Receiver or event loop is needed here: the test only checks when the read ends relative to
  // destruction.
  bus->refreshDevice(Description(QStringLiteral("W9CC000040100001")));
  const auto start = std::chrono::steady_clock::now();
  while (!reading && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(reading);
  // The reader is still sleeping its 300 ms here, so readEnded being true straight after reset
  // shows the destructor waited for it.
  bus.reset();
  EXPECT_TRUE(readEnded);
}
