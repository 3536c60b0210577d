// The trace writer and the name tables: the first file and its name and
// mode, CR LF lines, rotation (at the real limit and at a small one), a
// rotation that cannot create its file, raw lines, and writes from several
// threads across rotations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "TempRoot.h"
#include "passthru/trace/PassThruTrace.h"
#include "passthru/trace/TraceBlock.h"
#include "passthru/trace/TraceNames.h"
#include "platform/FileUtil.h"
#include "platform/RootPath.h"
#include "platform/SysInfo.h"
#include "platform/UserFolder.h"
#include "tests/passthru/trace/TraceFiles.h"

namespace korvain::test {
namespace {

using passthru::trace::TraceBlock;
using passthru::trace::TraceWriter;

TEST(TraceNames, TablesHoldEveryNameOnceInOrder) {
  using namespace passthru::trace;
  const struct {
    const NameTable& table;
    size_t count;
    const char* unknown;
  } tables[] = {{StatusNames(), 52, "ERR_UNKNOWN"},
                {ProtocolNames(), 30, "Unknown"},
                {FilterNames(), 2, "Unknown"},
                {IoctlNames(), 46, "Unknown"},
                {ConfigNames(), 120, "Unknown"}};
  for (const auto& t : tables) {
    EXPECT_EQ(t.table.count, t.count);
    EXPECT_STREQ(t.table.unknown, t.unknown);
    std::set<std::string> names;
    for (size_t i = 0; i < t.table.count; ++i) {
      if (i) {
        EXPECT_LT(t.table.entries[i - 1].value, t.table.entries[i].value);
      }
      names.insert(t.table.entries[i].name);
      EXPECT_STREQ(t.table.Find(t.table.entries[i].value), t.table.entries[i].name);
    }
    EXPECT_EQ(names.size(), t.count);
  }
}

TEST(TraceNames, SampleValues) {
  using namespace passthru::trace;
  const struct {
    const char* (*fn)(uint32_t);
    uint32_t value;
    const char* name;
  } cases[] = {
      {StatusName, 0x00, "STATUS_NOERROR"},
      {StatusName, 0x26, "ERR_CONCURRENT_API_CALL"},
      {StatusName, 0x27, "ERR_UNKNOWN"},
      {StatusName, 0x1000B, "ERR_INCORRECT_STATE"},
      {StatusName, 0x11003, "ERR_IGN_NOT_PRESENT"},
      {StatusName, 0xFFFFFFFF, "ERR_UNKNOWN"},
      {ProtocolName, 0x05, "CAN"},
      {ProtocolName, 0x06, "Unknown"},
      {ProtocolName, 0x200, "ISO15765_LOGICAL"},
      {ProtocolName, 0x10000002, "VQ_BMW15765_LOGICAL"},
      {FilterName, 1, "PASS_FILTER"},
      {FilterName, 3, "Unknown"},
      {IoctlName, 0x06, "Unknown"},
      {IoctlName, 0x8027, "GET_DEVICE_NAME"},
      {IoctlName, 0x10000006, "SET_DOIP_RJ45_ROUTE_LAN9514_OPTION"},
      {IoctlName, 0x10000008, "Unknown"},
      {ConfigName, 0x03, "Unknown"},
      {ConfigName, 0x807C, "MAX_MSG_SIZE"},
      {ConfigName, 0x10000000, "VQ_TP1_6_MOD_PROTOCOL"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.fn(c.value), c.name) << std::hex << c.value;
}

class TraceWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = platform::UserWindowsPath(passthru::trace::kTraceFolder);
    ASSERT_TRUE(platform::MakeDirs(folder));
  }
  // The folder as the library holds it: opened as the user's own.
  static platform::CheckedFile Held(const std::string& path) {
    return platform::OpenOwnFolder(path, false, 0700);
  }
  // Descriptors of this process open on the folder at `path` (a removed
  // one included).
  static int DescriptorsOn(const std::string& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && (target == path || target == path + " (deleted)")) ++n;
    }
    return n;
  }
  static std::string Block(const char* label, uint32_t id, int n) {
    TraceBlock b(label, id);
    for (int i = 0; i < n; ++i) b.Line("line %d of %u\n", i, id);
    return b.Text();
  }

  TempRoot root;
  std::string folder;
  TraceWriter writer{"passThru5log"};
};

