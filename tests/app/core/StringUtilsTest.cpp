// Plain text, number, folder and zip helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "TempRoot.h"
#include "ZipMaker.h"
#include "app/core/StringUtils.h"
#include "platform/RootPath.h"
#include "platform/ZipArchive.h"

using namespace korvain::app;
using korvain::platform::PathExists;
using korvain::test::MakeZip;
using korvain::test::TempRoot;

namespace {

// Writes through a temporary stream that is flushed and closed when the statement ends; nothing is
// returned, so tests check the result by reading the file back.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  // If the file cannot be opened, the iterator reaches end at once and the result is empty, so a
  // missing file reads as "".
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(StringUtils, ReplaceAllAndSlashes) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  } cases[] = {
      {"a.b.c", ".", "/", "a/b/c"},
      {"aaa", "a", "aa", "aaaaaa"},  // the replacement is not searched again
      {"0x0x1A", "0x", "", "0x1A"},  // the search resumes one character on
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
  };
  // Each case works on a copy of its text, and the text is added to the failure message; in "aaa"
  // each of the three 'a's is replaced once, giving six.
  for (const auto& c : cases) {
    std::string t = c.text;
    replaceAll(t, c.from, c.to);
    EXPECT_EQ(t, c.out) << c.text;
  }
  std::string empty = "abc";
  replaceAll(empty, "", "x");  // an empty searched text changes nothing and ends
  EXPECT_EQ(empty, "abc");

  std::string p = "a\\b\\\\c\\";
  backslashesToSlashes(p);
  EXPECT_EQ(p, "a/b/\\c/");  // of two adjacent backslashes only the first
}

TEST(StringUtils, Numbers) {
  // A width pads with leading zeros, and width 0 pads nothing; hex digits are upper case and -1
  // prints as all 32 bits set, so the value is shown as unsigned.
  EXPECT_EQ(intToString(255, 4, true), "00FF");
  EXPECT_EQ(intToString(7, 0, false), "7");
  EXPECT_EQ(intToString(-1, 0, true), "FFFFFFFF");
  EXPECT_EQ(intToString(42, 5, false), "00042");
  const struct {
    const char* text;
    bool hex;
    int value;
  } cases[] = {
      {"0x1A", true, 26},
      {"-0x10", true, -16},
      {"12ab", false, 12},
      {"1z2", true, 18},
      {"", false, 0},
      {"", true, 0},
      {"abc", false, 0},
      {"0XfF", true, 255},
      {"-42", false, -42},
      {"123456", false, 123456},
      {"99999999999", false, INT32_MAX},  // held, no atoi undefined behaviour
      {"123456789abcdef", true, static_cast<int>(0x89abcdefu)},  // wraps at 32 bits
  };
  // Parsing skips characters that are not digits rather than stopping: in "1z2" both 1 and 2
  // count, giving 0x12 = 18. A text with no digits gives 0, decimal overflow is held at INT32_MAX,
  // and the hex prefix may be 0x or 0X.
  for (const auto& c : cases) EXPECT_EQ(stringToInt(c.text, c.hex), c.value) << c.text;
}

