// The registry and INI stand-ins never lose what they hold: a file that
// cannot be read whole is not rewritten, and a file written with a mode keeps it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

using namespace korvain::platform;
using korvain::test::ReadFile;

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(Store, OversizedRegistryValueFileIsNeverRewritten) {
  korvain::test::TempRoot root;
  const std::string key = "SOFTWARE\\Korvain\\Big";
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "Keep", "me"));
  const std::string file = Registry::KeyFolder(RegHive::LocalMachine, key) + "/.values";
  // A value file grown past the limit by another writer.
  std::string big = ReadFile(file);
  big += "1\tPad\t" + std::string(Registry::kMaxValueFileBytes, 'p') + "\n";
  WriteText(file, big);

  errno = 0;
  EXPECT_FALSE(Registry::SetString(RegHive::LocalMachine, key, "New", "value"));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(Registry::DeleteValue(RegHive::LocalMachine, key, "Pad"));
  EXPECT_EQ(ReadFile(file), big);
}

TEST(Store, RegistryKeepsLinesItCannotParse) {
  korvain::test::TempRoot root;
  const std::string key = "SOFTWARE\\Korvain\\Odd";
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
  const std::string file = Registry::KeyFolder(RegHive::LocalMachine, key) + "/.values";
  WriteText(file, "1\tA\tone\nnot a value line\n");
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, "B", "two"));
  std::string text;
  EXPECT_TRUE(Registry::GetString(RegHive::LocalMachine, key, "A", text));
  EXPECT_EQ(text, "one");
  EXPECT_NE(ReadFile(file).find("not a value line\n"), std::string::npos);
}

TEST(Store, IniFileThatCannotBeReadWholeIsNeverRewritten) {
  korvain::test::TempRoot root;
  const std::string path = root.path() + "/big.ini";
  const std::string big = "[Main]\r\nKeep=me\r\n; " + std::string(IniFile::kMaxFileBytes, 'x');
  WriteText(path, big);
  EXPECT_FALSE(IniFile::WriteString(path, "Main", "New", "1"));
  EXPECT_FALSE(IniFile::DeleteKey(path, "Main", "Keep"));
  EXPECT_FALSE(IniFile::DeleteSection(path, "Main"));
  EXPECT_EQ(ReadFile(path), big);
  // A folder where the file should be is no file to replace either.
  const std::string dir = root.path() + "/dir.ini";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_FALSE(IniFile::WriteString(dir, "Main", "New", "1"));
  // A missing file is an empty one and is made.
  EXPECT_TRUE(IniFile::WriteString(root.path() + "/new.ini", "Main", "New", "1"));
  EXPECT_EQ(IniFile::GetString(root.path() + "/new.ini", "Main", "New", ""), "1");
}

// A file that holds a secret gets its mode with every write, also when an
// older write left it readable by others; without a mode the file's own
// mode stays.
TEST(Store, IniFileWriteWithAModeSetsItEveryTime) {
  korvain::test::TempRoot root;
  const std::string path = root.path() + "/secret.ini";
  auto mode = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  ASSERT_TRUE(IniFile::WriteString(path, "SN1", "code", "111111"));
  EXPECT_EQ(mode(), 0644u);
  ASSERT_TRUE(IniFile::WriteString(path, "SN1", "code", "222222", 0600));
  EXPECT_EQ(mode(), 0600u);
  ASSERT_TRUE(IniFile::WriteString(path, "SN2", "code", "333333"));
  EXPECT_EQ(mode(), 0600u);
  EXPECT_TRUE(IniFile::DeleteKey(path, "SN2", "code"));
  EXPECT_EQ(mode(), 0600u);
  EXPECT_EQ(IniFile::GetString(path, "SN1", "code", ""), "222222");
}