TEST_F(TraceWriterTest, FirstFileHasExecutablePathNameAndPrivateMode) {
  ASSERT_TRUE(writer.Start(Held(folder), "/opt/app/diag"));
  EXPECT_TRUE(writer.On());
  writer.Write(Block("->Open", 0xFFFFFFFF, 1), true);
  const auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], writer.CurrentPath());
  EXPECT_TRUE(std::regex_match(
      files[0],
      std::regex(".*/passThru5log_\\d{4}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{3}\\.log")));
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = ReadWhole(files[0]);
  EXPECT_EQ(text.rfind("Executable Path: /opt/app/diag\r\n\r\n", 0), 0u);
  int bare = 0;
  const auto lines = SplitCrLf(text, &bare);
  EXPECT_EQ(bare, 0);
  ASSERT_EQ(lines.size(), 3u);
  const auto t = ParseTraceLine(lines[2]);
  EXPECT_TRUE(t.prefixed) << lines[2];
  EXPECT_EQ(t.label, "->Open");
  EXPECT_EQ(t.id, 0xFFFFFFFFu);
  EXPECT_EQ(t.text, "line 0 of 4294967295");

  // The folder is held while the trace runs, and let go when it stops.
  EXPECT_EQ(DescriptorsOn(folder), 1);
  writer.Stop();
  EXPECT_FALSE(writer.On());
  EXPECT_EQ(DescriptorsOn(folder), 0);
}

TEST_F(TraceWriterTest, MissingFolderLeavesTraceOffAndCreatesNothing) {
  const std::string missing = folder + "-missing";
  EXPECT_FALSE(writer.Start(Held(missing), "/x"));
  EXPECT_FALSE(writer.On());
  writer.Write("text\n", true);
  writer.WriteRaw("decode failed!\n");
  EXPECT_FALSE(platform::PathExists(missing));
  EXPECT_TRUE(TraceFilesIn(folder).empty());

  // A folder removed once it was opened: no file can be made in it, and the
  // writer does not keep it.
  platform::CheckedFile held = Held(folder);
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  EXPECT_EQ(DescriptorsOn(folder), 1);
  EXPECT_FALSE(writer.Start(std::move(held), "/x"));
  EXPECT_FALSE(writer.On());
  EXPECT_EQ(DescriptorsOn(folder), 0);
}

TEST_F(TraceWriterTest, RotatesAtTenMillionCharacters) {
  ASSERT_TRUE(writer.Start(Held(folder), "/x"));
  const std::string chunk(99999, 'a');
  const std::string line = chunk + "\n";  // 100,000 characters
  const size_t head = writer.Count();
  // Up to just below the limit: one file.
  size_t written = head;
  while (written + line.size() < TraceWriter::kRotateCharacters) {
    writer.Write(line, true);
    written += line.size();
  }
  EXPECT_EQ(TraceFilesIn(folder).size(), 1u);
  EXPECT_EQ(writer.Count(), written);
  // The call that reaches the limit is finished in the old file; the next
  // one goes to a new file without the executable path.
  writer.Write(line, true);
  auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(writer.Count(), 0u);
  writer.Write(Block("->Close", 1, 1), true);
  const std::string first = ReadWhole(files[0]);
  EXPECT_EQ(first.size(),
            (written + line.size()) + (written + line.size() - head) / line.size() + 2);
  const std::string second = ReadWhole(writer.CurrentPath());
  EXPECT_EQ(second.find("Executable Path"), std::string::npos);
  EXPECT_EQ(ParseTraceLine(SplitCrLf(second).at(0)).label, "->Close");
}

TEST_F(TraceWriterTest, RotationsWithinOneMillisecondNeverOverwriteAFile) {
  ASSERT_TRUE(writer.Start(Held(folder), "/x"));
  writer.SetRotateLimit(1);  // every finished call starts a new file
  for (int i = 0; i < 5; ++i) writer.Write(Block("->Ioctl", static_cast<uint32_t>(i), 2), true);
  const auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 6u);  // five full files and the current, empty one
  for (int i = 0; i < 5; ++i) {
    const auto lines = ParseTrace(ReadWhole(files[i]));
    const auto texts = TextsOf(lines, "->Ioctl");
    ASSERT_EQ(texts.size(), 2u) << files[i];
    EXPECT_EQ(texts[1], "line 1 of " + std::to_string(i));
  }
  EXPECT_EQ(ReadWhole(files[5]), "");
}

