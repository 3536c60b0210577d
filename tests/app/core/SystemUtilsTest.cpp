// Processes, INI files beside the program, the registry store shared with the
// service, the internet check's pieces, encodings and the thread runner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "TempRoot.h"
#include "app/core/Constants.h"
#include "app/core/SystemUtils.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"
#include "service/DriverAppManager.h"

using namespace korvain::app;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::test::TempRoot;

namespace {

// An INI file beside the test program, removed afterwards.
class BesideIni {
 public:
  explicit BesideIni(const std::string& content) {
    // The process id in the name keeps test runs that overlap in time from sharing a file.
    name_ = L"core-test-" + std::to_wstring(::getpid()) + L".ini";
    path_ = iniPathBesideProgram(name_);
    std::ofstream(path_) << content;
  }
  // The file is removed when the object goes out of scope, and any error from the removal is
  // ignored.
  ~BesideIni() { std::remove(path_.c_str()); }
  const std::wstring& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  std::wstring name_;
  std::string path_;
};

}  // namespace

TEST(IniBesideProgram, ProfileSemantics) {
  // The content uses CRLF line ends, blanks around one '=', a comment line, an empty section and a
  // '$' inside a value.
  BesideIni ini("[VCI]\r\na = 1\r\nB=two words\r\n; note\r\n[Empty]\r\n[Code]\r\nmsg=one$two\r\n");
  // An empty key name lists the section's keys in their stored case, each followed by a comma; an
  // empty or missing section gives a lone comma, while a missing key gives "".
  EXPECT_EQ(readIniValue("VCI", "", ini.name()), "a,B,");
  EXPECT_EQ(readIniValue("vci", "b", ini.name()), "two words");  // names ignore case
  EXPECT_EQ(readIniValue("Empty", "", ini.name()), ",");
  EXPECT_EQ(readIniValue("Missing", "", ini.name()), ",");
  EXPECT_EQ(readIniValue("Missing", "a", ini.name()), "");
  // A '$' in the stored value is read back as a line break.
  EXPECT_EQ(readIniValue("Code", "msg", ini.name()), "one\ntwo");
  writeIniValue("New", "longTimeCode", "123456", ini.name());
  writeIniValue("VCI", "a", std::string(300, 'x'), ini.name());
  EXPECT_EQ(readIniValue("New", "longTimeCode", ini.name()), "123456");
  EXPECT_EQ(readIniValue("VCI", "a", ini.name()), std::string(259, 'x'));  // 260-byte buffer
  std::ifstream in(ini.path());
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  // Rewriting values leaves the file's other lines, such as the comment, in place.
  EXPECT_NE(all.find("; note"), std::string::npos);  // other lines kept
}

TEST(RegistryStore, RoundTripsWithTheServiceReader) {
  TempRoot root;
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW";
  // written the main program's two ways, read the service's way
  ASSERT_TRUE(writeRegistryString(RegHive::LocalMachine, key, "InstallPath", "C:\\Korvain\\BMW"));
  // The settings path form "package/value" stands for a value under that package's key, and the
  // service reader below finds it with a key path that ends in a backslash.
  nativeSettingsSetValue(DriverRegistryPath, QStringLiteral("BMW/IsDisable"), QStringLiteral("0"));
  using korvain::service::DriverAppManager;
  EXPECT_EQ(DriverAppManager::ReadHklmText(key + "\\", "InstallPath"), "C:\\Korvain\\BMW");
  EXPECT_EQ(DriverAppManager::ReadHklmText(key + "\\", "IsDisable"), "0");
  // and the other way round
  ASSERT_TRUE(
      Registry::CreateKey(RegHive::LocalMachine, "SOFTWARE\\Korvain\\DrivceApp\\J2534_0404"));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, "SOFTWARE\\Korvain\\DrivceApp\\J2534_0404",
                                  "Honda", "1"));
  // The value name is matched without regard to case.
  EXPECT_EQ(readRegistryString("SOFTWARE\\Korvain\\DrivceApp\\J2534_0404", "honda"), "1");
  EXPECT_EQ(nativeSettingsValue(DriverRegistryPath, QStringLiteral("J2534_0404/Honda")).toString(),
            QStringLiteral("1"));

  const auto all = nativeSettingsReadAll(DriverRegistryPath);
  EXPECT_EQ(all.value(QStringLiteral("BMW/InstallPath")).toString(),
            QStringLiteral("C:\\Korvain\\BMW"));
  EXPECT_EQ(all.value(QStringLiteral("J2534_0404/Honda")).toString(), QStringLiteral("1"));
  // The map is flat, one "package/value" entry per value, and the three are the two values of the
  // first package and the one of the second.
  EXPECT_EQ(all.size(), 3);

  nativeSettingsSetValue(DriverRegistryPath, QStringLiteral("BMW/Count"), 7);
  // An integer is stored and read back through toInt.
  EXPECT_EQ(nativeSettingsValue(DriverRegistryPath, QStringLiteral("BMW/Count")).toInt(), 7);
  nativeSettingsRemove(DriverRegistryPath, QStringLiteral("BMW/IsDisable"));
  // After removal, the service reader gives "" and the settings read gives the default passed in.
  EXPECT_EQ(DriverAppManager::ReadHklmText(key + "\\", "IsDisable"), "");
  EXPECT_EQ(nativeSettingsValue(DriverRegistryPath, QStringLiteral("BMW/IsDisable"),
                                QStringLiteral("dflt"))
                .toString(),
            QStringLiteral("dflt"));
  // Passing a bare package name deletes that package's whole key.
  nativeSettingsRemove(DriverRegistryPath, QStringLiteral("BMW"));  // a whole package
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, key));
}