TEST(StringUtils, Split) {
  using V = std::vector<std::string>;
  // A separator at the end adds a final empty piece, and "," alone gives two empty pieces.
  EXPECT_EQ(splitString("a,b,", ","), (V{"a", "b", ""}));
  EXPECT_EQ(splitString("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(splitString("abc", ","), (V{"abc"}));
  // An empty text gives no pieces at all, not one empty piece, and an empty separator returns the
  // whole text as one piece.
  EXPECT_EQ(splitString("", ","), V{});
  EXPECT_EQ(splitString(",", ","), (V{"", ""}));
  EXPECT_EQ(splitString("a,b", ""), (V{"a,b"}));
}

TEST(StringUtils, MakePathAndWalksWithoutFollowingLinks) {
  TempRoot root;
  const std::string base = root.path() + "/walk";
  // Backslash separators are accepted, and every missing level down to two is made in one call.
  EXPECT_TRUE(makePath(base + "\\one\\two"));
  EXPECT_TRUE(PathExists(base + "/one/two"));
  WriteFile(base + "/one/a.txt", "a");
  WriteFile(base + "/one/two/b.txt", "b");
  // a link to a folder outside: listed as an entry, never walked into
  makePath(root.path() + "/outside/deep");
  WriteFile(root.path() + "/outside/deep/secret.txt", "s");
  // The link points at a folder that holds a file; because that file never shows up in the
  // listing, the walk did not go through the link.
  ASSERT_EQ(::symlink((root.path() + "/outside").c_str(), (base + "/one/link").c_str()), 0);

  std::vector<std::string> files;
  listFilesRecursive(files, base);
  // The walk's order is not relied on, so the list is sorted before it is compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{base + "/one/a.txt", base + "/one/link",
                                             base + "/one/two/b.txt"}));
  std::vector<std::string> subs;
  // Only the real folder is listed; the link to a folder is not counted as a subfolder.
  listSubfolders(base + "/one", subs);
  EXPECT_EQ(subs, std::vector<std::string>{base + "/one/two"});
  std::vector<std::string> none;
  // A folder that does not exist gives an empty list.
  listFilesRecursive(none, base + "/missing");
  EXPECT_TRUE(none.empty());
}

TEST(Unzip, NormalArchiveIsExtractedWithFolders) {
  TempRoot root;
  const std::string zip = root.path() + "/ok.zip";
  ASSERT_TRUE(MakeZip(
      zip, {{"top.txt", "top"}, {"pics/", ""}, {"pics/a/b.png", "png"}, {"win\\style.txt", "w"}}));
  std::vector<std::string> names;
  ASSERT_TRUE(unzipToFolder(zip, root.path() + "/out", names));
  // Names come back exactly as stored and in archive order, including the folder entry and the
  // backslash form.
  EXPECT_EQ(names,
            (std::vector<std::string>{"top.txt", "pics/", "pics/a/b.png", "win\\style.txt"}));
  EXPECT_EQ(ReadFile(root.path() + "/out/top.txt"), "top");
  EXPECT_EQ(ReadFile(root.path() + "/out/pics/a/b.png"), "png");
  // On disk the backslash is taken as a folder separator.
  EXPECT_EQ(ReadFile(root.path() + "/out/win/style.txt"), "w");
}

TEST(Unzip, HostileItemsAreRefusedAndNothingLandsOutside) {
  TempRoot root;
  const std::string zip = root.path() + "/bad.zip";
  // Each item except the last climbs out with "..", starts at a root or a drive, or is a symbolic
  // link whose content is a target path.
  ASSERT_TRUE(MakeZip(zip, {{"../slip.txt", "x"},
                            {"a/../../slip2.txt", "x"},
                            {"..\\slip3.txt", "x"},
                            {root.path() + "/abs.txt", "x"},
                            {"\\abs2.txt", "x"},
                            {"C:\\drive.txt", "x"},
                            {"c:drive2.txt", "x"},
                            {"link", root.path() + "/target", S_IFLNK | 0777},
                            {"good.txt", "good"}}));
  const std::string out = root.path() + "/out/inner";
  std::vector<std::string> names;
  // Refused items do not fail the run; the call still returns true and lists only the accepted
  // name.
  ASSERT_TRUE(unzipToFolder(zip, out, names));
  EXPECT_EQ(names, std::vector<std::string>{"good.txt"});
  EXPECT_EQ(ReadFile(out + "/good.txt"), "good");
  // The checks cover both where an item would land from out/inner one level up and where it would
  // land two levels up, plus the link's own place and its target.
  for (const char* p : {"/out/slip.txt", "/slip.txt", "/out/slip2.txt", "/slip2.txt", "/abs.txt",
                        "/out/inner/link", "/target"})
    EXPECT_FALSE(PathExists(root.path() + p)) << p;
  std::vector<std::string> all;
  // Walking all of out proves that nothing besides good.txt was written anywhere under it.
  listFilesRecursive(all, root.path() + "/out");
  EXPECT_EQ(all, std::vector<std::string>{out + "/good.txt"});
}