TEST_F(TraceWriterTest, RotationThatCannotCreateItsFileTurnsTheTraceOff) {
  ASSERT_TRUE(writer.Start(Held(folder), "/x"));
  writer.SetRotateLimit(10);
  std::string cmd = "rm -rf '" + folder + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  writer.Write(Block("->Open", 0xFFFFFFFF, 1), true);
  EXPECT_FALSE(writer.On());
  EXPECT_EQ(DescriptorsOn(folder), 0);  // off for good: the folder is let go
  writer.Write("after\n", true);        // harmless
  writer.WriteRaw("decode failed!\n");
  EXPECT_FALSE(platform::PathExists(folder));
}

// The folder is held from the start: a later file goes into it even when its
// path names another folder by then (a link put in its place), and a link
// at a file's name is never followed.
TEST_F(TraceWriterTest, LaterFilesGoIntoTheFolderHeldAtTheStart) {
  ASSERT_TRUE(writer.Start(Held(folder), "/x"));
  writer.SetRotateLimit(1);
  const std::string moved = root.path() + "/moved", outside = root.path() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);
  writer.Write(Block("->Open", 1, 1), true);  // finished: the next file is made
  EXPECT_TRUE(writer.On());
  EXPECT_EQ(TraceFilesIn(moved).size(), 2u);
  EXPECT_TRUE(TraceFilesIn(outside).empty());
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  ASSERT_EQ(::rename(moved.c_str(), folder.c_str()), 0);

  // Links at the names of the next milliseconds: each is passed over, none
  // is written through.
  const std::string target = outside + "/target";
  ASSERT_TRUE(platform::WriteFileAtomic(target, "kept", 0600));
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (int ms = 0; ms < 20; ++ms) {
    const std::string name = writer.FileNameAt(platform::LocalTimeAt(now + ms));
    // The current file may hold the first name already.
    (void)::symlink(target.c_str(), (folder + "/" + name).c_str());
  }
  writer.Write(Block("->Close", 2, 1), true);
  EXPECT_EQ(ReadWhole(target), "kept");
  struct stat st {};
  ASSERT_EQ(::lstat(writer.CurrentPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(TraceWriterTest, RawLinesHaveNoPrefixAndAreCut) {
  ASSERT_TRUE(writer.Start(Held(folder), "/x"));
  writer.WriteRaw("decode failed!\n");
  writer.WriteRaw(std::string(2000, 'z'));
  const auto lines = SplitCrLf(ReadWhole(writer.CurrentPath()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "decode failed!");
  EXPECT_EQ(lines[3], std::string(1023, 'z'));
}

TEST_F(TraceWriterTest, BlocksFromManyThreadsStayWholeAcrossRotations) {
  ASSERT_TRUE(writer.Start(Held(folder), "/x"));
  writer.SetRotateLimit(50000);
  constexpr int kThreads = 4, kBlocks = 400, kLines = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i)
        writer.Write(Block("<-ReadMsgs", static_cast<uint32_t>(t * kBlocks + i), kLines), true);
    });
  for (auto& th : threads) th.join();

  const auto files = TraceFilesIn(folder);
  EXPECT_GT(files.size(), 2u);
  std::vector<int> seen(kThreads * kBlocks, 0);
  for (const auto& f : files) {
    const auto lines = ParseTrace(ReadWhole(f));
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      if (!l.prefixed) {
        EXPECT_TRUE(l.text.rfind("Executable Path", 0) == 0 || l.text.empty()) << l.text;
        continue;
      }
      ASSERT_LT(l.id, seen.size());
      // A block's lines follow each other.
      EXPECT_EQ(l.text, "line " + std::to_string(seen[l.id]) + " of " + std::to_string(l.id));
      ++seen[l.id];
    }
  }
  for (size_t id = 0; id < seen.size(); ++id) EXPECT_EQ(seen[id], kLines) << id;
}

}  // namespace
}  // namespace korvain::test
