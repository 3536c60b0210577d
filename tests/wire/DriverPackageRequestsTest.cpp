// The driver-package requests a member sends the service: each kind's bytes
// round trip, and anything but a whole request of a known kind is refused.
#include <gtest/gtest.h>

#include <string>

#include "wire/DriverPackageRequests.h"

using namespace korvain::wire;

// install is left at the kind a DriverRequest starts with. Each request leaves some fields at
// their defaults, and the round trip checks that those come back as well.
TEST(DriverPackageRequests, EachKindRoundTrips) {
  DriverRequest install;
  install.package = "J2534_0404";
  install.brand = "VOLVO";
  install.version = "1.2.0";
  DriverRequest on;
  on.kind = DriverRequestKind::kSwitch;
  on.package = "BMW";
  on.enable = true;
  DriverRequest remove;
  remove.kind = DriverRequestKind::kUninstall;
  remove.package = "TATA";
  remove.brand = "FORCE";
  // Each encoding must start with its kind's KindBytes and stay within kMaxInboxRequestBytes. It
  // must also decode to the same kind, package, brand, version and enable, and the bytes are
  // printed on failure.
  for (const DriverRequest& sent : {install, on, remove}) {
    const std::string bytes = sent.Encode();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(0, kDriverRequestKindBytes), DriverRequest::KindBytes(sent.kind));
    EXPECT_LE(bytes.size(), kMaxInboxRequestBytes);
    DriverRequest got;
    ASSERT_TRUE(DriverRequest::Decode(bytes.data(), bytes.size(), got)) << bytes;
    EXPECT_EQ(got.kind, sent.kind);
    EXPECT_EQ(got.package, sent.package);
    EXPECT_EQ(got.brand, sent.brand);
    EXPECT_EQ(got.version, sent.version);
    EXPECT_EQ(got.enable, sent.enable);
  }
  // Fixed texts pin down the layout. A request is the kind's bytes, then package, brand and
  // version separated by newlines, with none after the last. A switch leaves the brand empty and
  // writes enable as 1 where install writes its version.
  EXPECT_EQ(install.Encode(), std::string("KDI1J2534_0404\nVOLVO\n1.2.0"));
  EXPECT_EQ(on.Encode(), std::string("KDS1BMW\n\n1"));
  EXPECT_EQ(DriverRequest::Descriptors(DriverRequestKind::kInstall), 2u);
  EXPECT_EQ(DriverRequest::Descriptors(DriverRequestKind::kSwitch), 0u);

  // A newline in a field would read back as two fields, so Encode refuses by returning an empty
  // string. A package of exactly kMaxDriverRequestTextBytes is refused too, so one field cannot
  // reach the bound.
  DriverRequest hostile = install;
  hostile.package = "BMW\nIsDisable";
  EXPECT_EQ(hostile.Encode(), "") << "a field cannot hold another";
  hostile.package = std::string(kMaxDriverRequestTextBytes, 'x');
  EXPECT_EQ(hostile.Encode(), "");
}

TEST(DriverPackageRequests, MalformedRequestsAreRefused) {
  // The last case holds a package one byte under the text bound, yet the whole request with kind
  // bytes and newlines is longer than the bound, and it is refused.
  const std::string cases[] = {
      "",
      "KDI",                                                               // the kind cut
      "KCB1",                                                              // a companion build's
      "KDX1BMW\n\n",                                                       // no such kind
      "KDI1BMW\n",                                                         // a field short
      "KDI1BMW\n\n1.0\nmore",                                              // a field more
      "KDU1BMW\n\n",                                                       // uninstall takes two
      "KDS1BMW\n\nyes",                                                    // switch takes 0 or 1
      std::string("KDI1BMW\n\n1.0\0", 14),                                 // a NUL
      "KDI1" + std::string(kMaxDriverRequestTextBytes - 1, 'x') + "\n\n",  // past the bound
  };
  for (const std::string& bytes : cases) {
    DriverRequest got;
    EXPECT_FALSE(DriverRequest::Decode(bytes.data(), bytes.size(), got)) << bytes;
  }
  // kBusy and kMalformedSignature count as answers. The value just after kMalformedSignature and
  // kNoService do not.
  EXPECT_TRUE(IsDriverRequestAnswer(static_cast<uint8_t>(DriverRequestResult::kBusy)));
  EXPECT_TRUE(
      IsDriverRequestAnswer(static_cast<uint8_t>(DriverRequestResult::kMalformedSignature)));
  EXPECT_FALSE(
      IsDriverRequestAnswer(static_cast<uint8_t>(DriverRequestResult::kMalformedSignature) + 1));
  EXPECT_FALSE(IsDriverRequestAnswer(static_cast<uint8_t>(DriverRequestResult::kNoService)));
}
