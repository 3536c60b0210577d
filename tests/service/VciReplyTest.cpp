/*
 * Tests ParseReply together with IsAcceptedModel and FormatDescription. ParseReply turns a VCI's
 * discovery reply, the sender's address, the adapter it arrived on and a time stamp into a
 * DiscoveredVci. Case tables cover separators, key spelling, number parsing, field widths, the
 * connection type chosen from adapter and model, accepted model prefixes, and control characters.
 * FormatDescription's text is also parsed back to show it is a valid answer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/VciReply.h"

using namespace korvain::service;

namespace {

// The DHCP server defaults to empty. The "wifi vci access point" and "router" cases differ only by
// address and DHCP server.
AdapterAddress Adapter(uint32_t type, const std::string& description, const std::string& address,
                       const std::string& dhcp = "") {
  AdapterAddress a;
  a.type = type;
  a.description = description;
  a.address = address;
  a.dhcpServer = dhcp;
  return a;
}

// Type 6 like the "ethernet" case, but with a USB description and a link-local address, and it
// yields "USB".
const AdapterAddress kUsbAdapter =
    Adapter(6, "Realtek USB FE Family Controller #2", "169.254.20.5");

DiscoveredVci Parse(const std::string& text, const AdapterAddress& a = kUsbAdapter,
                    const std::string& sender = "169.254.1.2") {
  return ParseReply(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sender, a, 42);
}

}  // namespace

// testIP stays empty because the reply names neither testip nor vciip.
TEST(VciReply, LinkLocalAnswerOnUsbAdapterBecomesCurrentAsUsb) {
  const DiscoveredVci v = Parse("sn=W9CC2412A0000001,portnumber=W9CC01,vbatt=12000,count=1");
  EXPECT_STREQ(v.SN, "W9CC2412A0000001");
  EXPECT_STREQ(v.vciIP, "169.254.1.2");
  EXPECT_STREQ(v.testIP, "");
  EXPECT_EQ(v.vbatt, 12000u);
  EXPECT_STREQ(v.connType, "USB");
  EXPECT_EQ(v.lastSeen, 42);
  EXPECT_TRUE(IsAcceptedModel(v.portNumber));
}

struct ParseCase {
  const char* name;
  std::string text;
  const char* sn;
  const char* connType;
};

// The 8-byte head is skipped. When a reply holds a comma it is split at commas only, and CR LF
// inside a piece is dropped, so "sn=A1\r\nx=1" gives "A1x=1". Keys allow one blank on each side,
// so "sn  " matches nothing. A reply without any separator yields no fields, and one without
// "count" yields connType "NONE".
TEST(VciReply, SeparatorsBlanksAndHeads) {
  const std::string head("\0\0\0\0\x20\0\0\0", 8);
  const ParseCase cases[] = {
      {"comma", "sn=A1,portnumber=W9CC,count=1", "A1", "USB"},
      {"crlf", "sn=A1\r\nportnumber=W9CC\r\ncount=1\r\n", "A1", "USB"},
      {"lf", "sn=A1\nportnumber=W9CC\ncount=1", "A1", "USB"},
      {"comma wins over lines", "sn=A1\r\nx=1,portnumber=W9CC,count=1", "A1x=1", "USB"},
      {"one blank each side", "sn = A1,portnumber = W9CC,count = 1", "A1", "USB"},
      {"two blanks: key not recognised", "sn  =  A1,portnumber=W9CC,count=1", "", "USB"},
      {"upper-case keys", "SN=A1,PortNumber=W9CC,COUNT=1", "A1", "USB"},
      {"trailing separator", "sn=A1,portnumber=W9CC,count=1,", "A1", "USB"},
      {"pieces without =", "junk,sn=A1,portnumber=W9CC,,count=1", "A1", "USB"},
      {"later key wins", "sn=A1,sn=B2,portnumber=W9CC,count=1", "B2", "USB"},
      {"value keeps its =", "sn=A=1,portnumber=W9CC,count=1", "A=1", "USB"},
      {"no count", "sn=A1,portnumber=W9CC", "A1", "NONE"},
      {"8-byte head", head + "sn=A1,portnumber=W9CC,count=1", "A1", "USB"},
      {"no separator at all", "sn=A1", "", "NONE"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DiscoveredVci v = Parse(c.text);
    EXPECT_STREQ(v.SN, c.sn);
    EXPECT_STREQ(v.connType, c.connType);
  }
}

// vbatt " 13500mV" skips the blank and reads digits up to "m", giving 13500, while "x5" gives
// status 0. A vciip in the reply replaces the sender's address and also overrides testip.
TEST(VciReply, AllFieldsNumbersAndAddresses) {
  DiscoveredVci v = Parse(
      "sn=S1,testip=10.0.0.9,softver=V1,firmwareversion=V2,portnumber=W9DC01,key=77,"
      "vbatt= 13500mV,dllversion=V3,status=x5,count=1");
  EXPECT_STREQ(v.testIP, "10.0.0.9");
  EXPECT_STREQ(v.vciIP, "169.254.1.2");
  EXPECT_STREQ(v.softVer, "V1");
  EXPECT_STREQ(v.FirmwareVersion, "V2");
  EXPECT_STREQ(v.DllVersion, "V3");
  EXPECT_STREQ(v.key, "77");
  EXPECT_EQ(v.vbatt, 13500u);  // blank skipped, stops at "m"
  EXPECT_EQ(v.status, 0u);     // no digit first
  v = Parse("sn=S1,testip=10.0.0.9,vciip=192.168.5.5,portnumber=W9DC01,count=1,vbatt=99999999999");
  EXPECT_STREQ(v.vciIP, "192.168.5.5");
  EXPECT_STREQ(v.testIP, "192.168.5.5");
  // 99999999999 does not fit in 32 bits and is clamped to the largest value.
  EXPECT_EQ(v.vbatt, 0xFFFFFFFFu);
}

TEST(VciReply, ConnectionTypes) {
  struct Case {
    const char* name;
    std::string text;
    AdapterAddress adapter;
    const char* conn;
  } cases[] = {
      {"ethernet", "sn=A,portnumber=W9CC,count=1", Adapter(6, "Intel", "10.0.0.2"), "RJ45"},
      {"usb", "sn=A,portnumber=W9CC,count=1", kUsbAdapter, "USB"},
      {"wifi link-local", "sn=A,portnumber=W9CC,count=1", Adapter(71, "wl", "169.254.3.3"), "WIFI"},
      {"wifi vci access point", "sn=A,portnumber=W9CC,count=1",
       Adapter(71, "wl", "192.168.100.20", "192.168.100.1"), "WIFI"},
      {"router", "sn=A,portnumber=W9CC,count=1", Adapter(71, "wl", "192.168.1.20", "192.168.1.1"),
       "ROUTE"},
      {"other type", "sn=A,portnumber=W9CC,count=1", Adapter(0, "", ""), "NONE"},
      {"H81C is USB anywhere", "sn=A,portnumber=H81C,count=1", Adapter(71, "wl", "192.168.1.20"),
       "USB"},
      {"H8aT is USB anywhere", "sn=A,portnumber=H8aT,count=1", Adapter(6, "Intel", "10.0.0.2"),
       "USB"},
      {"H81C prefix only is not", "sn=A,portnumber=H81C01,count=1", Adapter(6, "x", "10.0.0.2"),
       "RJ45"},
      {"H81C without count", "sn=A,portnumber=H81C", Adapter(6, "x", "10.0.0.2"), "NONE"},
      {"loopback takes conntype", "sn=A,portnumber=W9CC,vciip=127.0.0.1,conntype=WIFI,count=1",
       kUsbAdapter, "WIFI"},
      {"loopback without conntype", "sn=A,portnumber=H81C,vciip=127.0.0.1,count=1", kUsbAdapter,
       "NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(Parse(c.text, c.adapter).connType, c.conn);
  }
}

// Acceptance is a case-sensitive prefix test at the start of portnumber: H8AT and w9cc fail, W9C
// is too short, and XW9CC has the prefix too late.
TEST(VciReply, ModelPrefixes) {
  const struct {
    const char* model;
    bool accepted;
  } cases[] = {{"W9CC", true},  {"W9DC01", true}, {"H81C2", true}, {"H8aT", true},
               {"W9QFx", true}, {"W9AC", true},   {"W9EC9", true}, {"H8AT", false},
               {"w9cc", false}, {"W9C", false},   {"", false},     {"XW9CC", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const DiscoveredVci v = Parse(std::string("sn=A,count=1,portnumber=") + c.model);
    EXPECT_EQ(IsAcceptedModel(v.portNumber), c.accepted);
  }
}

// Values are cut to their fields less the terminating NUL: SN to 19 characters, softVer to 127,
// vciIP and portNumber to 15. The cut model keeps its prefix, so it is still accepted.
TEST(VciReply, LongValuesAreCutToTheirFields) {
  const std::string longSn(40, 'S'), longVer(300, 'V'), longIp(30, '9');
  const DiscoveredVci v = Parse("sn=" + longSn + ",softver=" + longVer + ",vciip=" + longIp +
                                ",portnumber=W9CC0123456789ABCDEF,count=1");
  EXPECT_EQ(std::string(v.SN), longSn.substr(0, 19));
  EXPECT_EQ(std::string(v.softVer), longVer.substr(0, 127));
  EXPECT_EQ(std::string(v.vciIP), longIp.substr(0, 15));
  EXPECT_EQ(std::strlen(v.portNumber), 15u);
  EXPECT_TRUE(IsAcceptedModel(v.portNumber));
}

// Up to eight zero bytes, the head and nothing after it, give an empty result for every length.
TEST(VciReply, ReplyTooShortForItsHeadIsEmpty) {
  for (size_t len = 0; len <= 8; ++len) {
    SCOPED_TRACE(len);
    const uint8_t zeros[8] = {0};
    const DiscoveredVci v = ParseReply(zeros, len, "10.0.0.1", kUsbAdapter, 1);
    EXPECT_STREQ(v.SN, "");
    EXPECT_FALSE(IsAcceptedModel(v.portNumber));
  }
  // The explicit length keeps the embedded NUL and the text after it, which a C-string constructor
  // would stop at.
  const std::string withNul("sn=A\0B,portnumber=W9CC,count=1", 30);
  EXPECT_STREQ(Parse(withNul).SN, "AB");  // a NUL is a control character and goes
}

TEST(VciReply, DescriptionTextIsAValidAnswer) {
  DiscoveredVci v = Parse(
      "sn=W9CC1,softver=a,firmwareversion=b,dllversion=c,key=k,vbatt=11,"
      "status=2,portnumber=W9CC01,count=1");
  // The description is eleven "Name = value" lines ending in CR LF. They parse back because of the
  // CR LF separators and the single blanks around "=". The vciIP line sets both vciIP and testIP.
  const std::string text = FormatDescription(v);
  EXPECT_EQ(text,
            "SN = W9CC1\r\ntestIP = \r\nvciIP = 169.254.1.2\r\nFirmwareVersion = b\r\nsoftVer = "
            "a\r\nvbatt = 11\r\nportNumber = W9CC01\r\nkey = k\r\nDllVersion = c\r\nstatus = "
            "2\r\nconnType = USB\r\n");
  const DiscoveredVci back = Parse(text, AdapterAddress(), "127.0.0.1");
  EXPECT_STREQ(back.SN, "W9CC1");
  EXPECT_STREQ(back.vciIP, "169.254.1.2");
  EXPECT_STREQ(back.testIP, "169.254.1.2");
  EXPECT_EQ(back.vbatt, 11u);
  EXPECT_STREQ(back.connType, "NONE");  // no "count" in a description
}

// A value with CR LF (or any other control character) from a peer would add
// lines to the published description, such as a forged "vciIP" ahead of the
// real one: control characters are dropped before the value is stored.
TEST(VciReply, ControlCharactersNeverReachTheDescription) {
  const DiscoveredVci v = Parse(
      "sn=W9CC1\r\nvciIP = 6.6.6.6,softver=a\tb\x7f\x01"
      "c,key=\n\rk,portnumber=W9CC01,count=1");
  EXPECT_STREQ(v.SN, "W9CC1vciIP = 6.6.6.");
  EXPECT_STREQ(v.softVer, "abc");
  EXPECT_STREQ(v.key, "k");
  const std::string text = FormatDescription(v);
  size_t lines = 0;
  for (size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  // Eleven CR LF pairs, one per field, show that no value added a line.
  EXPECT_EQ(lines, 11u) << text;
  EXPECT_EQ(text.find("\nvciIP = 6.6.6.6"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nvciIP = 169.254.1.2\r\n"), std::string::npos) << text;
  for (const unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n') << int(c);
}
