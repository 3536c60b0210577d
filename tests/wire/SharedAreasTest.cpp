// The mailbox's list answer and selection, and the description text's one
// writer and its readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/DiscoveryAnswer.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

using namespace korvain::wire;

TEST(Mailbox, ListAnswerRoundTripAndBounds) {
  uint8_t box[kAreaSize];
  std::memset(box, 0xAB, sizeof box);
  box[0] = VCI_FUNC_LIST_REQUEST;
  std::vector<std::string> serials;
  for (int i = 0; i < 70; ++i) serials.push_back("SN" + std::to_string(i));
  serials[0] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // longer than a slot
  EXPECT_EQ(WriteListAnswer(box, serials), kMaxSlots);
  EXPECT_EQ(box[0], VCI_FUNC_LIST_REQUEST);  // the caller stores the 2
  EXPECT_EQ(std::string(reinterpret_cast<char*>(box + 1), 4), std::string(4, '\0'));
  const std::vector<std::string> read = ReadListAnswer(box);
  ASSERT_EQ(read.size(), 62u);
  EXPECT_EQ(read[0], "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(read[61], "SN61");
  EXPECT_EQ(box[kAreaSize - 1], 0);

  // A count larger than the area holds reads no further than slot 61.
  box[kMailboxCountOffset] = 0xFF;
  box[kMailboxCountOffset + 3] = 0x7F;
  EXPECT_EQ(ReadListAnswer(box).size(), 62u);
}

TEST(Mailbox, SelectionIsSixteenCharactersAtMost) {
  uint8_t box[kAreaSize] = {};
  box[kSlotOffset] = 'X';
  WriteSelection(box, "W9CC2412R0000009TAIL");
  EXPECT_EQ(ReadSelection(box), "W9CC2412R0000009");
  EXPECT_EQ(box[kSlotOffset], 'X');
  WriteSelection(box, "R00");
  EXPECT_EQ(ReadSelection(box), "R00");
  WriteSelection(box, "");
  EXPECT_EQ(ReadSelection(box), "");
}

TEST(VciDescription, WrittenTextReadsBack) {
  VciDescription d;
  d.SN = "W9CC2412A0000001";
  d.testIP = "169.254.20.5";
  d.vciIP = "169.254.1.2";
  d.FirmwareVersion = "V2.0.1";
  d.softVer = "V1.2.3";
  d.vbatt = 12500;
  d.portNumber = "W9CC01";
  d.key = "000000";
  d.DllVersion = "V1.0.0.5";
  d.status = 4294967295u;
  d.connType = kConnUsb;
  const std::string text = FormatDescription(d);
  EXPECT_EQ(text,
            "SN = W9CC2412A0000001\r\ntestIP = 169.254.20.5\r\nvciIP = 169.254.1.2\r\n"
            "FirmwareVersion = V2.0.1\r\nsoftVer = V1.2.3\r\nvbatt = 12500\r\nportNumber = "
            "W9CC01\r\nkey = 000000\r\nDllVersion = V1.0.0.5\r\nstatus = 4294967295\r\n"
            "connType = USB\r\n");
  const VciDescription back = ParseDescription(text);
  EXPECT_EQ(FormatDescription(back), text);
  // Every key is its own line: "key" does not find a part of another key.
  EXPECT_EQ(DescriptionValue(text, kKeyKey), "000000");
}

// A value with CR LF would add a line (a forged "vciIP" ahead of the real
// one): the writer drops control characters.
TEST(VciDescription, ValuesCannotAddLines) {
  VciDescription d;
  d.SN = "W9CC1\r\nvciIP = 6.6.6.6";
  d.vciIP = "169.254.1.2";
  d.softVer = std::string("a\tb\x7f\0c", 6);
  const std::string text = FormatDescription(d);
  EXPECT_EQ(DescriptionValue(text, kKeyVciIP), "169.254.1.2");
  EXPECT_EQ(DescriptionValue(text, kKeySN), "W9CC1vciIP = 6.6.6.6");
  EXPECT_EQ(DescriptionValue(text, kKeySoftVer), "abc");
  EXPECT_EQ(WithoutControlCharacters("\x01ok\x1f\x7f"), "ok");
}

TEST(VciDescription, ValueLookup) {
  struct Case {
    const char* text;
    bool bare;
    std::optional<std::string> vciIP;
  } cases[] = {
      {"SN = X\r\nvciIP = 1.2.3.4\r\nkey = 1\r\n", false, "1.2.3.4"},
      {"vciIP = 1.2.3.4", false, "1.2.3.4"},  // last line without CR LF
      {"vciIP = \r\n", false, ""},
      {"SN = X\r\nvciIP=1.2.3.4\r\n", false, std::nullopt},
      {"SN = X\r\nvciIP=1.2.3.4\r\n", true, "1.2.3.4"},
      {"vciIP=9.9.9.9\r\nvciIP = 1.2.3.4\r\n", true, "1.2.3.4"},  // spaced form first
      {"SN = X\r\n", true, std::nullopt},
      // A key inside another line's value is not a line of its own.
      {"SN = XvciIP = 6.6.6.6\r\nvciIP = 1.2.3.4\r\n", false, "1.2.3.4"},
      {"SN = XvciIP=6.6.6.6\r\n", true, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescriptionValue(c.text, kKeyVciIP, c.bare), c.vciIP) << c.text;
  const VciDescription empty = ParseDescription("");
  EXPECT_EQ(empty.SN, "");
  EXPECT_EQ(empty.vbatt, 0u);
  EXPECT_EQ(ReadDecimal(" 12000mV"), 12000u);
  EXPECT_EQ(ReadDecimal("x1"), 0u);
  EXPECT_EQ(ReadDecimal("99999999999"), 0xFFFFFFFFu);
}

TEST(DiscoveryAnswer, SplitKeepsEveryPiece) {
  EXPECT_EQ(SplitText("a,b,", ","), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(SplitText(",", ","), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(SplitText("a\r\nb", "\r\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(DiscoveryAnswer, HeadIsSkippedAndKeysAreLowerCase) {
  const std::string text = "SN = X1,vbatt=12000";
  const std::string withHead = AnswerHead(text.size()) + text;
  std::string out;
  ASSERT_TRUE(AnswerText(reinterpret_cast<const uint8_t*>(withHead.data()), withHead.size(), out));
  EXPECT_EQ(out, text);
  EXPECT_FALSE(AnswerText(reinterpret_cast<const uint8_t*>(withHead.data()), kAnswerHeadSize, out));
  const auto pairs = ParseAnswerPairs(out);
  EXPECT_EQ(pairs.at(kAnswerSN), "X1");
  EXPECT_EQ(pairs.at(kAnswerVbatt), "12000");
  EXPECT_TRUE(ParseAnswerPairs("sn=X1").empty());  // no separator, no pairs
}
