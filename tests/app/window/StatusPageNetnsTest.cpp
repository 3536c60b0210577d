// The status page against the real discovery service and the VCI simulator
// on a private network (two namespaces joined by a veth pair): the window,
// in this process, reads the description area of the lab's root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFontMetrics>

#include "WindowTestSupport.h"
#include "e2e/service_NetnsLab.h"

namespace korvain::app {
namespace {

QString Text(Korvain& w, const char* name) {
  if (auto* label = w.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
  return QStringLiteral("<missing>");
}

TEST(StatusPageWithService, ShowsTheSimulatedVciAndClearsWhenItLeaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  test::NetnsLab lab;  // its root is this process's KORVAIN_ROOT meanwhile
  ASSERT_TRUE(lab.ok()) << "cannot make the network namespaces";
  ASSERT_TRUE(lab.Address("169.254.40.5/16", "169.254.4.2/16"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "169.254.4.2", "--discovery", "--sn", "W9CC2412A0000042",
                        "--disc-field", "vbatt=10875", "--disc-field", "status=1"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});

  QuietEnvironment quiet;
  QPoint start(0, 0);
  uint8_t showByte = 0;
  Korvain w(start, &showByte, nullptr, quiet.get());
  ASSERT_TRUE(
      WaitUntil([&] { return Text(w, "Lable_VCIID") == QLatin1String("W9CC2412A0000042"); }, 10000))
      << lab.Description() << test::ReadFile(svc.out) << test::ReadFile(sim.out);
  EXPECT_EQ(Text(w, "Label_VicSystemID"), "V1.2.3");
  EXPECT_EQ(Text(w, "Label_Vic_Firmware_Value"), "V2.0.1");
  EXPECT_EQ(Text(w, "Label_Vic_COMM_Library"), "V1.0.0.5");
  EXPECT_EQ(Text(w, "Label_OBD_Voltage"), "10.87V");
  EXPECT_EQ(w.form().Label_OBD_Voltage->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(Text(w, "Label_VCI_Status"), QObject::tr("Idle"));
  EXPECT_NE(Text(w, "Label_Vic_Connection_Value"), "--");

  // The simulator leaves: the service drops it after 3 s, the page clears.
  lab.Stop(sim);
  EXPECT_TRUE(WaitUntil([&] { return Text(w, "Lable_VCIID") == QLatin1String("--"); }, 10000));
  EXPECT_EQ(Text(w, "Label_OBD_Voltage"), "0V");
  EXPECT_EQ(Text(w, "Label_VCI_Status"), QObject::tr("None"));
}

// A serial number in a discovery answer that is markup (a picture read
// from /dev/zero) shows as written, and the window keeps answering while it
// lays the status page out and paints it.
TEST(StatusPageWithService, AMarkupSerialNumberShowsAsWrittenAndTheWindowKeepsAnswering) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  const QString sn = QStringLiteral("<img src=/dev/zero>");
  test::NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << "cannot make the network namespaces";
  ASSERT_TRUE(lab.Address("169.254.40.5/16", "169.254.4.2/16"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "169.254.4.2", "--discovery", "--sn", sn.toStdString(),
                        "--disc-field", "status=1"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});

  QuietEnvironment quiet;
  QPoint start(0, 0);
  uint8_t showByte = 0;
  Korvain w(start, &showByte, nullptr, quiet.get());
  w.show();
  auto* id = w.form().Lable_VCIID;
  ASSERT_TRUE(WaitUntil([&] { return id->text() == sn; }, 10000))
      << id->text().toStdString() << lab.Description() << test::ReadFile(svc.out);
  EXPECT_EQ(id->textFormat(), Qt::PlainText);
  // Painting the page lays the label out: read as markup, it would read
  // /dev/zero as a picture for many seconds and gigabytes, and be narrow.
  w.grab();
  id->ensurePolished();
  EXPECT_GE(id->sizeHint().width(), QFontMetrics(id->font()).horizontalAdvance(sn));
  // Still answering: a queued call runs at once.
  bool answered = false;
  QTimer::singleShot(0, &w, [&] { answered = true; });
  EXPECT_TRUE(WaitUntil([&] { return answered; }, 2000));
}

}  // namespace
}  // namespace korvain::app