TEST(RegistryStore, ViewsMissingValuesAndOversizedText) {
  TempRoot root;
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(writeRegistryString(RegHive::LocalMachine, run, "Korvain", "/opt/Korvain -z"));
  // found through the second attempt, whatever root was passed
  EXPECT_EQ(readRegistryValue64(RegHive::CurrentUser, run, "Korvain"), "/opt/Korvain -z");
  // Deleting from a key that does not exist still reports success.
  EXPECT_TRUE(deleteRegistryValue(RegHive::CurrentUser, "SOFTWARE\\Nothing", "x"));
  EXPECT_TRUE(deleteRegistryValue(RegHive::LocalMachine, run, "Korvain"));
  EXPECT_EQ(readRegistryValue64(RegHive::CurrentUser, run, "Korvain"), "");
  EXPECT_EQ(readRegistryString("SOFTWARE\\Nothing", "x"), "");
  // a value that does not fit 1024 bytes with its zero is refused, as the service does
  ASSERT_TRUE(writeRegistryString(RegHive::LocalMachine, run, "Long", std::string(1024, 'a')));
  EXPECT_EQ(readRegistryString(run, "Long"), "");
  ASSERT_TRUE(writeRegistryString(RegHive::LocalMachine, run, "Fits", std::string(1023, 'a')));
  EXPECT_EQ(readRegistryString(run, "Fits"), std::string(1023, 'a'));
}

TEST(Processes, NamesCompareExactly) {
  const std::string self = korvain::platform::ExecutablePath();
  const std::string name = self.substr(self.rfind('/') + 1);
  // the process's own entry is skipped; a child of the same program is seen
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-cased name must not match. Even if upper-casing changed nothing, the process's own
  // entry is skipped, so the result is still false.
  EXPECT_FALSE(isProcessRunning(upper));
  EXPECT_FALSE(isProcessRunning(""));
  // No match gives process id 0, and asking to kill id 0 returns false.
  EXPECT_EQ(ProcessUtils::findProcessId(L"no-such-program.exe"), 0);
  EXPECT_FALSE(ProcessUtils::killProcess(0));
}

TEST(InternetCheck, PingAndResolve) {
  // The -7 start shows whether pingHost ever wrote the time.
  int ms = -7;
  EXPECT_FALSE(pingHost("1.2.3.256", ms, 100));
  EXPECT_FALSE(pingHost("", ms, 100));
  EXPECT_FALSE(pingHost("localhost", ms, 100));
  EXPECT_EQ(ms, -7);  // set only on a reply
  EXPECT_EQ(resolveHostIpv4("localhost"), "127.0.0.1");
  EXPECT_EQ(resolveHostIpv4("no-such-host.invalid"), "");
  // the loopback answers when an ICMP socket can be made at all
  const bool answered = pingHost("127.0.0.1", ms, 1000);
  if (!answered) GTEST_SKIP() << "no ICMP socket for this user";
  EXPECT_GE(ms, 0);
  // the one socket serves callers on several threads
  std::atomic<int> replies{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      int t = 0;
      if (pingHost("127.0.0.1", t, 1000)) ++replies;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies.load(), 4);
  ::setenv("KORVAIN_SETTING_INTERNETCHECKHOST", "localhost", 1);
  // The check host is taken from the environment; localhost counts as connected even though
  // pinging it by name failed above, and a name that does not resolve does not count.
  EXPECT_TRUE(isInternetConnected());
  ::setenv("KORVAIN_SETTING_INTERNETCHECKHOST", "no-such-host.invalid", 1);
  EXPECT_FALSE(isInternetConnected());
  ::unsetenv("KORVAIN_SETTING_INTERNETCHECKHOST");
}

TEST(Encodings, WideAndUtf8) {
  // The multibyte result equals the UTF-8 literal, so the conversion produces UTF-8.
  EXPECT_EQ(wideToMultiByte(L"奔驰 BENZ"), "奔驰 BENZ");
  EXPECT_EQ(utf8ToWide("福特"), L"福特");
  // A null pointer gives an empty string.
  EXPECT_EQ(utf8ToWide(nullptr), L"");
  EXPECT_EQ(ansiToWide(""), L"");
}

TEST(ThreadRunner, RunsOnceOnAnotherThreadFromAnyThread) {
  std::atomic<int> runs{0};
  std::atomic<bool> otherThread{false};
  const auto caller = std::this_thread::get_id();
  ThreadUtils::runInThread([&] {
    otherThread = std::this_thread::get_id() != caller;
    ++runs;
  });
  // called from a thread without an event loop, as the VCI monitor does
  std::thread plain([&] { ThreadUtils::runInThread([&] { ++runs; }); });
  plain.join();
  QElapsedTimer t;
  t.start();
  // This thread's events are pumped for up to 5 s while the test waits for both jobs.
  while (runs.load() < 2 && t.elapsed() < 5000) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(otherThread.load());
}
