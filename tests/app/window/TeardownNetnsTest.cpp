// Closing the window while the name server never answers (a private network
// and mount namespace whose resolv.conf names a server that takes queries and
// never answers): the monitor's passes go on, and teardown waits for none of
// the name lookups under way.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>

#include "WindowTestSupport.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "support/SilentNameServer.h"

namespace korvain::app {
namespace {

QString Text(Korvain& w, const char* name) {
  if (auto* label = w.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
  return QStringLiteral("<missing>");
}

// The window with its own internet check, nothing started outside.
std::unique_ptr<Korvain> MakeWindow() {
  Korvain::Environment environment = Korvain::defaultEnvironment();
  environment.startService = nullptr;
  environment.runEchoport = [](const std::string&) {};
  environment.hasTray = [] { return true; };
  environment.quit = [] {};
  static QPoint start(0, 0);
  static uint8_t showByte = 0;
  return std::make_unique<Korvain>(start, &showByte, nullptr, environment);
}

TEST(WindowTeardown, ClosingDoesNotWaitForANameServerThatNeverAnswers) {
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  test::SilentNameServer names;
  if (!names.Start(&why)) GTEST_SKIP() << why;
  test::TempRoot root;
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  test::ScopedEnv env;
  env.Setting("CloudWebHost", "web.korvain.test");                   // Cloudtalker::InternetOk
  env.Setting("InternetCheckHost", "check.korvain.test");            // the window's internet check
  env.Setting("MappingServiceUrl", "https://mapping.korvain.test");  // the relay server lookup
  env.Setting("CloudApiUrl", "https://api.korvain.test");            // the pages' requests
  const wire::VciDescription vci = UsbVci();
  areas.publish(vci);  // so the firmware check and the code request run too

  auto w = MakeWindow();

  // The lookups are under way, and the passes go on meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return names.Asked("web"); }, 10000));
  EXPECT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == vci.SN.c_str(); }, 8000));
  areas.clear();
  EXPECT_TRUE(WaitUntil([&] { return Text(*w, "Lable_VCIID") == "--"; }, 8000))
      << "the status page still shows a VCI that has gone";
  EXPECT_TRUE(WaitUntil(
      [&] { return names.Asked("check") && names.Asked("mapping") && names.Asked("api"); }, 8000));

  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 1000) << "teardown waited for a name lookup";
}

// Without a VCI, the web API's host is first asked for by the program's
// version check (a background job 2 s after start, an HTTPS exchange whose
// deadline is 30 s): the window closes while that job waits for the name.
TEST(WindowTeardown, ClosingDoesNotWaitForAnExchangeInItsNameLookup) {
  std::string why;
  if (!test::EnterPrivateNetwork(false, &why)) GTEST_SKIP() << why;
  test::SilentNameServer names;
  if (!names.Start(&why)) GTEST_SKIP() << why;
  test::TempRoot root;
  ServiceAreas areas;
  ASSERT_TRUE(areas.ok());
  test::ScopedEnv env;
  env.Setting("CloudWebHost", "web.korvain.test");
  env.Setting("InternetCheckHost", "check.korvain.test");
  env.Setting("MappingServiceUrl", "https://mapping.korvain.test");
  env.Setting("CloudApiUrl", "https://api.korvain.test");
  auto w = MakeWindow();

  ASSERT_TRUE(WaitUntil([&] { return names.Asked("api"); }, 10000));
  QElapsedTimer t;
  t.start();
  w.reset();
  EXPECT_LT(t.elapsed(), 1000) << "teardown waited for an exchange's name lookup";
}

}  // namespace
}  // namespace korvain::app