// Names are taken with their stored length: one of 5000 bytes (past any
// name buffer) is listed whole and refused, the rest is extracted.
TEST(Unzip, OverlongItemNameIsRefusedCleanly) {
  TempRoot root;
  const std::string zip = root.path() + "/long.zip";
  const std::string longName(5000, 'n');
  ASSERT_TRUE(MakeZip(zip, {{longName, "x"}, {"a/" + longName, "y"}, {"good.txt", "good"}}));
  auto archive = korvain::platform::ZipArchive::Open(zip);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->ItemNames(),
            (std::vector<std::string>{longName, "a/" + longName, "good.txt"}));
  std::vector<std::string> names;
  // The run still succeeds; the two long names are left out of the list and off the disk.
  ASSERT_TRUE(unzipToFolder(zip, root.path() + "/out", names));
  EXPECT_EQ(names, std::vector<std::string>{"good.txt"});
  std::vector<std::string> all;
  listFilesRecursive(all, root.path() + "/out");
  EXPECT_EQ(all, std::vector<std::string>{root.path() + "/out/good.txt"});
}

TEST(Unzip, LinkAlreadyInTheFolderIsNotFollowed) {
  TempRoot root;
  makePath(root.path() + "/out");
  makePath(root.path() + "/elsewhere");
  ASSERT_EQ(::symlink((root.path() + "/elsewhere").c_str(), (root.path() + "/out/dir").c_str()), 0);
  // f.txt is a dangling link whose target does not exist yet, and dir links to a folder outside
  // out.
  ASSERT_EQ(::symlink((root.path() + "/victim.txt").c_str(), (root.path() + "/out/f.txt").c_str()),
            0);
  const std::string zip = root.path() + "/z.zip";
  ASSERT_TRUE(MakeZip(zip, {{"dir/x.txt", "x"}, {"f.txt", "y"}}));
  std::vector<std::string> names;
  ASSERT_TRUE(unzipToFolder(zip, root.path() + "/out", names));
  // Neither link was written through: no file appears in the linked folder, and the dangling
  // target is not created.
  EXPECT_FALSE(PathExists(root.path() + "/elsewhere/x.txt"));
  EXPECT_FALSE(PathExists(root.path() + "/victim.txt"));
}

// The content of one run is capped: the item that would pass the cap is
// removed and nothing after it is written; an archive within it is whole.
TEST(Unzip, ContentPastTheCapStopsTheRun) {
  TempRoot root;
  const std::string zip = root.path() + "/big.zip";
  // Highly compressible, as an inflating archive is.
  const std::string block(4000, 'z');
  // The two 4000-byte items add up to 8000 bytes and the third adds 1, so a run takes 8001 bytes
  // in all.
  ASSERT_TRUE(MakeZip(zip, {{"a.png", block}, {"b.png", block}, {"c.png", "c"}}));
  std::vector<std::string> names;
  // With a cap of 6000, a.png (4000) fits, but b.png would bring the total to 8000, so it is
  // removed, c.png is never written and the call returns false.
  EXPECT_FALSE(unzipToFolder(zip, root.path() + "/capped", names, 6000));
  EXPECT_EQ(names, std::vector<std::string>{"a.png"});
  std::vector<std::string> all;
  listFilesRecursive(all, root.path() + "/capped");
  EXPECT_EQ(all, std::vector<std::string>{root.path() + "/capped/a.png"});

  names.clear();
  // A cap of 8001 equals the total exactly and the run succeeds, so content equal to the cap is
  // allowed.
  EXPECT_TRUE(unzipToFolder(zip, root.path() + "/whole", names, 8001));
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

TEST(Unzip, MissingOrBrokenArchive) {
  TempRoot root;
  std::vector<std::string> names;
  // Both a missing file and a file that is not an archive return false, and neither adds names.
  EXPECT_FALSE(unzipToFolder(root.path() + "/none.zip", root.path() + "/none", names));
  WriteFile(root.path() + "/junk.zip", "not a zip at all");
  EXPECT_FALSE(unzipToFolder(root.path() + "/junk.zip", root.path() + "/out", names));
  EXPECT_TRUE(names.empty());
}
