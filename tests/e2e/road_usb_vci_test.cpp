// The road of a VCI attached over USB, across the programs: the service
// finds the simulator by broadcast and publishes it, and a diagnostic
// application that names no VCI opens it through the published "vciIP".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service_NetnsLab.h"

using korvain::test::NetnsLab;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

TEST(UsbVciRoad, PublishedVciIsOpenedThroughTheDescriptionArea) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << "cannot make the network namespaces";
  ASSERT_TRUE(lab.Address("169.254.30.5/16", "169.254.3.2/16"));
  auto sim = lab.Start(lab.vci(), "vci-sim",
                       {"--bind", "169.254.3.2", "--discovery", "--sn", "W9CC2412A0000077"});
  auto svc = lab.Start(lab.pc(), "KorvainService", {});
  ASSERT_TRUE(PollUntil([&] {
    return lab.Description().find("vciIP = 169.254.3.2\r\n") != std::string::npos;
  })) << lab.Description()
      << ReadFile(svc.out);

  // The probe runs on the PC with a null open name: the library reads the
  // description area of the same root and connects to the published address.
  auto probe = lab.Start(lab.pc(), "j2534-probe", {"--name", "-", "--script", "version"});
  EXPECT_EQ(lab.Reap(probe, 30000), 0) << ReadFile(probe.out);
  const std::string text = ReadFile(probe.out);
  EXPECT_NE(text.find("PassThruOpen(\"(null)\")"), std::string::npos) << text;
  EXPECT_NE(text.find("firmware \"VCI-SIM 1.0.0\""), std::string::npos) << text;
  (void)sim;
}
