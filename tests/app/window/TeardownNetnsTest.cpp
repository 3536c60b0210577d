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

  // The window's own internet check, nothing started outside.
  Korvain::Environment environment = Korvain::defaultEnvironment();
  environment.startService = nullptr;
  environment.runEchoport = [](const std::string&) {};
  environment.hasTray = [] { return true; };
  environment.quit = [] {};
  QPoint start(0, 0);
  uint8_t showByte = 0;
  auto w = std::make_unique<Korvain>(start, &showByte, nullptr, environment);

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

}  // namespace
}  // namespace korvain::app
