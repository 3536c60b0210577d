/*
 * Tests the relay frame builders and FrameReader, the status-name tables of the three families,
 * MD5, QuorvexLogger's file handling, the bounded-text helpers and the UDP checksum. The frame
 * tests build frames with one seed and deliver them through Feed in chunks cut at chosen offsets.
 * Each case records which types came out and whether the stream broke. Every logger test installs
 * a null logger before reading a file back or ending, so no logger carries over into the next
 * test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "platform/RootPath.h"
#include "relay/common/MD5.h"
#include "relay/common/PeerText.h"
#include "relay/common/QuorvexLogger.h"
#include "relay/common/RawUdp.h"
#include "relay/common/RelayStatus.h"
#include "wire/Bytes.h"
#include "wire/RelayFrame.h"

using namespace korvain::relay;
using korvain::test::TempRoot;

namespace {

// Every frame here is built and read with this seed. A reader holding another seed reports Broken.
constexpr uint32_t kSeed = 0x1234ABCD;

// Joins frames back to back, as a single read can deliver them.
Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ReadOutcome {
  std::vector<uint8_t> types;
  bool broken = false;
};

// Feeds the stream in chunks cut at `cuts` (offsets) and collects the frames.
ReadOutcome Feed(const Bytes& stream, const std::vector<size_t>& cuts) {
  FrameReader reader(kSeed);
  ReadOutcome outcome;
  size_t start = 0;
  // The stream's size is added as the last end, so the tail is always delivered. For ping, which
  // is 17 bytes, cuts {2} feed bytes 0–2 and then 2–17.
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    reader.Append(stream.data() + start, end - start);
    start = end;
    FrameView view;
    for (;;) {
      const auto r = reader.Next(view);
      // NeedMore ends this chunk. Broken returns at once and keeps the types read before it.
      if (r == FrameReader::Result::NeedMore) break;
      if (r == FrameReader::Result::Broken) {
        outcome.broken = true;
        return outcome;
      }
      outcome.types.push_back(view.type());
    }
    // Compact runs between chunks, as ReadLoop does after each recv.
    reader.Compact();
  }
  return outcome;
}

// Only the 4-byte length field matters here. The 12 zero bytes after it never form a frame.
Bytes WithLength(uint32_t length) {
  Bytes b(16, 0);
  korvain::wire::WriteLE32(b.data(), length);
  return b;
}

}  // namespace

TEST(RelayFrame, LayoutAndCheckValue) {
  const uint8_t data[] = {'a', 'b'};
  const Bytes f = BuildAddressFrame(kSeed, RELAY_MSG_TCP_DATA, kVciAddress, kVciPort, data, 2);
  // 17 = 4 bytes of length + 1 of type + 4 of address + 2 of port + 2 of data + 4 of check value.
  // The length field counts the whole frame, itself included.
  ASSERT_EQ(f.size(), 17u);
  EXPECT_EQ(korvain::wire::ReadLE32(f.data()), 17u);
  EXPECT_EQ(f[4], 19);
  // 169.254.100.1 is stored as 01 64 FE A9, the port little-endian.
  EXPECT_EQ(Bytes(f.begin() + 5, f.begin() + 11), (Bytes{0x01, 0x64, 0xFE, 0xA9, 0xE1, 0x97}));
  // Without data, the same layout is 15 bytes.
  EXPECT_EQ(BuildAddressFrame(kSeed, RELAY_MSG_TCP_OPEN, 1, 2).size(), 15u);
  FrameReader reader(kSeed);
  reader.Append(f.data(), f.size());
  FrameView view;
  ASSERT_EQ(reader.Next(view), FrameReader::Result::Frame);
  EXPECT_EQ(view.address(), kVciAddress);
  EXPECT_EQ(view.port(), kVciPort);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.dataLength()), "ab");
  // Another seed does not check out.
  FrameReader other(kSeed + 1);
  other.Append(f.data(), f.size());
  // The seed enters the check value, so the same bytes fail under seed + 1.
  EXPECT_EQ(other.Next(view), FrameReader::Result::Broken);
}

TEST(RelayFrame, ReaderTable) {
  const uint8_t stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes ping = BuildFrame(kSeed, RELAY_MSG_PING, stamp, 8);
  const Bytes doip = BuildFrame(kSeed, RELAY_MSG_DOIP_MODE, stamp, 4);
  const Bytes data = BuildAddressFrame(kSeed, RELAY_MSG_TCP_DATA, 5, 6, stamp, 8);
  const Bytes three = Concat({ping, doip, data});
  Bytes flipped = three;
  // Byte 6 of the second frame lies in its payload, so its check value fails after ping has been
  // read.
  flipped[ping.size() + 6] ^= 0x10;  // one bit inside the second frame
  Bytes huge = WithLength(kMaxRelayFrame + 1);
  // Only the 4 length bytes are present, so the reader has to reject on the length alone instead
  // of waiting for more bytes.
  huge.resize(4);

  struct Case {
    const char* name;
    Bytes stream;
    std::vector<size_t> cuts;
    std::vector<uint8_t> types;
    bool broken;
  };
  // Types: 1 is ping, 22 is DoIP mode, 19 is TCP data. An empty frame is 4 + 1 + 4 = 9 bytes, so
  // length 8 is refused. The single-byte case feeds the 23-byte data frame in 23 chunks. The cut
  // at ping.size() + 3 falls inside the second frame's length field.
  std::vector<Case> cases = {
      {"one frame, one read", ping, {}, {1}, false},
      {"three frames merged in one read", three, {}, {1, 22, 19}, false},
      {"split inside the length field", ping, {2}, {1}, false},
      {"split before the check value", ping, {13}, {1}, false},
      {"split into single bytes",
       data,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22},
       {19},
       false},
      {"merge with a split tail", three, {ping.size() + 3}, {1, 22, 19}, false},
      {"flipped bit drops the link after the good frame", flipped, {}, {1}, true},
      {"length 0", WithLength(0), {}, {}, true},
      {"length 8, shorter than an empty frame", WithLength(8), {}, {}, true},
      {"length past the maximum, seen from its 4 bytes", huge, {}, {}, true},
      {"incomplete frame waits", Bytes(ping.begin(), ping.end() - 1), {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome out = Feed(c.stream, c.cuts);
    EXPECT_EQ(out.types, c.types);
    EXPECT_EQ(out.broken, c.broken);
  }
}

TEST(RelayFrame, MinimumLengthsPerType) {
  const uint8_t four[4] = {};
  // A ping carrying 4 bytes in a 13-byte view is too short. The ping built above carries 8.
  EXPECT_FALSE(
      (FrameView{BuildFrame(kSeed, RELAY_MSG_PING, four, 4).data(), 13}.hasMinimumLength()));
  const Bytes shortAddress = BuildFrame(kSeed, RELAY_MSG_TCP_DATA, four, 4);
  // 4 bytes of payload can't hold the 6-byte address and port of an address frame.
  EXPECT_FALSE((FrameView{shortAddress.data(), static_cast<uint32_t>(shortAddress.size())}
                    .hasMinimumLength()));
  const Bytes mode = BuildFrame(kSeed, RELAY_MSG_DOIP_MODE, four, 4);
  EXPECT_TRUE((FrameView{mode.data(), static_cast<uint32_t>(mode.size())}.hasMinimumLength()));
}

TEST(RelayStatus, FamiliesKeepTheirOwnNumbers) {
  EXPECT_EQ(haven::SER_SOCKET_STATUS_NO_ERR, 0);
  EXPECT_EQ(rover::SER_SOCKET_STATUS_NO_ERR, 1);
  EXPECT_STREQ(haven::StatusName(5), "SER_SOCKET_STATUS_ERR_KEY");
  EXPECT_STREQ(rover::StatusName(5), "SER_SOCKET_STATUS_WAIT_CTRL_CONN");
  EXPECT_STREQ(haven::StatusName(9), "unknown");
  EXPECT_STREQ(shadow::StatusName(16), "REMOTE_STATUS_LOAD_PASSTHRU_ERR");
  EXPECT_STREQ(shadow::StatusName(9), "UNKNOW");
  // Every value of the technician-side family, as the log names it.
  const char* const havenNames[] = {
      "SER_SOCKET_STATUS_DISCONN", "SER_SOCKET_STATUS_NO_INIT",  "SER_SOCKET_STATUS_NO_ERR",
      "SER_SOCKET_STATUS_CONN_OK", "SER_SOCKET_STATUS_CONN_ERR", "SER_SOCKET_STATUS_CONN_RET",
      "SER_SOCKET_STATUS_NO_FIND", "SER_SOCKET_STATUS_ERR_KEY",  "unknown"};
  // value + 2 maps -2..6 onto indices 0..8. 6 is past the family's last value, so it prints
  // "unknown".
  for (int32_t value = -2; value <= 6; ++value) {
    EXPECT_STREQ(haven::StatusName(value), havenNames[value + 2]) << value;
  }
}

TEST(MD5, Rfc1321Suite) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [text, digest] : suite) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MD5(text).hexdigest(), digest);
    // The same digest when fed in uneven pieces.
    MD5 pieces;
    // Seven-byte pieces. The 80-character text goes in as 11 pieces of 7 and one of 3. For the
    // empty text the loop never runs.
    for (size_t i = 0; i < text.size(); i += 7) {
      pieces.update(text.data() + i, std::min<size_t>(7, text.size() - i));
    }
    EXPECT_EQ(pieces.finalize().hexdigest(), digest);
  }
}

TEST(MD5, HexdigestOnlyAfterFinalize) {
  MD5 md5;
  md5.update("abc", 3);
  EXPECT_EQ(md5.hexdigest(), "");
  md5.finalize();
  md5.finalize();  // a second call changes nothing
  EXPECT_EQ(md5.hexdigest(), "900150983CD24FB0D6963F7D28E17F72");
}

class LoggerTest : public ::testing::Test {
 protected:
  // MakeDirs runs after root_ is constructed, so the log folder exists before each test opens a
  // log.
  void SetUp() override { korvain::platform::MakeDirs(QuorvexLogger::Folder()); }
  void TearDown() override { QuorvexLogger::Install(nullptr); }
  static std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  TempRoot root_;
};

TEST_F(LoggerTest, LinesFromSeveralThreadsStayWhole) {
  QuorvexLogger::OpenNew("Linkhaven");
  const std::string path = QuorvexLogger::CurrentPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::regex_search(path, std::regex(R"(/Linkhaven\d{4}(_\d\d){5}_\d{3}\.log$)")));
  constexpr int kThreads = 6, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        QuorvexLogger::Write("Linkhaven_implement::Ser_read", "thread %d line %d", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string longName = "Linkhaven_implement::AVeryLongOperationNameIndeed";
  QuorvexLogger::Write(longName.c_str(), "%s", "tail");
  QuorvexLogger::Install(nullptr);

  const auto lines = Lines(path);
  // 6 × 200 lines plus the tail makes 1201. A torn or merged line would change the count or fail
  // the regex.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
  const std::regex format(
      R"(^\[\d\d:\d\d:\d\d\.\d{3}\|[0-9A-F]{4}\]  Linkhaven_implement::Ser_read {6}thread \d line \d+$)");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], format)) << lines[i];
  }
  // A name longer than 33 characters is written whole, two blanks after it.
  EXPECT_NE(lines.back().find("]  " + longName + "  tail"), std::string::npos) << lines.back();
}

TEST_F(LoggerTest, EachOpeningMakesANewFileAndLongMessagesAreCut) {
  QuorvexLogger::OpenNew("Linkhaven");
  const std::string first = QuorvexLogger::CurrentPath();
  QuorvexLogger::Write("op", "%s", std::string(20000, 'x').c_str());
  QuorvexLogger::OpenNew("Linkhaven");
  const std::string second = QuorvexLogger::CurrentPath();
  EXPECT_NE(first, second);
  QuorvexLogger::Write("op", "%s", "second");
  QuorvexLogger::Install(nullptr);
  const auto a = Lines(first), b = Lines(second);
  ASSERT_EQ(a.size(), 1u);
  // The 20000-character message is cut to one line under 8192 characters. The second OpenNew
  // leaves that file with only its own line.
  EXPECT_LT(a[0].size(), 8192u);
  ASSERT_EQ(b.size(), 1u);
}

// A user's sessions are the user's alone (0600), and the log goes only into
// the user's own folder: never through another user's link in its place,
// nor into another user's folder.
TEST_F(LoggerTest, FilesAreTheUsersAloneInTheUsersOwnFolder) {
  QuorvexLogger::OpenNew("Linkrover");
  const std::string path = QuorvexLogger::CurrentPath();
  ASSERT_FALSE(path.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // lstat checks the file itself, never a link's target.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  QuorvexLogger::Install(nullptr);

  // The folder is replaced first by a link to a directory, then by the directory itself, both
  // owned by a non-root uid. Each time OpenNew must leave CurrentPath empty.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link or folder needs root to make";
  const std::string folder = QuorvexLogger::Folder();
  const std::string outside = root_.path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);
  ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
  QuorvexLogger::OpenNew("Linkrover");
  EXPECT_EQ(QuorvexLogger::CurrentPath(), "");
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  ASSERT_EQ(::chown(outside.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::rename(outside.c_str(), folder.c_str()), 0);  // another user's folder
  QuorvexLogger::OpenNew("Linkrover");
  EXPECT_EQ(QuorvexLogger::CurrentPath(), "");
  std::error_code ignored;
  // With an error_code, is_empty returns false on failure, so a folder that vanished fails here
  // too.
  EXPECT_TRUE(std::filesystem::is_empty(folder, ignored));
}

TEST(Logger, MissingFolderMeansNoLog) {
  // This TempRoot never makes the log folder. The stat below proves that OpenNew and Write didn't
  // create it.
  TempRoot root;
  QuorvexLogger::OpenNew("Linkhaven");
  EXPECT_EQ(QuorvexLogger::CurrentPath(), "");
  QuorvexLogger::Write("op", "%s", "nowhere");  // nothing happens
  struct stat st;
  EXPECT_NE(::stat(QuorvexLogger::Folder().c_str(), &st), 0);
}

TEST(PeerText, BoundedCopies) {
  const uint8_t raw[] = {'a', 'b', 'c'};
  EXPECT_EQ(BoundedText(raw, 3), "abc");  // no NUL inside: stops at the bound
  const uint8_t withNul[] = {'a', 0, 'c'};
  // BoundedText stops at the first NUL or at the bound, whichever comes first.
  EXPECT_EQ(BoundedText(withNul, 3), "a");
  char out[4] = {'z', 'z', 'z', 'z'};
  CopyOut(out, sizeof(out), "longer");
  // CopyOut keeps size − 1 characters and a terminator: 4 bytes give "lon".
  EXPECT_STREQ(out, "lon");
  EXPECT_EQ(DottedAddress(kVciAddress), "169.254.100.1");
}

TEST(RawUdp, ChecksumOfAKnownDatagram) {
  // 10.0.0.1:1234 -> 10.0.0.2:80, data "hi": worked out by hand.
  const uint8_t udp[] = {0x04, 0xD2, 0x00, 0x50, 0x00, 0x0A, 0x00, 0x00, 'h', 'i'};
  // Pseudo-header words for the two addresses, then protocol 17 and UDP length 10. Then the ports
  // 1234 and 80, the length, and "hi" as 0x6869. The checksum field counts as 0.
  const uint32_t sum =
      0x0A00 + 0x0001 + 0x0A00 + 0x0002 + 17 + 10 + 0x04D2 + 0x0050 + 0x000A + 0x6869;
  // The sum is 0x81B3 with no carry, so one fold suffices and its complement is 0x7E4C.
  const uint16_t folded = static_cast<uint16_t>(~((sum & 0xFFFF) + (sum >> 16)));
  EXPECT_EQ(UdpChecksum(0x0A000001, 0x0A000002, udp, sizeof(udp)), folded);
}
