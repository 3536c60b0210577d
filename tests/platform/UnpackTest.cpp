// Extraction and package folders with a stand-in 7-Zip (a script that
// lists what it is told and makes what it is told): the depth counted while
// 7-Zip writes, with no byte cap too; and an old package folder that cannot
// be put back once the new one is in place is kept, never removed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempRoot.h"
#include "platform/FileUtil.h"
#include "platform/PackageFolder.h"
#include "platform/SevenZip.h"
#include "support/PrivateMounts.h"
#include "support/ScopedEnv.h"

namespace korvain::platform {
namespace {

// A 7-Zip whose listing shows the one item `listed` and whose extraction
// runs `extract` (a shell command) in the destination.
std::string FakeSevenZip(const std::string& dir, const std::string& listed,
                         const std::string& extract) {
  const std::string path = dir + "/fake7zz";
  const std::string script =
      "#!/bin/sh\nif [ \"$1\" = l ]; then printf -- '----------\\nPath = " + listed +
      "\\nSize = 1\\n\\n'; exit 0; fi\n" + extract + "\n";
  EXPECT_TRUE(WriteFileAtomic(path, script, 0755));
  return path;
}

// The entries of `dir` whose name starts with `prefix`.
std::vector<std::string> EntriesStarting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// A folder deeper than the listing showed ends the extraction for its depth
// whether or not a byte cap is set.
TEST(Unpack, AFolderDeeperThanAllowedEndsTheExtractionWithoutAByteCap) {
  test::TempRoot root;
  test::ScopedEnv env;
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "d/";
  env.Setting("SevenZipProgram",
              FakeSevenZip(root.path(), "a.txt", "mkdir -p " + deep + " && echo x > a.txt"));
  const std::string archive = root.path() + "/deep.7z";
  ASSERT_TRUE(WriteFileAtomic(archive, "stand-in", 0644));
  for (const int64_t cap : {int64_t(-1), int64_t(1) << 30}) {
    const std::string dest = root.path() + "/out" + std::to_string(cap);
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    const int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ExtractLimits limits;
    limits.maxBytes = cap;
    std::string why;
    EXPECT_FALSE(ExtractArchiveAt(archive, fd, limits, &why)) << cap;
    EXPECT_NE(why.find("extraction deeper than 128 folders"), std::string::npos) << why;
    ::close(fd);
  }
}

// The new package is in place, its record fails, and the old folder cannot
// be swapped back (the package's folder has become a mount point): the new
// one stays, and the old one is kept for whoever looks, never removed.
TEST(Unpack, AnOldPackageThatCannotGoBackIsKept) {
  test::TempRoot root;
  test::ScopedEnv env;
  env.Setting("SevenZipProgram", FakeSevenZip(root.path(), "new.txt", "echo new > new.txt"));
  const std::string archive = root.path() + "/new.7z";
  ASSERT_TRUE(WriteFileAtomic(archive, "stand-in", 0644));
  const std::string parent = root.path() + "/packages", spare = root.path() + "/spare";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((parent + "/BMW").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(spare.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileAtomic(parent + "/BMW/old.txt", "old", 0644));

  std::string out, skip;
  if (!test::InPrivateMounts(
          [&] {
            bool mounted = false;
            std::string why;
            UnpackSteps steps;
            steps.nameAllowed = [](const std::string&) { return true; };
            steps.record = [&] {
              mounted = test::BindMount(spare, parent + "/BMW");
              return false;
            };
            const bool unpacked =
                UnpackIntoFolder(parent, archive, "BMW", ExtractLimits(), steps, &why);
            return std::string(unpacked ? "unpacked" : "refused") +
                   (mounted ? " mounted: " : " not mounted: ") + why;
          },
          out, skip))
    GTEST_SKIP() << skip;
  ASSERT_EQ(out.rfind("refused mounted: ", 0), 0u) << out;
  EXPECT_NE(out.find("could not be put back"), std::string::npos) << out;
  std::string text;
  EXPECT_TRUE(ReadFileWhole(parent + "/BMW/new.txt", 64, 0, text)) << "the new one stays";
  int kept = 0;
  for (const std::string& name : EntriesStarting(parent, ".unpack-"))
    if (ReadFileWhole(parent + "/" + name + "/package/old.txt", 64, 0, text) && text == "old")
      ++kept;
  EXPECT_EQ(kept, 1) << out;
}

}  // namespace
}  // namespace korvain::platform
