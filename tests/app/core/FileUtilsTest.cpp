// Qt-based file, folder, archive and text helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "ZipMaker.h"
#include "app/core/FileUtils.h"
#include "platform/Process.h"
#include "platform/RootPath.h"

using namespace korvain::app;
namespace platform = korvain::platform;
using korvain::platform::PathExists;
using korvain::test::MakeZip;
using korvain::test::TempRoot;

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TEST(RemoveFolder, ReadOnlyFilesGoAndLinksAreNotFollowed) {
  TempRoot root;
  const std::string dir = root.path() + "/victim";
  ASSERT_TRUE(makeDir(Q(dir + "/sub/deeper")));
  WriteFile(dir + "/ro.txt", "r");
  ::chmod((dir + "/ro.txt").c_str(), 0444);
  WriteFile(dir + "/.hidden", "h");
  WriteFile(dir + "/sub/deeper/x", "x");
  // links to a folder and a read-only file outside must lose only the link
  ASSERT_TRUE(makeDir(Q(root.path() + "/keep")));
  WriteFile(root.path() + "/keep/precious.txt", "p");
  const std::string keptFile = root.path() + "/keep/ro-outside.txt";
  WriteFile(keptFile, "o");
  ::chmod(keptFile.c_str(), 0444);
  ASSERT_EQ(::symlink((root.path() + "/keep").c_str(), (dir + "/sub/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(keptFile.c_str(), (dir + "/filelink").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", (dir + "/broken").c_str()), 0);

  EXPECT_TRUE(removeFolder(Q(dir)));
  EXPECT_FALSE(PathExists(dir));
  EXPECT_TRUE(PathExists(root.path() + "/keep/precious.txt"));
  struct stat st;
  ASSERT_EQ(::stat(keptFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // the target's permissions untouched

  EXPECT_FALSE(removeFolder(Q(root.path() + "/missing")));
  // a link given as the folder loses only the link
  ASSERT_EQ(::symlink((root.path() + "/keep").c_str(), (root.path() + "/alias").c_str()), 0);
  EXPECT_TRUE(removeFolder(Q(root.path() + "/alias")));
  EXPECT_TRUE(PathExists(root.path() + "/keep/precious.txt"));
}

// A hard link to a read-only file outside: the name goes, the file's mode
// (shared by every name of it) stays.  Run as a user without rights, for
// whom the file is read-only indeed.
TEST(RemoveFolder, AHardLinkToAReadOnlyFileLeavesItsModeAlone) {
  TempRoot root;
  const std::string home = root.path() + "/home";
  const std::string dir = home + "/victim";
  const std::string outside = home + "/ro-outside.txt";
  ASSERT_TRUE(makeDir(Q(dir)));
  WriteFile(outside, "o");
  ASSERT_EQ(::link(outside.c_str(), (dir + "/hard").c_str()), 0);
  ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    for (const std::string& path : {home, dir, outside})
      ASSERT_EQ(::chown(path.c_str(), korvain::test::kNobody, korvain::test::kNogroup), 0);
  }
  const auto remove = [&] { return removeFolder(Q(dir)) ? 0 : 1; };
  EXPECT_EQ(asRoot ? korvain::test::RunAsUser(remove) : remove(), 0);
  EXPECT_FALSE(PathExists(dir));
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(st.st_nlink, 1u);
}

// A subfolder swapped for a link to a folder outside while the removal
// runs (as another local user could do under the shared root): the files
// outside stay.  Only swaps made while the removal ran count: the swapping
// thread starts before the removal and stops after it, and the rounds go on
// until at least one swap has landed inside a removal.
TEST(RemoveFolder, ASubfolderSwappedForALinkMeanwhileIsNotFollowed) {
  TempRoot root;
  const std::string dir = root.path() + "/victim";
  const std::string keep = root.path() + "/keep";
  constexpr int kFiles = 200;
  ASSERT_TRUE(makeDir(Q(keep)));
  for (int i = 0; i < kFiles; ++i) WriteFile(keep + "/f" + std::to_string(i), "p");
  int lost = 0;
  int swapsDuringRemoval = 0;
  for (int round = 0; round < 200 && lost == 0 && (round < 5 || swapsDuringRemoval == 0); ++round) {
    ASSERT_TRUE(makeDir(Q(dir + "/sub")));
    for (int i = 0; i < kFiles; ++i) WriteFile(dir + "/sub/f" + std::to_string(i), "v");
    std::atomic<bool> removing{false}, done{false}, swapping{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
      const std::string sub = dir + "/sub", real = dir + "/sub.real";
      swapping = true;
      while (!done.load()) {
        if (::rename(sub.c_str(), real.c_str()) != 0) continue;
        if (::symlink(keep.c_str(), sub.c_str()) == 0) {
          if (removing.load()) ++swaps;  // the link is in place during the removal
          std::this_thread::yield();
          ::unlink(sub.c_str());
        }
        ::rename(real.c_str(), sub.c_str());
      }
    });
    while (!swapping.load()) std::this_thread::yield();
    removing = true;
    removeFolder(Q(dir));
    removing = false;
    done = true;
    swapper.join();
    swapsDuringRemoval += swaps.load();
    for (int i = 0; i < kFiles; ++i)
      if (!PathExists(keep + "/f" + std::to_string(i))) ++lost;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  EXPECT_GE(swapsDuringRemoval, 1) << "no swap landed during a removal";
  EXPECT_EQ(lost, 0);
}

TEST(FileUtils, SaveAtomicallyAndShortcut) {
  TempRoot root;
  const QString folder = Q(root.path() + "/new/folder");
  ASSERT_TRUE(saveFileAtomically("first", folder, QStringLiteral("f.json")));
  ASSERT_TRUE(saveFileAtomically("second", folder, QStringLiteral("f.json")));
  QFile f(folder + QStringLiteral("/f.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("second"));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("f.json")});
  EXPECT_FALSE(saveFileAtomically("x", QStringLiteral("/proc/none"), QStringLiteral("f")));

  ::setenv("KORVAIN_SETTING_DESKTOPFOLDER", (root.path() + "/Desktop").c_str(), 1);
  EXPECT_TRUE(createShortcut(QStringLiteral("Korvain"), QStringLiteral("Korvain Tools"),
                             QStringLiteral("/opt/korvain/Korvain")));
  const QString link = Q(root.path() + "/Desktop/Korvain Tools/Korvain.lnk");
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), QStringLiteral("/opt/korvain/Korvain"));
  EXPECT_TRUE(createShortcut(QStringLiteral("Korvain"), QStringLiteral("Korvain Tools"),
                             QStringLiteral("/opt/korvain/Other")));  // replaced
  EXPECT_TRUE(removeDesktopFolder(QStringLiteral("Korvain Tools")));
  EXPECT_FALSE(QFileInfo::exists(Q(root.path() + "/Desktop/Korvain Tools")));
  ::unsetenv("KORVAIN_SETTING_DESKTOPFOLDER");
  EXPECT_EQ(fileNameOf(QStringLiteral("/a/b/c.zip")), QStringLiteral("c.zip"));
}

TEST(Unzip7za, NormalArchiveExtractsAndIsDeleted) {
  TempRoot root;
  const std::string zip = root.path() + "/drv.zip";
  ASSERT_TRUE(MakeZip(zip, {{"Korvain_BMW/setup.ini", "s"}, {"Korvain_BMW/bin/a.dll", "a"}}));
  ASSERT_TRUE(unzipWith7za(Q(zip), Q(root.path() + "/install"), true));
  EXPECT_TRUE(PathExists(root.path() + "/install/Korvain_BMW/bin/a.dll"));
  EXPECT_FALSE(PathExists(zip));
}

TEST(Unzip7za, HostileArchiveIsRefusedAndKept) {
  TempRoot root;
  const struct {
    const char* label;
    korvain::test::ZipItem item;
  } cases[] = {
      {"slip", {"../slip.txt", "x"}},
      {"absolute", {"/tmp/korvain-abs.txt", "x"}},
      {"drive", {"C:\\drive.txt", "x"}},
      {"link", {"link", "/etc", S_IFLNK | 0777}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = root.path() + "/" + c.label + ".zip";
    ASSERT_TRUE(MakeZip(zip, {{"ok.txt", "o"}, c.item}));
    EXPECT_FALSE(unzipWith7za(Q(zip), Q(root.path() + "/out"), true));
    EXPECT_TRUE(PathExists(zip));
    EXPECT_FALSE(PathExists(root.path() + "/out/ok.txt"));
  }
  EXPECT_FALSE(PathExists(root.path() + "/slip.txt"));
  // not an archive, or no 7-Zip program: false, archive kept
  WriteFile(root.path() + "/junk.zip", "junk");
  EXPECT_FALSE(unzipWith7za(Q(root.path() + "/junk.zip"), Q(root.path() + "/out"), true));
  EXPECT_TRUE(PathExists(root.path() + "/junk.zip"));
}

// Links in other archive kinds than zip: a tar with a symbolic link or a
// hard link (7-Zip lists them under "Symbolic Link", "Hard Link" and
// "Mode", not "Attributes") extracts nothing and stays.
TEST(Unzip7za, TarWithALinkExtractsNothing) {
  TempRoot root;
  const std::string src = root.path() + "/src";
  ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
  WriteFile(src + "/ok.txt", "o");
  ASSERT_EQ(::symlink("/etc/passwd", (src + "/soft").c_str()), 0);
  ASSERT_EQ(::link((src + "/ok.txt").c_str(), (src + "/hard").c_str()), 0);
  for (const char* member : {"soft", "hard"}) {
    SCOPED_TRACE(member);
    const std::string tar = root.path() + "/" + member + ".tar";
    const std::string command =
        "tar -C '" + src + "' -cf '" + tar + "' ok.txt " + member + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string out = root.path() + "/out-" + member;
    EXPECT_FALSE(unzipWith7za(Q(tar), Q(out), true));
    EXPECT_TRUE(PathExists(tar));
    EXPECT_TRUE(
        QDir(Q(out)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
  }
  // The same tar without the links extracts.
  const std::string plain = root.path() + "/plain.tar";
  ASSERT_EQ(std::system(("tar -C '" + src + "' -cf '" + plain + "' ok.txt").c_str()), 0);
  EXPECT_TRUE(unzipWith7za(Q(plain), Q(root.path() + "/out-plain"), true));
  EXPECT_TRUE(PathExists(root.path() + "/out-plain/ok.txt"));
}

// A listing longer than the output bound: the items past the bound were
// never looked at, so the archive is refused as a whole, the link at its
// end included.
TEST(Unzip7za, ListingPastTheOutputBoundExtractsNothing) {
  TempRoot root;
  std::vector<korvain::test::ZipItem> items;
  const std::string filler(150, 'f');
  for (int i = 0; i < 12000; ++i) items.push_back({filler + std::to_string(i), ""});
  items.push_back({"zz-link", "/etc", S_IFLNK | 0777});
  const std::string zip = root.path() + "/long.zip";
  ASSERT_TRUE(MakeZip(zip, items));
  const std::string out = root.path() + "/out";
  EXPECT_FALSE(unzipWith7za(Q(zip), Q(out), true));
  EXPECT_TRUE(PathExists(zip));
  EXPECT_FALSE(PathExists(out + "/zz-link"));
  EXPECT_FALSE(PathExists(out + "/" + filler + "0"));
}

// 7-Zip as the setting names it: a listing it did not finish is refused,
// and a program that fails the trusted-path check is never started.
TEST(Unzip7za, UnfinishedListingOrUntrustedProgramExtractsNothing) {
  TempRoot root;
  const std::string zip = root.path() + "/ok.zip";
  ASSERT_TRUE(MakeZip(zip, {{"ok.txt", "o"}}));
  const std::string fake = root.path() + "/fake7za";
  const std::string ran = root.path() + "/ran";
  const struct {
    const char* label;
    std::string listing;  // the shell's printf text for "l"
    int exitCode;
    mode_t mode;
  } cases[] = {
      {"last item not ended", "----------\\nPath = ok.txt\\nSize = 1\\n", 0, 0755},
      {"no item part", "Listing archive\\n", 0, 0755},
      {"7-Zip failed", "----------\\nPath = ok.txt\\nSize = 1\\n\\n", 2, 0755},
      {"writable by others", "----------\\nPath = ok.txt\\nSize = 1\\n\\n", 0, 0757},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(ran.c_str());
    // "l" prints the listing; "x" would extract through the real 7-Zip.
    WriteFile(fake, "#!/bin/sh\necho run >> '" + ran + "'\nif [ \"$1\" = l ]; then printf '%b' '" +
                        c.listing + "'; exit " + std::to_string(c.exitCode) +
                        "; fi\nexec /usr/bin/7zz \"$@\"\n");
    ASSERT_EQ(::chmod(fake.c_str(), c.mode), 0);
    ::setenv("KORVAIN_SETTING_SEVENZIPPROGRAM", fake.c_str(), 1);
    const std::string out = root.path() + "/out-" + std::to_string(&c - cases);
    platform::GuardRefusal refused;
    EXPECT_FALSE(unzipWith7za(Q(zip), Q(out), false, UnpackLimits(), &refused));
    EXPECT_FALSE(PathExists(out + "/ok.txt"));
    if (c.mode & S_IWOTH) {
      EXPECT_FALSE(PathExists(ran)) << "an untrusted program never starts";
      EXPECT_EQ(refused.Describe(), fake + ": other users may write to it") << "and says why";
    }
  }
  // The same program with a whole listing extracts.
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  EXPECT_TRUE(unzipWith7za(Q(zip), Q(root.path() + "/out"), false));
  EXPECT_TRUE(PathExists(root.path() + "/out/ok.txt"));
  ::unsetenv("KORVAIN_SETTING_SEVENZIPPROGRAM");
}

// The 7-Zip program used by default is the program itself, which the guard
// checks as it runs, not a wrapper script that runs another file unchecked.
TEST(Unzip7za, TheDefaultProgramIsAProgram) {
  ::unsetenv("KORVAIN_SETTING_SEVENZIPPROGRAM");
  EXPECT_EQ(sevenZipProgram(), QStringLiteral("/usr/bin/7zz"));
  const platform::CheckedFile program =
      platform::Process::OpenTrustedProgram(sevenZipProgram().toStdString());
  ASSERT_TRUE(program.valid()) << program.refusal().Describe();
  EXPECT_FALSE(program.script());
}

// The bounds: listed sizes past the byte cap, and a stop, each end the
// extraction.
TEST(Unzip7za, BoundsEndTheExtraction) {
  TempRoot root;
  const std::string zip = root.path() + "/big.zip";
  ASSERT_TRUE(MakeZip(zip, {{"a.bin", std::string(6000, 'a')}, {"b.bin", std::string(6000, 'b')}}));
  UnpackLimits cap;
  cap.maxBytes = 10000;
  EXPECT_FALSE(unzipWith7za(Q(zip), Q(root.path() + "/capped"), false, cap));
  EXPECT_FALSE(PathExists(root.path() + "/capped/a.bin"));
  UnpackLimits stopped;
  stopped.stop = [] { return true; };
  EXPECT_FALSE(unzipWith7za(Q(zip), Q(root.path() + "/stopped"), false, stopped));
  UnpackLimits roomy;
  roomy.maxBytes = 12000;
  roomy.timeoutMs = 60000;
  roomy.stop = [] { return false; };
  EXPECT_TRUE(unzipWith7za(Q(zip), Q(root.path() + "/whole"), false, roomy));
  EXPECT_TRUE(PathExists(root.path() + "/whole/b.bin"));
}

// A 7-Zip stand-in: "l" prints `listing` (the shell's printf text), "x"
// runs `extract` with $out set to the destination.
void WriteFake7za(const std::string& path, const std::string& listing, const std::string& extract) {
  WriteFile(path,
            "#!/bin/sh\nif [ \"$1\" = l ]; then printf '%b' '" + listing +
                "'; exit 0; fi\nout=\nfor a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; "
                "esac; done\n" +
                extract + "\n");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Listed sizes are added without overflow: an item past what is left of the
// bound (one that would wrap the total, or too large for a number) refuses
// the archive before anything is extracted; sizes that just fit pass.
TEST(Unzip7za, ListedSizesPastTheBoundRefuseTheArchive) {
  TempRoot root;
  const std::string zip = root.path() + "/ok.zip";
  ASSERT_TRUE(MakeZip(zip, {{"ok.txt", "o"}}));
  const std::string fake = root.path() + "/fake7za";
  const std::string extracted = root.path() + "/extracted";
  const struct {
    const char* label;
    std::vector<const char*> sizes;
    bool passes;
  } cases[] = {
      {"wraps the total", {"1", "9223372036854775807"}, false},
      {"too large for a number", {"99999999999999999999"}, false},
      {"one past", {"10485759", "2"}, false},
      {"just fits", {"10485759", "1"}, true},
  };
  UnpackLimits cap;
  cap.maxBytes = 10 * 1024 * 1024;
  ::setenv("KORVAIN_SETTING_SEVENZIPPROGRAM", fake.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string listing = "----------\\n";
    for (size_t i = 0; i < c.sizes.size(); ++i)
      listing += "Path = f" + std::to_string(i) + "\\nSize = " + c.sizes[i] + "\\n\\n";
    ::unlink(extracted.c_str());
    WriteFake7za(fake, listing, "touch '" + extracted + "'; exec /usr/bin/7zz \"$@\"");
    const std::string out = root.path() + "/out-" + std::to_string(&c - cases);
    EXPECT_EQ(unzipWith7za(Q(zip), Q(out), false, cap), c.passes);
    EXPECT_EQ(PathExists(extracted), c.passes) << "extracted only after a listing within the bound";
  }
  ::unsetenv("KORVAIN_SETTING_SEVENZIPPROGRAM");
}

// An archive whose items are bigger than listed: no file grows past the
// bytes left of the bound (what the destination held before counts), as
// 7-Zip is ended at its first write past it, and the extraction fails.
// Files each within the bound but past it together fail it through the
// count.
TEST(Unzip7za, ContentsPastTheBoundAreNotWritten) {
  TempRoot root;
  const std::string zip = root.path() + "/ok.zip";
  ASSERT_TRUE(MakeZip(zip, {{"big.bin", "b"}}));
  const std::string fake = root.path() + "/fake7za";
  const std::string seen = root.path() + "/seen";
  const std::string listing = "----------\\nPath = big.bin\\nSize = 1\\n\\n";
  ::setenv("KORVAIN_SETTING_SEVENZIPPROGRAM", fake.c_str(), 1);
  UnpackLimits cap;
  cap.maxBytes = 1000000;
  const struct {
    const char* label;
    long held;  // bytes in the destination before
  } cases[] = {{"fresh destination", 0}, {"destination holding some", 400000}};
  // The big file as far as it got, whatever became of the writer.
  WriteFake7za(fake, listing,
               "head -c 20000000 /dev/zero > \"$out/big.bin\"; st=$?; stat -c %s \"$out/big.bin\" "
               "> '" +
                   seen + "'; exit $st");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = root.path() + "/out-" + std::to_string(c.held);
    ASSERT_TRUE(QDir().mkpath(Q(out)));
    if (c.held > 0) WriteFile(out + "/held.bin", std::string(static_cast<size_t>(c.held), 'h'));
    ::unlink(seen.c_str());
    EXPECT_FALSE(unzipWith7za(Q(zip), Q(out), false, cap));
    ASSERT_TRUE(PathExists(seen));
    long written = -1;
    std::ifstream(seen) >> written;
    EXPECT_EQ(written, cap.maxBytes - c.held);
  }
  WriteFake7za(fake, listing,
               "for i in 1 2 3 4 5; do head -c 600000 /dev/zero > \"$out/f$i\" || exit 2; done");
  const std::string out = root.path() + "/out-many";
  EXPECT_FALSE(unzipWith7za(Q(zip), Q(out), false, cap));
  ::unsetenv("KORVAIN_SETTING_SEVENZIPPROGRAM");
}

TEST(TextUtils, ParseKeyValueMap) {
  const auto map = parseKeyValueMap(
      QStringLiteral("SN = W9CC000040100001\r\n\r\n\nkey = \r\nbad line\r\na=b=c\r\n"
                     "SN=second\r\n"),
      QStringLiteral("="));
  EXPECT_EQ(map.value(QStringLiteral("SN")).toString(), QStringLiteral("second"));
  ASSERT_TRUE(map.contains(QStringLiteral("key")));
  EXPECT_EQ(map.value(QStringLiteral("key")).toString(), QString());
  EXPECT_FALSE(map.contains(QStringLiteral("a")));  // a second "=" drops the line
  EXPECT_EQ(map.size(), 2);
}

TEST(TextUtils, FormatByteSize) {
  const struct {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {5, "5.0 B"},
      {500, "500 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {102400, "100 KB"},
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {INT32_MAX, "2.00 GB"},
      // Downloads past 2 GiB keep their size.
      {5368709120LL, "5.00 GB"},
      {1125899906842624LL, "1.00 PB"},
      {INT64_MAX, "8192 PB"},
      {-5, "-5.0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatByteSize(c.n).toStdString(), c.text) << c.n;
}

TEST(TextUtils, FormatDateTime) {
  const int year = QDate::currentDate().year();
  const QDateTime thisYear(QDate(year, 3, 4), QTime(5, 6), Qt::LocalTime);
  EXPECT_EQ(formatDateTimeText(thisYear.toString(Qt::ISODate)), QStringLiteral("03/04 05:06"));
  const QDateTime earlier(QDate(year - 2, 12, 31), QTime(23, 59), Qt::LocalTime);
  EXPECT_EQ(formatDateTimeText(earlier.toString(Qt::ISODate)),
            QString::number(year - 2) + QStringLiteral("/12/31 23:59"));
  EXPECT_EQ(formatDateTimeText(QStringLiteral("yesterday")), QString());
}
