// What Airtuner makes of the module's answers, and which texts it lets through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "wifi-module/ModuleText.h"

using namespace korvain::wifi;

namespace {

// One access point's nine-line group (line 1 is the module's own index).
std::string Group(const std::string& ssid, const std::string& bssid = "00:11:22:33:44:55",
                  bool lastNewline = true) {
  // Nine lines in the order the parser reads them: the module's index, then channel "6", the name,
  // the BSSID, security, signal, mode, extension channel and type "In"; with `lastNewline` false
  // the text ends right after "In".
  return "1\n6\n" + ssid + "\n" + bssid + "\nWPA2PSK/AES\n80\n11b/g/n\nNONE\nIn" +
         (lastNewline ? "\n" : "");
}

// Copies each `ssid` as a C string, up to its first NUL, so cases compare only names, in the order
// ParseApList returned them.
std::vector<std::string> Names(const std::vector<survey_table>& list) {
  std::vector<std::string> v;
  for (const auto& r : list) v.emplace_back(r.ssid);
  return v;
}

// Every field of `record` ends with a NUL.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  // The template takes N from the array reference, so it works only on real arrays; a NUL in the
  // last byte shows the field was cut to fit and never fills its array completely.
  return field[N - 1] == '\0';
}

}  // namespace

// `what` is both the failure message and, cleaned up, the test's name; `names` lists the expected
// names in order.
struct ApListCase {
  const char* what;
  std::string text;
  std::vector<std::string> names;
};

// GoogleTest prints a parameter through PrintTo, so a failure shows the description rather than
// the whole test text, which can be hundreds of bytes.
void PrintTo(const ApListCase& c, std::ostream* os) { *os << c.what; }

class ApListTable : public ::testing::TestWithParam<ApListCase> {};

TEST_P(ApListTable, Names) {
  EXPECT_EQ(Names(ParseApList(GetParam().text)), GetParam().names) << GetParam().what;
}

