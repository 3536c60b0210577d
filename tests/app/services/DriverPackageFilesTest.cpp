// Names and versions from the network, the download check, and unpacking a
// package into its folder under DataFolder (hostile archives and links
// included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCryptographicHash>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "AclEntries.h"
#include "DriverTestSupport.h"
#include "OtherUser.h"
#include "app/core/BackgroundRunner.h"
#include "app/services/DriverPackageFiles.h"
#include "platform/CodeSignature.h"
#include "platform/Process.h"
#include "platform/SevenZip.h"
#include "service/DriverPackageStore.h"
#include "support/ChildExit.h"
#include "support/DriverPackageSigning.h"
#include "support/ScopedEnv.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Every path below `top`, links not followed, except those below `skip`.
std::set<std::string> Tree(const std::string& top, const std::string& skip) {
  std::set<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.rfind(skip, 0) != 0) paths.insert(p);
  }
  return paths;
}

TEST(DriverNames, FileNamesAndVersionsFromTheNetwork) {
  const struct {
    QString text;
    bool fileName;
    bool version;
  } cases[] = {
      {"Korvain_BMW_1.2.0.zip", true, true},
      {"J2534 pkg.zip", true, false},
      {QString::fromUtf8("驱动.zip"), true, false},
      {"V1.2.0-rc1+b7", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {".hidden.zip", false, false},
      {"a/b.zip", false, false},
      {"a\\b.zip", false, false},
      {"..\\..\\x.zip", false, false},
      {"a\nb.zip", false, false},
      {QString("a") + QChar(0x7f), false, false},
      {QString("a") + QChar(0x85), false, false},
      {QString(200, 'a'), true, false},
      {QString(201, 'a'), false, false},
      {QString(64, '1'), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(isSafeFileName(c.text), c.fileName);
    EXPECT_EQ(isSafeVersionText(c.text), c.version);
  }
}

TEST(DriverDownloadCheck, SizeAndHashOfTheServerRecord) {
  const QByteArray data("package bytes");
  const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
  const QString sha = QString::fromLatin1(digest);
  const struct {
    const char* label;
    QJsonObject record;
    bool ok;
  } cases[] = {
      {"size", {{"size", data.size()}}, true},
      {"size and hash", {{"size", data.size()}, {"sha256", sha.toUpper()}}, true},
      {"short", {{"size", data.size() + 1}}, false},
      {"no size", {{"url", "https://x/y.zip"}}, false},
      {"size as text", {{"size", QString::number(data.size())}}, false},
      {"other hash", {{"size", data.size()}, {"sha256", QString(64, 'a')}}, false},
      {"hash no text", {{"size", data.size()}, {"sha256", 7}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(checkDownloadedPackage(data.size(), digest, c.record), c.ok);
  }
}

TEST(DriverUnpack, PackageIsUnpackedIntoItsFolderWritableByItsOwnerOnly) {
  test::TempRoot root;
  const std::string zip = root.path() + "/Korvain_BMW.zip";
  const std::string program = test::ReadFile(test::StandInBinary());
  ASSERT_TRUE(test::MakeZip(zip, {{"BMW_Probewell.exe", program, S_IFREG | 0777},
                                  {"doc/readme.txt", "r", S_IFREG | 0666}}));
  const mode_t old = ::umask(0);  // 7-Zip would keep the archive's modes
  const bool unpacked = unpackPackage(QString::fromStdString(zip), "BMW", true);
  ::umask(old);
  ASSERT_TRUE(unpacked);
  EXPECT_FALSE(fs::exists(zip));
  const std::string folder = root.path() + "/C/ProgramData/Korvain/BMW";
  EXPECT_EQ(confinedPackageFolder("BMW").toStdString(), folder);
  for (const std::string& p : {root.path() + "/C/ProgramData/Korvain", folder, folder + "/doc",
                               folder + "/doc/readme.txt", folder + "/BMW_Probewell.exe"}) {
    SCOPED_TRACE(p);
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);
  }
  EXPECT_FALSE(platform::Process::TrustedProgramPath(folder + "/BMW_Probewell.exe").empty());
}

TEST(DriverUnpack, HostileArchiveWritesNothingOutsideDataFolder) {
  test::TempRoot root;
  const std::string data = makeDataFolder().toStdString();
  ASSERT_FALSE(data.empty());
  const std::string outside = root.path() + "/outside";
  fs::create_directories(outside);
  const auto before = Tree(root.path(), data);
  const struct {
    const char* label;
    test::ZipItem item;
  } cases[] = {
      {"dot-dot", {"../../../../outside/slip.txt", "x"}},
      {"dot-dot inside", {"a/../../evil.txt", "x"}},
      {"absolute", {root.path() + "/outside/abs.txt", "x"}},
      {"backslash", {"..\\..\\..\\outside\\bs.txt", "x"}},
      {"drive", {"C:\\drive.txt", "x"}},
      {"link", {"link", outside, S_IFLNK | 0777}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = root.path() + "/hostile.zip";
    ASSERT_TRUE(test::MakeZip(zip, {{"ok.txt", "o"}, c.item, {"link/through.txt", "t"}}));
    EXPECT_FALSE(unpackPackage(QString::fromStdString(zip), "GM", true));
    EXPECT_TRUE(fs::exists(zip)) << "a refused archive stays";
    fs::remove(zip);
  }
  EXPECT_EQ(Tree(root.path(), data), before);
  EXPECT_TRUE(fs::is_empty(outside));
}

// Everything in the data folder but the package folders: what an unpack
// may leave behind.
// The name of the unpack folder under way in `data`; empty when there is none.
std::string UnpackFolderIn(const std::string& data) {
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind(".unpack-", 0) == 0) return e.path().filename();
  return std::string();
}

std::set<std::string> Leftovers(const std::string& data) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().front() == '.') names.insert(it->path().string());
  return names;
}

// A package download: its part file in a private folder of its job, named
// once whole, checked there, and gone with that folder on every way out.
class PackageDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CodeSignature::GenerateKeyPair(privateKey(), publicKey()));
  }
  std::string privateKey() const { return root_.path() + "/publisher.pem"; }
  std::string publicKey() const { return root_.path() + "/publisher.pub"; }
  std::string Data() const { return root_.path() + "/C/ProgramData/Korvain"; }
  // The download folders in the data folder.
  std::vector<std::string> JobFolders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Data(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(".download-", 0) == 0)
        names.push_back(it->path().filename());
    return names;
  }
  static QJsonObject Record(const QByteArray& bytes) {
    return {{"size", bytes.size()},
            {"sha256", QString::fromLatin1(
                           QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}};
  }
  // The signed record of `bytes` as the package VW, version 1.0 (unless
  // said otherwise).
  QByteArray Sign(const QByteArray& bytes, const std::string& package = "VW",
                  const std::string& version = "1.0") const {
    const std::string record = test::DriverRecord(
        privateKey(), package, version,
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_FALSE(record.empty());
    return QByteArray::fromStdString(record);
  }
  // The check of a download of the package VW, version 1.0.
  PackageCheck Check(const PackageDownload& download, const QByteArray& signature,
                     qint64 maxBytes = 1 << 20) const {
    return download.check(signature, publicKey(), maxBytes, "VW", "1.0");
  }
  // `bytes` given to `download` in pieces of 4096, then named.
  static bool Store(PackageDownload& download, const QByteArray& bytes) {
    for (int at = 0; at < bytes.size(); at += 4096)
      if (!download.write(bytes.constData() + at, std::min(4096, bytes.size() - at))) return false;
    return download.finish();
  }

  test::TempRoot root_;
};

TEST_F(PackageDownloadTest, PartFileInAPrivateFolderIsNamedOnceWholeAndGoesWithIt) {
  const QByteArray bytes = QByteArray(300000, 'p') + "end";
  PackageDownload download(Record(bytes));
  ASSERT_TRUE(download.begin("Korvain_VW_1.0.zip", bytes.size()));
  const std::vector<std::string> jobs = JobFolders();
  ASSERT_EQ(jobs.size(), 1u);
  const std::string job = Data() + "/" + jobs[0];
  struct stat st {};
  ASSERT_EQ(::lstat(job.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  ASSERT_TRUE(download.write(bytes.constData(), 1000));
  ASSERT_EQ(::lstat((job + "/.part").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000) << "written as it arrives";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(download.archivePath().isEmpty());
  EXPECT_EQ(Check(download, Sign(bytes)), PackageCheck::NotWhole);
  EXPECT_FALSE(download.begin("other.zip", 1)) << "one body only";

  ASSERT_TRUE(download.write(bytes.constData() + 1000, bytes.size() - 1000));
  ASSERT_TRUE(download.finish());
  EXPECT_EQ(download.archivePath().toStdString(), job + "/Korvain_VW_1.0.zip");
  EXPECT_FALSE(fs::exists(job + "/.part"));
  EXPECT_EQ(test::ReadFile(job + "/Korvain_VW_1.0.zip"), bytes.toStdString());
  EXPECT_EQ(Check(download, Sign(bytes)), PackageCheck::Valid);
  download.discard();
  EXPECT_TRUE(JobFolders().empty());
  EXPECT_TRUE(Leftovers(Data()).empty());

  // A name that could leave the folder, or hide in it, makes nothing.
  for (const char* name : {"..", "a/b.zip", ".hidden.zip", ""}) {
    SCOPED_TRACE(name);
    PackageDownload refused(Record(bytes));
    EXPECT_FALSE(refused.begin(name, 1));
    EXPECT_FALSE(refused.folderUnsafe());
    EXPECT_TRUE(Leftovers(Data()).empty());
  }
}

// Whatever the check finds, the download's folder goes with the object.
TEST_F(PackageDownloadTest, CheckOnTheFileWritten) {
  using R = wire::DriverRequestResult;
  const QByteArray bytes = QByteArray(100000, 'q') + "end";
  const QByteArray other = QByteArray(100000, 'q') + "END";
  QJsonObject sizeOnly{{"size", bytes.size()}};
  QJsonObject longer = Record(bytes);
  longer["size"] = bytes.size() + 1;
  QByteArray changed = Sign(bytes);
  changed.replace("version 1.0\n", "version 2.0\n");
  const struct {
    const char* label;
    QJsonObject record;
    QByteArray signature;
    qint64 maxBytes;
    std::function<void(const std::string& file)> after;  // once named
    PackageCheck expected;
    R refusal;  // the record's, for Signature
  } cases[] = {
      {"whole and signed", Record(bytes), Sign(bytes), 1 << 20, nullptr, PackageCheck::Valid,
       R::kDone},
      {"no hash named: its size", sizeOnly, Sign(bytes), 1 << 20, nullptr, PackageCheck::Valid,
       R::kDone},
      {"size differs", longer, Sign(bytes), 1 << 20, nullptr, PackageCheck::Size, R::kDone},
      {"hash differs", Record(other), Sign(bytes), 1 << 20, nullptr, PackageCheck::Hash,
       R::kDone},
      {"signed over other bytes", Record(bytes), Sign(other), 1 << 20, nullptr,
       PackageCheck::Signature, R::kDigestMismatch},
      {"signed as another package", Record(bytes), Sign(bytes, "BENZ"), 1 << 20, nullptr,
       PackageCheck::Signature, R::kOtherPackage},
      {"signed as another version", Record(bytes), Sign(bytes, "VW", "0.9"), 1 << 20, nullptr,
       PackageCheck::Signature, R::kOtherVersion},
      {"a record changed after signing", Record(bytes), changed, 1 << 20, nullptr,
       PackageCheck::Signature, R::kBadSignature},
      {"a detached signature of old", Record(bytes), QByteArray(64, 's'), 1 << 20, nullptr,
       PackageCheck::Signature, R::kMalformedSignature},
      {"larger than checked", Record(bytes), Sign(bytes), 1000, nullptr, PackageCheck::Signature,
       R::kTooLarge},
      {"grown once named", Record(bytes), Sign(bytes), 1 << 20,
       [](const std::string& file) { std::ofstream(file, std::ios::app) << "x"; },
       PackageCheck::Size, R::kDone},
      {"another file at its name", Record(bytes), Sign(bytes), 1 << 20,
       [&bytes](const std::string& file) {
         ASSERT_TRUE(test::WriteText(file + ".copy", bytes.toStdString()));
         fs::rename(file + ".copy", file);
       },
       PackageCheck::Moved, R::kDone},
      {"its folder moved", Record(bytes), Sign(bytes), 1 << 20,
       [this](const std::string& file) {
         fs::rename(fs::path(file).parent_path(), Data() + "/moved");
       },
       PackageCheck::Moved, R::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      PackageDownload download(c.record);
      ASSERT_TRUE(download.begin("pkg.zip", -1));
      ASSERT_TRUE(Store(download, bytes));
      if (c.after) c.after(download.archivePath().toStdString());
      wire::DriverPackageSignature record;
      R refusal = R::kDone;
      EXPECT_EQ(
          download.check(c.signature, publicKey(), c.maxBytes, "VW", "1.0", &record, &refusal),
          c.expected);
      EXPECT_EQ(refusal, c.refusal);
      if (c.expected == PackageCheck::Valid) {
        EXPECT_EQ(record.version, "1.0");
      }
    }
    EXPECT_TRUE(JobFolders().empty());
    fs::remove_all(Data() + "/moved");
  }
  // Without a version asked, any the record names; the record tells which.
  PackageDownload download(Record(bytes));
  ASSERT_TRUE(download.begin("pkg.zip", -1));
  ASSERT_TRUE(Store(download, bytes));
  wire::DriverPackageSignature record;
  EXPECT_EQ(download.check(Sign(bytes, "VW", "3.1"), publicKey(), 1 << 20, "VW", "", &record),
            PackageCheck::Valid);
  EXPECT_EQ(record.version, "3.1");
}

// A local file copied into a download as if it arrived: the copy is what is
// checked, and a file larger than the bound, or a copy stopped, leaves
// nothing.
TEST_F(PackageDownloadTest, LocalFileCopiedAsADownload) {
  const QByteArray bytes = QByteArray(3 * (1 << 20) + 5, 'l') + "end";
  const std::string file = root_.path() + "/local.zip";
  ASSERT_TRUE(test::WriteText(file, bytes.toStdString()));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    PackageDownload copy(QJsonObject{{"size", bytes.size()}});
    ASSERT_TRUE(copy.copyFrom(fd, "package.zip", 1 << 30));
    EXPECT_EQ(test::ReadFile(copy.archivePath().toStdString()), bytes.toStdString());
    EXPECT_EQ(Check(copy, Sign(bytes), 1 << 30), PackageCheck::Valid);
  }
  EXPECT_TRUE(JobFolders().empty());
  {
    PackageDownload copy(QJsonObject{{"size", bytes.size()}});
    EXPECT_FALSE(copy.copyFrom(fd, "package.zip", bytes.size() - 1));
  }
  {
    PackageDownload copy(QJsonObject{{"size", bytes.size()}});
    int pieces = 0;
    EXPECT_FALSE(copy.copyFrom(fd, "package.zip", 1 << 30, [&pieces] { return ++pieces > 1; }));
  }
  EXPECT_TRUE(JobFolders().empty());
  ::close(fd);
}

// The hash taken beside the writes covers every byte in order, over many
// stretches and pieces of any size: the whole file matches its record, the
// same file with its last byte changed does not.
TEST_F(PackageDownloadTest, HashOfALargeFileCoversEveryByte) {
  QByteArray bytes(5 * (1 << 20) + 17, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  QByteArray changed = bytes;
  changed[changed.size() - 1] = static_cast<char>(changed.back() ^ 1);
  // Hashed by a job on a runner beside the writes, and without one by finish().
  BackgroundRunner runner;
  for (BackgroundRunner* beside : {&runner, static_cast<BackgroundRunner*>(nullptr)}) {
    for (const QByteArray* record : {&bytes, &changed}) {
      SCOPED_TRACE(beside ? "on the runner" : "by finish()");
      PackageDownload download(Record(*record), QString(), beside);
      ASSERT_TRUE(download.begin("pkg.zip", bytes.size()));
      for (int at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 7 % 70001 + 1)
        ASSERT_TRUE(download.write(bytes.constData() + at, std::min(piece, bytes.size() - at)));
      ASSERT_TRUE(download.finish());
      EXPECT_EQ(Check(download, Sign(bytes), 1 << 30),
                record == &bytes ? PackageCheck::Valid : PackageCheck::Hash);
    }
  }
  // A download that goes before its end leaves the job nothing to wait for:
  // the runner's stop does not hang on it.
  {
    PackageDownload download(Record(bytes), QString(), &runner);
    ASSERT_TRUE(download.begin("pkg.zip", bytes.size()));
    ASSERT_TRUE(download.write(bytes.constData(), 3 << 20));
  }
  runner.stop();
  // Nor on one still under way: the job gives the hash up (or never starts),
  // and finish() then ends without waiting for it.
  {
    BackgroundRunner stopped;
    PackageDownload download(Record(bytes), QString(), &stopped);
    ASSERT_TRUE(download.begin("pkg.zip", bytes.size()));
    ASSERT_TRUE(download.write(bytes.constData(), 3 << 20));
    stopped.stop();
    download.finish();
  }
}

// The owner tag of a process that has ended ("PID-START").
std::string GoneOwnerTag() {
  const pid_t child = test::Spawn({"/bin/sleep", "60"});
  const uint64_t start = platform::Process::StartTime(child);
  ::kill(child, SIGKILL);
  test::ReapChild(child, 10000);
  return std::to_string(child) + "-" + std::to_string(start);
}

// The sweep of job folders takes only the folders of jobs whose process is
// gone (a process id now another process's counts as gone), with all they
// hold; a live job's folder (this process's, or one held by its job), a
// file, a link (and what it leads to), another user's folder and anything
// not named as a job's stay.  A folder others may write to is not swept.
TEST(DriverJobFolders, OnlyThoseOfGoneProcessesAreSwept) {
  test::TempRoot root;
  const std::string data = makeDataFolder().toStdString();
  ASSERT_FALSE(data.empty());
  const std::string gone = GoneOwnerTag();
  const std::string self = std::to_string(::getpid());
  const std::string own = self + "-" + std::to_string(platform::Process::StartTime(::getpid()));
  const std::string outside = root.path() + "/outside";
  fs::create_directories(outside + "/kept");
  const bool asRoot = ::geteuid() == 0;
  int held = -1;
  const struct {
    std::string name;
    std::function<void(const std::string& path)> make;  // a folder with a file when empty
    bool swept;
  } cases[] = {
      {".download-" + gone + "-aB3dE9", nullptr, true},
      {".unpack-" + gone + "-aB3dE9", nullptr, true},
      {".unpack-" + gone + "-aB3dE9.old", nullptr, true},
      {".remove-" + gone + "-aB3dE9", nullptr, true},
      {".download-" + self + "-1-aB3dE9", nullptr, true},
      {".download-" + own + "-aB3dE9", nullptr, false},
      {".unpack-" + gone + "-heldHe",
       [&held](const std::string& path) {
         fs::create_directory(path);
         held = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_EQ(::flock(held, LOCK_EX), 0);
       },
       false},
      {".download-" + gone + "-file00", [](const std::string& path) { std::ofstream(path) << "x"; },
       false},
      {".download-" + gone + "-link00",
       [&outside](const std::string& path) { fs::create_directory_symlink(outside, path); }, false},
      {".download-aB3dE9", nullptr, false},
      {".download-" + gone + "x-aB3dE9", nullptr, false},
      {".upload-" + gone + "-aB3dE9", nullptr, false},
      {"BMW", nullptr, false},
      {asRoot ? ".unpack-" + gone + "-nobody" : std::string(),
       [](const std::string& path) {
         fs::create_directory(path);
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       },
       false},
  };
  int expected = 0;
  for (const auto& c : cases) {
    if (c.name.empty()) continue;
    const std::string path = data + "/" + c.name;
    if (c.make) {
      c.make(path);
    } else {
      fs::create_directories(path + "/sub");
      std::ofstream(path + "/sub/.part") << "part";
    }
    expected += c.swept;
  }
  EXPECT_EQ(removeLeftoverJobFolders(QString::fromStdString(data)), expected);
  for (const auto& c : cases) {
    if (c.name.empty()) continue;
    SCOPED_TRACE(c.name);
    EXPECT_NE(fs::exists(fs::symlink_status(data + "/" + c.name)), c.swept);
  }
  EXPECT_TRUE(fs::exists(outside + "/kept"));
  ::close(held);

  // A folder others may write to is left as it is.
  const std::string stale = data + "/.download-" + gone + "-stale0";
  fs::create_directory(stale);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  EXPECT_EQ(removeLeftoverJobFolders(QString::fromStdString(data)), 0);
  EXPECT_TRUE(fs::exists(stale));
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  EXPECT_EQ(removeLeftoverJobFolders(QString::fromStdString(data)), 2)
      << "the stale folder, and the one no longer held";
}

// An update killed between its swap and its record (SIGKILL, in a process
// of its own): the next job's sweep (a download's, whatever comes of it
// later) records the version that is in place, the floor with it, and only
// then lets the old folder go.
TEST(DriverJobFolders, AnUpdateKilledBeforeItsRecordIsRecordedByTheNextJob) {
  test::TempRoot root;
  const wire::DriverPackageEntry& bmw = *wire::FindDriverPackage("BMW", "");
  const std::string data = root.path() + "/C/ProgramData/Korvain";
  const std::string v13 = root.path() + "/v13.zip", v14 = root.path() + "/v14.zip";
  ASSERT_TRUE(test::MakeZip(v13, {{"version.txt", "1.3.0"}}));
  ASSERT_TRUE(test::MakeZip(v14, {{"version.txt", "1.4.0"}}));
  const auto record = [&bmw](const char* version) {
    return [&bmw, version] {
      return service::RecordDriverInstall(bmw, service::DriverPackageFolderText("BMW"), version);
    };
  };
  ASSERT_TRUE(unpackPackage(QString::fromStdString(v13), "BMW", false, {}, nullptr, record("1.3.0"),
                            &bmw, "1.3.0"));
  ASSERT_EQ(test::ExitInChild([&] {
              unpackPackage(
                  QString::fromStdString(v14), "BMW", false, {}, nullptr,
                  [] {
                    ::raise(SIGKILL);
                    return false;
                  },
                  &bmw, "1.4.0");
              return true;
            }),
            "killed by signal 9");
  ASSERT_EQ(test::ReadFile(data + "/BMW/version.txt"), "1.4.0");
  ASSERT_EQ(service::ReadDriverRecord(bmw).installVersion, "1.3.0");

  PackageDownload download(QJsonObject{{"size", 1}});
  ASSERT_TRUE(download.begin("pkg.zip", 1));
  download.discard();
  EXPECT_EQ(service::ReadDriverRecord(bmw).installVersion, "1.4.0");
  std::string floor;
  EXPECT_TRUE(service::ReadDriverVersionFloor("BMW", floor));
  EXPECT_EQ(floor, "1.4.0");
  EXPECT_EQ(test::ReadFile(data + "/BMW/version.txt"), "1.4.0");
  EXPECT_TRUE(Leftovers(data).empty());
}

// An update replaces the package's folder as a whole; an unpack that fails
// (over the byte cap, or stopped) leaves the installed folder as it was and
// nothing else behind.
TEST(DriverUnpack, FolderIsReplacedOnlyWhole) {
  test::TempRoot root;
  ScopedEnv env;
  const std::string folder = root.path() + "/C/ProgramData/Korvain/BMW";
  const std::string v1 = root.path() + "/v1.zip";
  ASSERT_TRUE(test::MakeZip(v1, {{"old.txt", "1"}, {"both.txt", "1"}}));
  ASSERT_TRUE(unpackPackage(QString::fromStdString(v1), "BMW", false));
  const std::string v2 = root.path() + "/v2.zip";
  ASSERT_TRUE(test::MakeZip(v2, {{"both.txt", "2"}, {"big.bin", std::string(5000, 'b')}}));

  env.Setting("DriverUnpackMaxBytes", "4000");
  EXPECT_FALSE(unpackPackage(QString::fromStdString(v2), "BMW", true));
  EXPECT_TRUE(fs::exists(v2)) << "a refused archive stays";
  EXPECT_FALSE(unpackPackage(QString::fromStdString(v2), "GM", true));
  EXPECT_FALSE(fs::exists(root.path() + "/C/ProgramData/Korvain/GM"));
  env.Setting("DriverUnpackMaxBytes", "100000");
  EXPECT_FALSE(unpackPackage(QString::fromStdString(v2), "BMW", false, [] { return true; }));
  EXPECT_EQ(test::ReadFile(folder + "/both.txt"), "1");
  EXPECT_TRUE(fs::exists(folder + "/old.txt"));
  EXPECT_FALSE(fs::exists(folder + "/big.bin"));
  EXPECT_TRUE(Leftovers(root.path() + "/C/ProgramData/Korvain").empty());

  ASSERT_TRUE(unpackPackage(QString::fromStdString(v2), "BMW", true));
  EXPECT_FALSE(fs::exists(v2));
  EXPECT_EQ(test::ReadFile(folder + "/both.txt"), "2");
  EXPECT_FALSE(fs::exists(folder + "/old.txt")) << "the old folder went as a whole";
  EXPECT_TRUE(fs::exists(folder + "/big.bin"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(Leftovers(root.path() + "/C/ProgramData/Korvain").empty());
}

TEST(DriverUnpack, LinksOnTheWayToThePackageFolderAreRefused) {
  test::TempRoot root;
  const std::string zip = root.path() + "/pkg.zip";
  ASSERT_TRUE(test::MakeZip(zip, {{"ok.txt", "o"}}));
  const std::string outside = root.path() + "/outside";
  fs::create_directories(outside);
  const std::string data = makeDataFolder().toStdString();
  ASSERT_FALSE(data.empty());

  fs::create_symlink(outside, data + "/GM");
  EXPECT_TRUE(confinedPackageFolder("GM").isEmpty());
  EXPECT_FALSE(unpackPackage(QString::fromStdString(zip), "GM", false));
  for (const char* name : {"", ".", "..", "a/b", "..\\x"})
    EXPECT_TRUE(confinedPackageFolder(name).isEmpty());

  // The data folder itself replaced by a link.
  fs::remove_all(data);
  fs::create_symlink(outside, data);
  EXPECT_TRUE(confinedDataFolder().isEmpty());
  EXPECT_TRUE(makeDataFolder().isEmpty());
  EXPECT_FALSE(unpackPackage(QString::fromStdString(zip), "BMW", false));
  EXPECT_TRUE(fs::is_empty(outside));
}

// An archive bigger than its listing: 7-Zip cannot write past the byte cap
// (it is ended at its first write past it), and the package is not
// installed; the installed folder stays as it was.
TEST(DriverUnpack, ContentsPastTheCapAreNotWrittenAndNotInstalled) {
  test::TempRoot root;
  ScopedEnv env;
  const std::string folder = root.path() + "/C/ProgramData/Korvain/BMW";
  const std::string v1 = root.path() + "/v1.zip";
  ASSERT_TRUE(test::MakeZip(v1, {{"old.txt", "1"}}));
  ASSERT_TRUE(unpackPackage(QString::fromStdString(v1), "BMW", false));
  const std::string fake = root.path() + "/fake7za";
  const std::string seen = root.path() + "/seen";
  ASSERT_TRUE(test::WriteText(
      fake,
      "#!/bin/sh\nif [ \"$1\" = l ]; then printf -- '----------\\nPath = big.bin\\nSize = "
      "1\\n\\n'; exit 0; fi\nout=\nfor a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; "
      "esac; done\nhead -c 20000000 /dev/zero > \"$out/big.bin\"; st=$?\nstat -c %s "
      "\"$out/big.bin\" > '" +
          seen + "'\nexit $st\n"));
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  env.Setting("SevenZipProgram", fake);
  env.Setting("DriverUnpackMaxBytes", "1000000");
  EXPECT_FALSE(unpackPackage(QString::fromStdString(v1), "BMW", false));
  EXPECT_EQ(test::ReadFile(seen), "1000000\n") << "written no further than the cap";
  EXPECT_TRUE(fs::exists(folder + "/old.txt"));
  EXPECT_FALSE(fs::exists(folder + "/big.bin"));
  EXPECT_TRUE(Leftovers(root.path() + "/C/ProgramData/Korvain").empty());
}

// A package whose items lie deeper than an unpack goes is refused for its
// depth, never taken for one past the size cap: listed so (a signed
// package 300 folders deep), or found so while 7-Zip writes (one whose
// listing hid it).  One as deep as allowed is unpacked, and its deepest
// file made writable by its owner only.
TEST(DriverUnpack, APackageTooDeepIsRefusedForItsDepth) {
  test::TempRoot root;
  ScopedEnv env;
  const std::string data = root.path() + "/C/ProgramData/Korvain";
  auto deep = [](int folders) {
    std::string path;
    for (int i = 0; i < folders; ++i) path += "d/";
    return path;
  };
  const std::string tooDeep = root.path() + "/deep.zip";
  ASSERT_TRUE(test::MakeZip(tooDeep, {{"readme.txt", "r"}, {deep(300) + "x.txt", "x"}}));
  const std::string deepest = root.path() + "/deepest.zip";
  ASSERT_TRUE(test::MakeZip(
      deepest, {{"readme.txt", "r"},
                {deep(platform::kMaxExtractDepth - 1) + "x.txt", "x", S_IFREG | 0666}}));
  std::string why;
  EXPECT_FALSE(service::UnpackDriverPackage(tooDeep, "GM", nullptr, &why));
  EXPECT_NE(why.find("archive deeper than 128 folders"), std::string::npos) << why;
  EXPECT_EQ(why.find("bytes"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(data + "/GM"));

  const mode_t old = ::umask(0);  // 7-Zip would keep the archive's modes
  EXPECT_TRUE(service::UnpackDriverPackage(deepest, "GM", nullptr, &why)) << why;
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((data + "/GM/" + deep(platform::kMaxExtractDepth - 1) + "x.txt").c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 022, 0u);

  // A 7-Zip whose listing shows one item and whose extraction makes 200
  // folders.
  const std::string fake = root.path() + "/fake7za";
  ASSERT_TRUE(test::WriteText(
      fake,
      "#!/bin/sh\nif [ \"$1\" = l ]; then printf -- '----------\\nPath = a.txt\\nSize = "
      "1\\n\\n'; exit 0; fi\nout=\nfor a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; "
      "esac; done\nmkdir -p \"$out/" +
          deep(200) + "\" && echo x > \"$out/a.txt\"\n"));
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  env.Setting("SevenZipProgram", fake);
  why.clear();
  EXPECT_FALSE(service::UnpackDriverPackage(deepest, "VW", nullptr, &why));
  EXPECT_NE(why.find("extraction deeper than 128 folders"), std::string::npos) << why;
  EXPECT_EQ(why.find("bytes"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(data + "/VW"));
  EXPECT_TRUE(Leftovers(data).empty());
}

// The data folder, or a folder above it, that another user owns or may
// write to (by its mode or by an ACL entry): nothing is saved or unpacked
// there.
TEST(DriverUnpack, DataFolderAnotherUserCanChangeIsRefused) {
  test::TempRoot root;
  const std::string zip = root.path() + "/pkg.zip";
  ASSERT_TRUE(test::MakeZip(zip, {{"ok.txt", "o"}}));
  const std::string programData = root.path() + "/C/ProgramData";
  const std::string data = programData + "/Korvain";
  constexpr acl_tag_t kNoAcl = ACL_UNDEFINED_TAG;
  const struct {
    const char* label;
    std::string folder;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    acl_tag_t aclTag;  // an entry granting rwx to nobody or nogroup
  } cases[] = {
      {"data folder another user's", data, test::kNobody, 0, 0755, kNoAcl},
      {"a folder above another user's", programData, test::kNobody, 0, 0755, kNoAcl},
      {"data folder writable by others", data, 0, 0, 0777, kNoAcl},
      {"a folder above writable by its group", programData, 0, test::kNogroup, 0775, kNoAcl},
      {"data folder: an ACL lets another user write", data, 0, 0, 0755, ACL_USER},
      {"data folder: an ACL lets another group write", data, 0, 0, 0755, ACL_GROUP},
      {"a folder above: an ACL lets another user write", programData, 0, 0, 0755, ACL_USER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(makeDataFolder().isEmpty());
    ASSERT_TRUE(dataFolderGuarded());
    ASSERT_EQ(::chown(c.folder.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    if (c.aclTag != kNoAcl) {
      ASSERT_TRUE(test::AddAclEntry(c.folder, c.aclTag,
                                    c.aclTag == ACL_USER ? test::kNobody : test::kNogroup));
    }
    EXPECT_FALSE(dataFolderGuarded());
    EXPECT_TRUE(makeDataFolder().isEmpty());
    PackageDownload download(QJsonObject{{"size", 1}});
    EXPECT_FALSE(download.begin("pkg.zip", 1));
    EXPECT_TRUE(download.folderUnsafe());
    EXPECT_FALSE(unpackPackage(QString::fromStdString(zip), "GM", false));
    EXPECT_FALSE(fs::exists(data + "/GM"));
    EXPECT_TRUE(Leftovers(data).empty()) << "nothing saved";
    ASSERT_TRUE(test::ClearAcl(c.folder));
    ASSERT_EQ(::chown(c.folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
  }
  // Missing, it is checked where it would be made.
  fs::remove_all(data);
  ASSERT_EQ(::chown(programData.c_str(), test::kNobody, 0), 0);
  EXPECT_FALSE(dataFolderGuarded());
  EXPECT_TRUE(makeDataFolder().isEmpty());
  EXPECT_FALSE(fs::exists(data));
  ASSERT_EQ(::chown(programData.c_str(), 0, 0), 0);
  EXPECT_TRUE(unpackPackage(QString::fromStdString(zip), "GM", false));
}

// The data folder replaced while a package is unpacked (by a folder that
// holds an unpack folder of the same name): the package goes into place
// only in the folder that was checked, never through the path that now
// names another; the new folder gets no package.
TEST(DriverUnpack, DataFolderSwappedDuringTheUnpackDoesNotRedirectIt) {
  test::TempRoot root;
  const std::string zip = root.path() + "/pkg.zip";
  ASSERT_TRUE(test::MakeZip(zip, {{"ours.txt", "o"}}));
  const std::string data = makeDataFolder().toStdString();
  ASSERT_FALSE(data.empty());
  const std::string moved = data + ".moved";
  bool swapped = false;
  const auto swap = [&] {
    if (swapped) return false;
    const std::string unpacking = UnpackFolderIn(data);
    if (unpacking.empty()) return false;
    fs::rename(data, moved);
    fs::create_directories(data + "/" + unpacking);
    test::WriteText(data + "/" + unpacking + "/theirs.txt", "t");
    swapped = true;
    return false;
  };
  EXPECT_FALSE(unpackPackage(QString::fromStdString(zip), "GM", false, swap));
  ASSERT_TRUE(swapped);
  EXPECT_FALSE(fs::exists(data + "/GM")) << "the swap into place went to another folder";
  EXPECT_FALSE(fs::exists(moved + "/GM/theirs.txt"));
  EXPECT_TRUE(Leftovers(moved).empty()) << "the unpack folder went from the checked folder";
}

// The unpack folder replaced by a link to a folder outside while 7-Zip runs
// (what a user who could write the data folder did): 7-Zip fills the folder
// that was made and opened, nothing is written or changed through the link,
// and nothing is put in place.
TEST(DriverUnpack, UnpackFolderSwappedForALinkWritesNothingThroughIt) {
  test::TempRoot root;
  const std::string zip = root.path() + "/pkg.zip";
  ASSERT_TRUE(test::MakeZip(zip, {{"ours.txt", "o"}}));
  const std::string data = makeDataFolder().toStdString();
  ASSERT_FALSE(data.empty());
  const std::string outside = root.path() + "/outside";
  fs::create_directories(outside);
  ::chmod(outside.c_str(), 0700);
  const std::string aside = data + "/aside";
  bool swapped = false;
  const auto swap = [&] {
    if (swapped) return false;
    const std::string unpacking = UnpackFolderIn(data);
    if (unpacking.empty()) return false;
    fs::rename(data + "/" + unpacking, aside);
    fs::create_directory_symlink(outside, data + "/" + unpacking);
    swapped = true;
    return false;
  };
  EXPECT_FALSE(unpackPackage(QString::fromStdString(zip), "GM", false, swap));
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing written through the link";
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "nothing changed through the link";
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/GM"))) << "nothing put in place";
  EXPECT_EQ(test::ReadFile(aside + "/package/ours.txt"), "o")
      << "7-Zip filled the folder it was given";
}

}  // namespace
}  // namespace korvain::app
