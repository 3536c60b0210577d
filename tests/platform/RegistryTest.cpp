// The registry store and the INI files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/RootPath.h"

using korvain::platform::IniFile;
using korvain::platform::RegHive;
using korvain::platform::Registry;
using korvain::platform::RegType;
using korvain::test::ReadFile;

namespace {
constexpr RegHive HKLM = RegHive::LocalMachine;

void WriteFile(const std::string& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
}  // namespace

TEST(RegistryStore, ValuesRoundTripWithWindowsNameRules) {
  korvain::test::TempRoot root;
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW\\";
  EXPECT_FALSE(Registry::SetString(HKLM, key, "InstallPath", "x")) << "no key, no value";
  ASSERT_TRUE(Registry::CreateKey(HKLM, key));
  EXPECT_EQ(Registry::KeyFolder(HKLM, key),
            root.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Korvain/DrivceApp/BMW");

  const std::string odd = "C:\\a b\\c\td\ne\\\\f";
  ASSERT_TRUE(Registry::SetString(HKLM, key, "InstallPath", odd));
  ASSERT_TRUE(Registry::SetString(HKLM, key, "IsDisable", "0"));
  ASSERT_TRUE(Registry::SetString(HKLM, key, "isdisable", "1"));  // same value, any case
  ASSERT_TRUE(Registry::SetDword(HKLM, key, "Count", 0xA1B2C3D4u));

  std::string text;
  // Key and value names ignore case; the key keeps its first spelling.
  ASSERT_TRUE(Registry::GetString(HKLM, "software\\KORVAIN\\drivceapp\\bmw", "INSTALLPATH", text));
  EXPECT_EQ(text, odd);
  ASSERT_TRUE(Registry::GetString(HKLM, key, "IsDisable", text));
  EXPECT_EQ(text, "1");
  uint32_t n = 0;
  ASSERT_TRUE(Registry::GetDword(HKLM, key, "count", n));
  EXPECT_EQ(n, 0xA1B2C3D4u);
  EXPECT_FALSE(Registry::GetString(HKLM, key, "Count", text)) << "a DWORD is no text";
  EXPECT_EQ(Registry::Values(HKLM, key).size(), 3u);
  EXPECT_EQ(Registry::SubKeys(HKLM, "SOFTWARE\\korvain\\DrivceApp"),
            std::vector<std::string>{"BMW"});

  ASSERT_TRUE(Registry::DeleteValue(HKLM, key, "ISDISABLE"));
  EXPECT_FALSE(Registry::GetString(HKLM, key, "IsDisable", text));
  ASSERT_TRUE(Registry::DeleteTree(HKLM, "SOFTWARE\\Korvain\\DrivceApp\\bmw"));
  EXPECT_FALSE(Registry::KeyExists(HKLM, key));
  EXPECT_TRUE(Registry::KeyExists(HKLM, "SOFTWARE\\Korvain\\DrivceApp"));
  EXPECT_FALSE(Registry::DeleteTree(HKLM, "")) << "the hive itself is never deleted";
}

TEST(RegistryStore, NamesNeverLeaveTheHive) {
  korvain::test::TempRoot root;
  for (const std::string key : {"..\\..\\etc", "a/../../b", ".values", ".lock\\x", "%2E%2E"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(Registry::CreateKey(HKLM, key));
    const std::string folder = Registry::KeyFolder(HKLM, key);
    EXPECT_EQ(folder.rfind(root.path() + "/registry/HKEY_LOCAL_MACHINE/", 0), 0u);
    EXPECT_EQ(folder.find("/../"), std::string::npos);
    ASSERT_TRUE(Registry::SetString(HKLM, key, "v", key));
    std::string back;
    ASSERT_TRUE(Registry::GetString(HKLM, key, "v", back));
    EXPECT_EQ(back, key);
  }
  // Every key above is a subkey of the hive, under its own name.
  auto keys = Registry::SubKeys(HKLM, "");
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_FALSE(korvain::platform::PathExists(root.path() + "/etc"));
}

TEST(RegistryStore, DamagedValueFileReadsWhatItCan) {
  korvain::test::TempRoot root;
  ASSERT_TRUE(Registry::CreateKey(HKLM, "SOFTWARE\\X"));
  const std::string file = Registry::KeyFolder(HKLM, "SOFTWARE\\X") + "/.values";
  WriteFile(file, "garbage\n1\tGood\tyes\n99999999999\tBig\tno\n1\tBad\\q\tx\n1\tTail");
  std::string v;
  EXPECT_TRUE(Registry::GetString(HKLM, "SOFTWARE\\X", "Good", v));
  EXPECT_EQ(v, "yes");
  EXPECT_FALSE(Registry::GetString(HKLM, "SOFTWARE\\X", "Tail", v));
  // Writing keeps the good value.
  ASSERT_TRUE(Registry::SetString(HKLM, "SOFTWARE\\X", "New", "1"));
  EXPECT_TRUE(Registry::GetString(HKLM, "SOFTWARE\\X", "Good", v));
  // An oversized file reads as empty and is never grown further.
  WriteFile(file, std::string(Registry::kMaxValueFileBytes + 1, 'x'));
  EXPECT_TRUE(Registry::Values(HKLM, "SOFTWARE\\X").empty());
}

// Another user who may write a folder of the store plants a link in it to a
// folder of root's: no change goes through it (the link is no key), and
// what it leads to stays as it was.
TEST(RegistryStore, ChangesNeverFollowALinkInTheStore) {
  korvain::test::TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  ASSERT_TRUE(Registry::CreateKey(HKLM, "SOFTWARE"));
  const std::string software = Registry::KeyFolder(HKLM, "SOFTWARE");
  ASSERT_EQ(::chmod(software.c_str(), 0777), 0);
  const std::string target = root.path() + "/elsewhere";
  const std::string bmw = target + "/DrivceApp/BMW";
  ASSERT_TRUE(korvain::platform::MakeDirs(bmw + "/Sub"));
  const std::string values = "1\tInstallPath\troot's\n";
  WriteFile(bmw + "/.values", values);
  WriteFile(bmw + "/Sub/.values", values);
  ASSERT_EQ(korvain::test::RunAsUser([&] {
              return ::symlink(target.c_str(), (software + "/Korvain").c_str()) == 0 ? 0 : 1;
            }),
            0);
  const std::string key = "SOFTWARE\\Korvain\\DrivceApp\\BMW";
  EXPECT_FALSE(Registry::SetString(HKLM, key, "InstallPath", "another user's"));
  EXPECT_FALSE(Registry::DeleteValue(HKLM, key, "InstallPath"));
  EXPECT_FALSE(Registry::CreateKey(HKLM, key + "\\New"));
  EXPECT_FALSE(Registry::DeleteTree(HKLM, key + "\\Sub"));
  EXPECT_FALSE(Registry::DeleteTree(HKLM, key));
  EXPECT_EQ(ReadFile(bmw + "/.values"), values);
  EXPECT_EQ(ReadFile(bmw + "/Sub/.values"), values);
  EXPECT_FALSE(korvain::platform::PathExists(bmw + "/New"));
  // The link itself is no key either: deleting "Korvain" leaves it.
  EXPECT_FALSE(Registry::DeleteTree(HKLM, "SOFTWARE\\Korvain"));
  EXPECT_TRUE(korvain::platform::PathExists(bmw + "/.values"));
}

TEST(IniProfile, ReadsAsWindowsDoes) {
  korvain::test::TempRoot root;
  const std::string ini = root.path() + "/VCIINFO.ini";
  WriteFile(ini,
            "; comment\r\n[General]\r\n  Name = \" quoted \"  \r\nnum= 42abc\r\nneg=-7\r\n"
            "plain=a = b\r\nnoequals\r\n[general]\r\nName=second\r\n[Other]\r\nName='x'\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expect;
  } cases[] = {
      {"GENERAL", "name", " quoted "}, {"General", "plain", "a = b"},
      {"General", "missing", "dflt"},  {"Other", "NAME", "x"},
      {"None", "Name", "dflt"},        {"General", "noequals", "dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(IniFile::GetString(ini, c.section, c.key, "dflt  "), c.expect);
  }
  EXPECT_EQ(IniFile::GetInt(ini, "General", "num", -1), 42);
  EXPECT_EQ(IniFile::GetInt(ini, "General", "neg", -1), -7);
  EXPECT_EQ(IniFile::GetInt(ini, "General", "plain", -1), 0);
  EXPECT_EQ(IniFile::GetInt(ini, "General", "none", -1), -1);
  EXPECT_EQ(IniFile::SectionNames(ini).size(), 3u);
  EXPECT_EQ(IniFile::GetString(root.path() + "/missing.ini", "a", "b", "d"), "d");
}

TEST(IniProfile, WritesKeepOtherLines) {
  korvain::test::TempRoot root;
  const std::string ini = root.path() + "/longTimeCode.ini";
  ASSERT_TRUE(IniFile::WriteString(ini, "Code", "Value", "123456"));
  EXPECT_EQ(ReadFile(ini), "[Code]\r\nValue=123456\r\n");
  WriteFile(ini, "; keep me\n[Code]\nValue=1\n\n[Next]\nA=1\n");
  ASSERT_TRUE(IniFile::WriteString(ini, "code", "VALUE", "2"));
  ASSERT_TRUE(IniFile::WriteString(ini, "Code", "Added", "3"));
  ASSERT_TRUE(IniFile::WriteString(ini, "New", "K", "v"));
  EXPECT_EQ(ReadFile(ini), "; keep me\n[Code]\nVALUE=2\nAdded=3\n\n[Next]\nA=1\n[New]\nK=v\n");
  ASSERT_TRUE(IniFile::DeleteKey(ini, "CODE", "added"));
  ASSERT_TRUE(IniFile::DeleteSection(ini, "next"));
  EXPECT_EQ(ReadFile(ini), "; keep me\n[Code]\nVALUE=2\n\n[New]\nK=v\n");
  // A value may not smuggle in lines or keys.
  EXPECT_FALSE(IniFile::WriteString(ini, "Code", "VALUE", "1\r\n[Evil]"));
  EXPECT_FALSE(IniFile::WriteString(ini, "Code", "a=b", "1"));
  EXPECT_EQ(IniFile::GetString(ini, "Code", "VALUE", ""), "2");
}

TEST(IniProfile, ConcurrentWritersNeverMixTheirFiles) {
  korvain::test::TempRoot root;
  const std::string path = root.path() + "/shared.ini";
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (const auto& text : texts)
    writers.emplace_back([&, text] {
      for (int n = 0; n < 50; ++n)
        if (!korvain::platform::WriteFileAtomic(path, text, 0644)) ++failures;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(std::find(texts.begin(), texts.end(), ReadFile(path)), texts.end())
      << "the file holds one writer's whole text";
}