// The long-name case shows cutting comes before the duplicate check: 40 N's and 32 N's plus "x"
// both become 32 N's, so the second is dropped. "Group + 2" gives a tenth line that starts a group
// which never completes, so it adds no record.
INSTANTIATE_TEST_SUITE_P(
    ModuleText, ApListTable,
    ::testing::Values(
        ApListCase{"empty answer", "", {}},
        ApListCase{"one group ending in newline is kept", Group("Alpha"), {"Alpha"}},
        ApListCase{
            "last group without final newline is kept", Group("Alpha", "b", false), {"Alpha"}},
        ApListCase{
            "one more character starts an incomplete group", Group("Alpha") + "2", {"Alpha"}},
        ApListCase{"three groups, the last one kept",
                   Group("Alpha") + Group("Beta") + Group("Gamma"),
                   {"Alpha", "Beta", "Gamma"}},
        ApListCase{"eight lines are incomplete", "1\n6\nAlpha\nb\nsec\n80\nmode\next\n", {}},
        ApListCase{"duplicate names: the first is kept",
                   Group("Alpha") + Group("Alpha", "other"),
                   {"Alpha"}},
        ApListCase{"a blank name is left out", Group(" ") + Group("Beta"), {"Beta"}},
        ApListCase{
            "an empty name is kept once", Group("") + Group("") + Group("Beta"), {"", "Beta"}},
        ApListCase{"long names are cut to 32 characters",
                   Group(std::string(40, 'N')) + Group(std::string(32, 'N') + "x"),
                   {std::string(32, 'N')}}),
    [](const ::testing::TestParamInfo<ApListCase>& info) {
      // Parameter names may hold only letters, digits and underscores, so "empty answer" becomes
      // "empty_answer".
      std::string n = info.param.what;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(ModuleText, ApListFieldsAreFilledAndBounded) {
  const std::string longLine(200, 'x');
  std::string text = "idx\n";
  // An "idx" line and eight 200-byte lines form a second group whose fields all overflow their
  // arrays.
  for (int i = 0; i < 8; ++i) text += longLine + "\n";
  const auto list = ParseApList(Group("Alpha", "aa:bb") + text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].channel, "6");
  EXPECT_STREQ(list[0].bssid, "aa:bb");
  EXPECT_STREQ(list[0].security, "WPA2PSK/AES");
  EXPECT_STREQ(list[0].signal, "80");
  EXPECT_STREQ(list[0].mode, "11b/g/n");
  EXPECT_STREQ(list[0].extch, "NONE");
  EXPECT_STREQ(list[0].type, "In");
  const survey_table& r = list[1];
  EXPECT_TRUE(Terminated(r.channel) && Terminated(r.ssid) && Terminated(r.bssid) &&
              Terminated(r.security) && Terminated(r.signal) && Terminated(r.mode) &&
              Terminated(r.extch) && Terminated(r.type));
  // The lengths show each field's limit: a cut channel keeps 3 characters, a name 32 and a type 4.
  EXPECT_EQ(std::strlen(r.channel), 3u);
  EXPECT_EQ(std::strlen(r.ssid), 32u);
  EXPECT_EQ(std::strlen(r.type), 4u);
}

TEST(ModuleText, ApInfoTakesSixLinesInOrderAndBoundsThem) {
  // Six lines in the order name, BSSID, channel, security, cipher, status; the 200-byte status is
  // cut to 86 characters and the seventh line is ignored.
  const apclient_info full =
      ParseApInfo("Workshop\naa:bb\n6\nWPA2PSK\nAES\n" + std::string(200, 's') + "\nextra\n");
  EXPECT_STREQ(full.ssid, "Workshop");
  EXPECT_STREQ(full.bssid, "aa:bb");
  EXPECT_STREQ(full.channel, "6");
  EXPECT_STREQ(full.security, "WPA2PSK");
  EXPECT_STREQ(full.cipher, "AES");
  EXPECT_EQ(std::string(full.status), std::string(86, 's'));
  EXPECT_EQ(full.status[86], '\0');
  for (char c : full.reserved) EXPECT_EQ(c, '\0');

  // Lines that are missing leave their fields empty rather than failing.
  const apclient_info partial = ParseApInfo("OnlyName\n");
  EXPECT_STREQ(partial.ssid, "OnlyName");
  EXPECT_STREQ(partial.bssid, "");
  EXPECT_STREQ(partial.status, "");

  const apclient_info none = ParseApInfo("");
  EXPECT_EQ(std::memcmp(&none, &partial, 20), 0);
  EXPECT_STREQ(none.ssid, "");
}

// Only a prefix match counts: "connecte" is too short, and "disconnected" does not start with the
// word.
TEST(ModuleText, ClientConnectedOnlyWhenTheAnswerBeginsWithConnected) {
  const std::pair<const char*, bool> cases[] = {
      {"connected", true},     {"connected to Workshop", true},
      {"disconnected", false}, {"not connected", false},
      {"connecte", false},     {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ClientConnected(text), expected) << text;
}

TEST(ModuleText, WifiInfoIsNameCommaPassword) {
  auto bytes = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
  // The name runs to the first NUL and the password to the next NUL or the end, joined by a comma;
  // anything after the second NUL is dropped.
  EXPECT_EQ(WifiInfoText(bytes("name\0secret\0", 12)), "name,secret");
  EXPECT_EQ(WifiInfoText(bytes("name\0secret", 11)), "name,secret");
  EXPECT_EQ(WifiInfoText(bytes("name\0secret\0junk", 16)), "name,secret");
  // A lone NUL gives "" with no comma, while a name with no NUL at all still gets one: "name,".
  EXPECT_EQ(WifiInfoText(bytes("\0", 1)), "");
  EXPECT_EQ(WifiInfoText({}), "");
  EXPECT_EQ(WifiInfoText(bytes("name", 4)), "name,");
}

// The text ends at the first NUL, or at the end of the bytes if there is none.
TEST(ModuleText, ReplyTextStopsAtTheFirstNul) {
  EXPECT_EQ(ReplyText({'O', 'K', 0, 'x'}), "OK");
  EXPECT_EQ(ReplyText({'O', 'K'}), "OK");
  EXPECT_EQ(ReplyText({}), "");
}

// Blanks and apostrophes go as typed; quotation marks, backslashes, the
// shell's special characters and control characters are refused, each
// named in the reason.
TEST(ModuleText, ConnectTextRefusesWhatTheCommandLineCannotCarry) {
  // Name and key are joined with single spaces and no quoting, which is why each refused character
  // below makes the whole text empty.
  EXPECT_EQ(ConnectText("Workshop", "key12345"), "api connect_to_ap Workshop key12345");
  EXPECT_EQ(ConnectText("Guest Net", "guest guest"), "api connect_to_ap Guest Net guest guest");
  EXPECT_EQ(ConnectText("Bob's phone", "it's-mine"), "api connect_to_ap Bob's phone it's-mine");
  EXPECT_EQ(ConnectText(std::string(32, 'n'), std::string(64, 'k')),
            "api connect_to_ap " + std::string(32, 'n') + " " + std::string(64, 'k'));
  // The string "a\x7f" "b" is split because a hex escape takes every hex digit that follows it, so
  // it would swallow the 'b'.
  const std::pair<std::string, std::string> refused[] = {
      {"", "is empty"},
      {"a\"b", "holds the character '\"'"},
      {"a\\b", "holds the character '\\'"},
      {"a;b", "holds the character ';'"},
      {"a&b", "holds the character '&'"},
      {"a|b", "holds the character '|'"},
      {"a$b", "holds the character '$'"},
      {"a`b", "holds the character '`'"},
      {"a<b", "holds the character '<'"},
      {"a>b", "holds the character '>'"},
      {"a(b", "holds the character '('"},
      {"a)b", "holds the character ')'"},
      {"a\nb", "holds the control character 0x0A"},
      {"a\tb", "holds the control character 0x09"},
      {"a\x7f"
       "b",
       "holds the control character 0x7F"},
      {std::string("a\0b", 3), "holds the control character 0x00"},
  };
  for (const auto& [bad, reason] : refused) {
    EXPECT_EQ(ConnectNameFault(bad), reason) << "[" << bad << "]";
    EXPECT_EQ(ConnectKeyFault(bad), reason) << "[" << bad << "]";
    EXPECT_EQ(ConnectText(bad, "key12345"), "") << "name [" << bad << "]";
    EXPECT_EQ(ConnectText("Workshop", bad), "") << "key [" << bad << "]";
  }
  // The limits are 32 bytes for a network name and 64 for a key, so the 32- and 64-byte values
  // above pass.
  EXPECT_EQ(ConnectNameFault(std::string(33, 'n')), "is longer than 32 bytes");
  EXPECT_EQ(ConnectKeyFault(std::string(65, 'k')), "is longer than 64 bytes");
  EXPECT_EQ(ConnectText(std::string(33, 'n'), "key12345"), "");
  EXPECT_EQ(ConnectText("Workshop", std::string(65, 'k')), "");
  // The VCI's own WiFi name may hold blanks but no comma.
  EXPECT_EQ(WifiNameFault("Bay 3"), "");
  // A comma is refused because Get_Wifi_Info reports name and password joined by a comma, and a
  // comma in the name would make that answer ambiguous.
  EXPECT_EQ(WifiNameFault("Bay,3"), "holds the character ','");
  EXPECT_EQ(WifiPasswordFault(std::string(65, 'p')), "is longer than 64 bytes");
  EXPECT_EQ(RemoteKeyFault(""), "is empty");
}

// A hostile module's answer of 1 MiB (tens of thousands of groups, every
// name new) is read in one pass, well inside the operation's 7.5 s, and
// gives at most kMaxAccessPoints records.
TEST(ModuleText, MebibyteApListIsParsedWithinTheOperationsLimit) {
  std::string text;
  // Each group is "1", "6", a new name "n<i>" and six empty lines, nine lines in all, so a
  // mebibyte holds tens of thousands of groups with no duplicate to drop.
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += "1\n6\nn" + std::to_string(i) + "\n\n\n\n\n\n\n";
  const auto start = std::chrono::steady_clock::now();
  const auto list = ParseApList(text);
  const auto took = std::chrono::steady_clock::now() - start;
  // Only the first kMaxAccessPoints names are kept, in answer order, from "n0" to
  // "n<kMaxAccessPoints - 1>".
  ASSERT_EQ(list.size(), kMaxAccessPoints);
  EXPECT_STREQ(list.front().ssid, "n0");
  EXPECT_STREQ(list.back().ssid, ("n" + std::to_string(kMaxAccessPoints - 1)).c_str());
  EXPECT_LT(took, std::chrono::milliseconds(7500));
  // The same size of one name over and over: one record.
  std::string same;
  while (same.size() < (1u << 20)) same += Group("Alpha");
  // Here every group repeats one name, so duplicates are dropped and a single record is left.
  EXPECT_EQ(Names(ParseApList(same)), std::vector<std::string>{"Alpha"});
}

TEST(ModuleText, SerialNumbersWithoutRemoteKey) {
  // The cases show a serial counts only when it holds W9CC, not necessarily at its start:
  // "V2A058R3ZY000001" holds no W9CC and is false; empty and null serials are false.
  EXPECT_TRUE(HasNoRemoteKey("W9CC58R000000001"));
  EXPECT_TRUE(HasNoRemoteKey("xx3ZYxxW9CCxx"));
  EXPECT_FALSE(HasNoRemoteKey("W9CC2412A0000001"));
  EXPECT_FALSE(HasNoRemoteKey("V2A058R3ZY000001"));
  EXPECT_FALSE(HasNoRemoteKey(""));
  EXPECT_FALSE(HasNoRemoteKey(nullptr));
}
