// The service's driver-package requests of the group's members (nobody, as
// a member of "nogroup"), served by the service's inbox as the service
// serves them, in a root of their own: a signed package is installed
// switched off, switched and uninstalled; whatever is refused (a signature
// that does not verify, names the catalogue does not hold, an archive
// escaping its folder, a sender outside the group...) changes nothing and
// leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/ZipMaker.h"
#include "companion_test_util.h"
#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "service/DriverAppManager.h"
#include "service/DriverChangeIntent.h"
#include "service/DriverPackageRemoval.h"
#include "service/DriverPackageRequests.h"
#include "service/DriverPackageStore.h"
#include "service/ServiceInbox.h"
#include "support/ChildExit.h"
#include "support/DriverPackageSigning.h"
#include "support/HiveLock.h"
#include "support/KeyNotAFolder.h"
#include "support/ScopedEnv.h"

namespace korvain::service {
namespace {

namespace fs = std::filesystem;
using platform::CodeSignature;
using platform::RegHive;
using platform::Registry;
using Result = wire::DriverRequestResult;
using wire::DriverRequest;
using wire::DriverRequestKind;

const std::string kMissing = "(missing)";

int Answer(Result result) { return static_cast<int>(result); }

class DriverPackageRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service's folders are root's";
    ::chmod(root_.path().c_str(), 0755);
    ASSERT_TRUE(CodeSignature::GenerateKeyPair(root_.path() + "/publisher.pem",
                                               root_.path() + "/publisher.pub"));
    env_.Setting("ServiceGroup", "nogroup");
    // The sender's files: its own, readable by the service (and by the
    // user outside the group that some cases send as).
    sender_ = root_.path() + "/sender";
    fs::create_directories(sender_);
    ASSERT_EQ(::chown(sender_.c_str(), test::kNobody, test::kNogroup), 0);
    ::chmod(sender_.c_str(), 0755);
    fs::create_directories(root_.path() + "/run");
    socket_ = root_.path() + "/run/" + wire::kServiceInboxSocket;
    StartInbox(root_.path() + "/publisher.pub");
  }
  void TearDown() override { StopInbox(); }

  // The service's inbox with the driver-package kinds, packages signed with
  // `key`.
  void StartInbox(const std::string& key) {
    StopInbox();
    DriverPackageRequests::Options options;
    options.publicKeyPath = key;
    requests_ = std::make_unique<DriverPackageRequests>(options);
    ServiceInbox::Options inbox;
    inbox.socketPath = socket_;
    inbox.group = test::kNogroup;
    inbox.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      log_ += line + "\n";
    };
    inbox_ = std::make_unique<ServiceInbox>(std::move(inbox));
    for (InboxKind& kind : requests_->Kinds()) ASSERT_TRUE(inbox_->AddKind(std::move(kind)));
    ASSERT_TRUE(inbox_->Open());
    stop_ = std::make_unique<StopSignal>();
    serving_ = std::thread([this] { inbox_->Serve(*stop_); });
  }
  void StopInbox() {
    if (stop_) stop_->Request();
    if (serving_.joinable()) serving_.join();
    inbox_.reset();
  }
  std::string Log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }
  // The inbox's thread may log meanwhile.
  void ClearLog() {
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
  }

  std::string Data() const { return root_.path() + "/C/ProgramData/Korvain"; }
  std::string PrivateKey() const { return root_.path() + "/publisher.pem"; }
  // A package archive of the sender's, "<file>.zip" (a switch library, the
  // package's program as a stand-in, a read-me), and its signature made with
  // the publisher's key: the record naming `package` and `version`.
  std::string Package(const std::string& file, const std::string& package,
                      const std::string& version = "1.2.0", std::vector<test::ZipItem> extra = {}) {
    const std::string zip = sender_ + "/" + file + ".zip";
    std::vector<test::ZipItem> items = {
        {"Pivotane.so", "not loaded here", S_IFREG | 0666},
        {wire::kBmwProgram, test::ReadFile(test::BinPath("korvain-standin")), S_IFREG | 0777},
        {"docs/readme.txt", "stand-in package\n", S_IFREG | 0644}};
    items.insert(items.end(), extra.begin(), extra.end());
    EXPECT_TRUE(test::MakeZip(zip, items));
    EXPECT_TRUE(test::SignDriverPackage(PrivateKey(), zip, package, version));
    return zip;
  }
  // `zip` with `signature` as its signature file.
  static void SignatureFile(const std::string& zip, const std::string& signature) {
    ASSERT_TRUE(platform::WriteFileAtomic(zip + ".sig", signature, 0644));
  }
  // The service's answer to a request sent as `uid`, with the files named
  // (opened by the sender).
  int Send(const DriverRequest& request, const std::vector<std::string>& files,
           uid_t uid = test::kNobody) {
    return test::RequestAs(socket_, request.Encode(), files, uid, test::kNogroup);
  }
  int Install(const std::string& package, const std::string& brand, const std::string& zip,
              const std::string& version = std::string(), uid_t sender = test::kNobody) {
    DriverRequest request;
    request.package = package;
    request.brand = brand;
    request.version = version;
    return Send(request, {zip, zip + ".sig"}, sender);
  }
  int Switch(const std::string& package, const std::string& brand, bool on) {
    DriverRequest request;
    request.kind = DriverRequestKind::kSwitch;
    request.package = package;
    request.brand = brand;
    request.enable = on;
    return Send(request, {});
  }
  int Uninstall(const std::string& package, const std::string& brand) {
    DriverRequest request;
    request.kind = DriverRequestKind::kUninstall;
    request.package = package;
    request.brand = brand;
    return Send(request, {});
  }
  static std::string Value(const std::string& package, const std::string& name) {
    std::string text;
    return Registry::GetString(RegHive::LocalMachine, wire::DriverPackageKey(package), name, text)
               ? text
               : kMissing;
  }
  // How a handler called directly copies the sender's files: the package
  // `zip` and its signature, as the inbox's copy would; `before` (when set)
  // runs first.
  static std::function<SenderFiles::Copy(size_t, int, const std::string&, uint64_t)> CopiesOf(
      const std::string& zip, const std::function<void()>& before = {}) {
    return [zip, before](size_t index, int dirFd, const std::string& name, uint64_t) {
      if (before) before();
      std::string bytes;
      if (!platform::ReadFileWhole(index == 0 ? zip : zip + ".sig", 1 << 20, 0, bytes))
        return SenderFiles::Copy::kUnreadable;
      const int out = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const bool written = out >= 0 && platform::WriteAll(out, bytes.data(), bytes.size());
      if (out >= 0) ::close(out);
      return written ? SenderFiles::Copy::kCopied : SenderFiles::Copy::kNotStored;
    };
  }
  // What stands in the data folder, but the packages named.
  std::vector<std::string> Leftovers(const std::set<std::string>& packages = {}) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Data(), ec))
      if (!packages.count(e.path().filename().string())) found.push_back(e.path().string());
    return found;
  }

  test::TempRoot root_;
  test::ScopedEnv env_;
  std::string sender_, socket_;
  std::unique_ptr<DriverPackageRequests> requests_;
  std::unique_ptr<ServiceInbox> inbox_;
  std::unique_ptr<StopSignal> stop_;
  std::thread serving_;
  std::mutex lock_;
  std::string log_;
};

TEST_F(DriverPackageRequestsTest, SignedPackageIsInstalledSwitchedOffAndWritableByRootOnly) {
  const std::string zip = Package("BMW", "BMW");
  ASSERT_EQ(Install("BMW", "", zip, "1.2.0"), Answer(Result::kDone)) << Log();
  EXPECT_EQ(Value("BMW", "InstallPath"), "C:\\ProgramData\\Korvain\\BMW");
  EXPECT_EQ(Value("BMW", "InstallVersion"), "1.2.0");
  EXPECT_EQ(Value("BMW", "IsDisable"), "1") << "the sender switches it on";
  const std::string folder = Data() + "/BMW";
  EXPECT_EQ(test::ReadFile(folder + "/docs/readme.txt"), "stand-in package\n");
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << e.path();
    EXPECT_EQ(st.st_mode & 022, 0u) << e.path();
  }
  const platform::CheckedFile program =
      platform::Process::OpenTrustedProgram(folder + "/" + wire::kBmwProgram);
  EXPECT_TRUE(program.valid()) << "the service may start its program: "
                               << program.refusal().Describe();
  EXPECT_EQ(Leftovers({"BMW"}), std::vector<std::string>()) << "its copy goes";
  EXPECT_NE(Log().find("driver package install from uid 65534 done: BMW"), std::string::npos)
      << Log();

  // Installed again without a version asked (a local archive): the
  // record's.
  const std::string next = Package("BMW_next", "BMW", "1.3.0");
  ASSERT_EQ(Install("BMW", "", next, ""), Answer(Result::kDone)) << Log();
  EXPECT_EQ(Value("BMW", "InstallVersion"), "1.3.0");
}

// Every refusal leaves the package's folder and record as they were, and
// nothing of the copy.
TEST_F(DriverPackageRequestsTest, RefusedInstallsChangeNothing) {
  const std::string good = Package("GM", "GM", "1.0");
  const std::string hostile =
      Package("GM_hostile", "GM", "1.0", {{"../../../../escaped.txt", "x"}});
  const std::string otherKey = Package("GM_otherkey", "GM", "1.0");
  const std::string other = root_.path() + "/other.pem";
  ASSERT_TRUE(CodeSignature::GenerateKeyPair(other, other + ".pub"));
  SignatureFile(otherKey, test::DriverRecord(
                              other, "GM", "1.0",
                              CodeSignature::Sha256OfFile(otherKey, test::kMaxSignedPackageBytes)));
  const std::string altered = Package("GM_altered", "GM", "1.0");
  {
    std::string record = test::ReadFile(altered + ".sig");
    record.replace(record.find("version 1.0\n"), 12, "version 9.0\n");
    SignatureFile(altered, record);
  }
  const std::string detached = Package("GM_detached", "GM", "1.0");
  {
    std::string signature;
    ASSERT_TRUE(CodeSignature::Sign(PrivateKey(), test::ReadFile(detached), signature));
    SignatureFile(detached, signature);
  }
  const std::string empty = Package("GM_empty", "GM", "1.0");
  SignatureFile(empty, "");
  const std::string oversized = Package("GM_oversized", "GM", "1.0");
  SignatureFile(oversized, test::ReadFile(oversized + ".sig") +
                               std::string(wire::kMaxDriverSignatureBytes, '\n'));
  const std::string otherArchive =
      Package("GM_otherarchive", "GM", "1.0", {{"docs/other.txt", "other\n"}});
  SignatureFile(otherArchive, test::ReadFile(good + ".sig"));
  // The package the record names must be the one asked for: BMW's signed
  // package and its signature copied as another's.
  const std::string bmw = Package("BMW", "BMW", "1.0");
  const std::string asBenz = sender_ + "/BENZ.zip";
  fs::copy_file(bmw, asBenz);
  fs::copy_file(bmw + ".sig", asBenz + ".sig");
  const std::string j2534 = Package("J2534_0404", "J2534_0404", "1.0");
  const struct {
    const char* label;
    std::string package;
    std::string brand;
    std::string zip;
    std::string version;
    uid_t sender;
    Result expected;
  } cases[] = {
      {"a record signed with another key", "GM", "", otherKey, "1.0", test::kNobody,
       Result::kBadSignature},
      {"a record changed after signing", "GM", "", altered, "", test::kNobody,
       Result::kBadSignature},
      {"a detached signature over the archive", "GM", "", detached, "1.0", test::kNobody,
       Result::kMalformedSignature},
      {"an empty signature", "GM", "", empty, "1.0", test::kNobody, Result::kMalformedSignature},
      {"a signature past the bound", "GM", "", oversized, "1.0", test::kNobody, Result::kTooLarge},
      {"the record of another archive", "GM", "", otherArchive, "1.0", test::kNobody,
       Result::kDigestMismatch},
      {"BMW's package as BENZ", "BENZ", "", asBenz, "", test::kNobody, Result::kOtherPackage},
      {"BMW's package as BENZ 999.0", "BENZ", "", asBenz, "999.0", test::kNobody,
       Result::kOtherPackage},
      {"BMW's package as GM, by root", "GM", "", bmw, "1.0", 0, Result::kOtherPackage},
      {"a shared package's record for GM", "GM", "", j2534, "1.0", test::kNobody,
       Result::kOtherPackage},
      {"another version than the record's", "GM", "", good, "999.0", test::kNobody,
       Result::kOtherVersion},
      {"another version, by root", "GM", "", good, "0.9", 0, Result::kOtherVersion},
      {"archive escaping its folder", "GM", "", hostile, "1.0", test::kNobody,
       Result::kUnpackFailed},
      {"unknown package", "Nope", "", good, "1.0", test::kNobody, Result::kUnknownPackage},
      {"a path for a package", "../GM", "", good, "1.0", test::kNobody, Result::kUnknownPackage},
      {"a path through a package", "GM/../../etc", "", good, "1.0", test::kNobody,
       Result::kUnknownPackage},
      {"a brand the package has not", "GM", "GM", good, "1.0", test::kNobody,
       Result::kUnknownPackage},
      {"a brand of another package", "GM", "VOLVO", good, "1.0", test::kNobody,
       Result::kUnknownPackage},
      {"a version that is no version", "GM", "", good, "1.0;x", test::kNobody, Result::kBadRequest},
      {"a sender outside the group", "GM", "", good, "1.0", 65533, Result::kSenderRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Install(c.package, c.brand, c.zip, c.version, c.sender), Answer(c.expected)) << Log();
    for (const char* package : {"GM", "BENZ"}) {
      EXPECT_EQ(Value(package, "InstallPath"), kMissing) << package;
      EXPECT_FALSE(fs::exists(Data() + "/" + package)) << package;
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
  }
  EXPECT_FALSE(fs::exists(root_.path() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(root_.path() + "/C/escaped.txt"));
  EXPECT_NE(Log().find("the signature is another package's (BENZ: signed for BMW)"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("the signature names another version (GM: signed as 1.0)"),
            std::string::npos)
      << Log();

  {
    SCOPED_TRACE("descriptors that are no regular files, or too few");
    DriverRequest request;
    request.package = "GM";
    EXPECT_EQ(Send(request, {"/dev/null", "/dev/null"}), Answer(Result::kUnreadable)) << Log();
    EXPECT_EQ(Send(request, {good}), Answer(Result::kBadRequest)) << Log();
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
  }
  {
    SCOPED_TRACE("no key");
    StartInbox("");
    EXPECT_EQ(Install("GM", "", good), Answer(Result::kNoKey)) << Log();
    StartInbox(root_.path() + "/publisher.pub");
  }
  // An install refused over an installed package keeps that one.
  ASSERT_EQ(Install("GM", "", good, "1.0"), Answer(Result::kDone)) << Log();
  EXPECT_EQ(Install("GM", "", otherArchive), Answer(Result::kDigestMismatch));
  EXPECT_EQ(Install("GM", "", asBenz), Answer(Result::kOtherPackage));
  EXPECT_EQ(Value("GM", "InstallVersion"), "1.0");
  EXPECT_TRUE(fs::exists(Data() + "/GM/docs/readme.txt"));
}

// A member may not go back to an older version than the one installed
// (versions compared by their numbers, not as text); root may, and anyone
// may install the same version again.
TEST_F(DriverPackageRequestsTest, OnlyRootGoesBackToAnOlderVersion) {
  const std::string v12 = Package("BMW_1.2.0", "BMW", "1.2.0", {{"docs/v.txt", "1.2.0"}});
  const std::string v11 = Package("BMW_1.1.0", "BMW", "1.1.0", {{"docs/v.txt", "1.1.0"}});
  const std::string v110 = Package("BMW_1.10.0", "BMW", "1.10.0", {{"docs/v.txt", "1.10.0"}});
  const std::string v199 = Package("BMW_1.9.9", "BMW", "1.9.9", {{"docs/v.txt", "1.9.9"}});
  const std::string v20 = Package("BMW_2.0", "BMW", "2.0", {{"docs/v.txt", "2.0"}});
  const struct {
    const char* label;
    std::string zip;
    uid_t sender;
    Result expected;
    const char* installed;  // the version recorded afterwards
  } steps[] = {
      {"a member installs 1.2.0", v12, test::kNobody, Result::kDone, "1.2.0"},
      {"a member goes back to 1.1.0", v11, test::kNobody, Result::kOlderVersion, "1.2.0"},
      {"the same again", v12, test::kNobody, Result::kDone, "1.2.0"},
      {"root goes back to 1.1.0", v11, 0, Result::kDone, "1.1.0"},
      {"a member goes on to 1.10.0", v110, test::kNobody, Result::kDone, "1.10.0"},
      {"a member goes back to 1.9.9", v199, test::kNobody, Result::kOlderVersion, "1.10.0"},
      // Parts compared from the left: 2.0 is newer than 1.2.0.
      {"root goes back to 1.2.0", v12, 0, Result::kDone, "1.2.0"},
      {"a member goes on to 2.0", v20, test::kNobody, Result::kDone, "2.0"},
      {"a member goes back to 1.2.0", v12, test::kNobody, Result::kOlderVersion, "2.0"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    EXPECT_EQ(Install("BMW", "", step.zip, "", step.sender), Answer(step.expected)) << Log();
    EXPECT_EQ(Value("BMW", "InstallVersion"), step.installed);
    EXPECT_EQ(test::ReadFile(Data() + "/BMW/docs/v.txt"), step.installed);
    EXPECT_EQ(Leftovers({"BMW"}), std::vector<std::string>());
  }
  EXPECT_NE(Log().find("the version is below the one installed or the version floor (BMW: 1.9.9 "
                       "is older than 1.10.0, the version installed: only root may go back)"),
            std::string::npos)
      << Log();
}

// An uninstall takes no member back either: the highest version a member
// installed stays the package's floor, which only root's install moves
// (down too).  A floor that cannot be read refuses a member's install and
// takes root's, which writes it anew.
TEST_F(DriverPackageRequestsTest, AMembersVersionFloorOutlivesAnUninstall) {
  const std::string v110 = Package("BMW_1.10.0", "BMW", "1.10.0");
  const std::string v199 = Package("BMW_1.9.9", "BMW", "1.9.9");
  const std::string v12 = Package("BMW_1.2.0", "BMW", "1.2.0");
  const auto floor = [] {
    std::string version = kMissing;
    Registry::GetString(RegHive::LocalMachine, wire::kDriverVersionFloorKey, "BMW", version);
    return version;
  };
  const std::string floorKey = wire::kDriverVersionFloorKey;
  const std::string floorFile = Registry::KeyFolder(RegHive::LocalMachine, floorKey) + "/.values";
  const struct {
    const char* label;
    std::function<void()> before;  // set: run first
    std::string zip;               // empty: an uninstall
    uid_t sender;
    Result expected;
    const char* installed;  // the version recorded afterwards
    const char* floor;
  } steps[] = {
      {"a member installs 1.10.0", {}, v110, test::kNobody, Result::kDone, "1.10.0", "1.10.0"},
      {"a member uninstalls it", {}, "", test::kNobody, Result::kDone, "(missing)", "1.10.0"},
      {"a member installs 1.9.9",
       {},
       v199,
       test::kNobody,
       Result::kOlderVersion,
       "(missing)",
       "1.10.0"},
      {"root installs 1.9.9", {}, v199, 0, Result::kDone, "1.9.9", "1.9.9"},
      {"a member uninstalls it", {}, "", test::kNobody, Result::kDone, "(missing)", "1.9.9"},
      {"a member installs 1.2.0",
       {},
       v12,
       test::kNobody,
       Result::kOlderVersion,
       "(missing)",
       "1.9.9"},
      {"a member installs 1.9.9 again", {}, v199, test::kNobody, Result::kDone, "1.9.9", "1.9.9"},
      {"a member uninstalls it", {}, "", test::kNobody, Result::kDone, "(missing)", "1.9.9"},
      {"a member over a floor that is no version",
       [&] {
         ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, floorKey, "BMW", "no version"));
       },
       v110, test::kNobody, Result::kNotStored, "(missing)", "no version"},
      {"root over it", {}, v12, 0, Result::kDone, "1.2.0", "1.2.0"},
      {"a member uninstalls it", {}, "", test::kNobody, Result::kDone, "(missing)", "1.2.0"},
      {"a member over a floor that others may write",
       [&] { ASSERT_EQ(::chmod(floorFile.c_str(), 0666), 0); }, v110, test::kNobody,
       Result::kNotStored, "(missing)", "(missing)"},
      {"a member once it is root's alone", [&] { ASSERT_EQ(::chmod(floorFile.c_str(), 0644), 0); },
       v110, test::kNobody, Result::kDone, "1.10.0", "1.10.0"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    if (step.before) {
      ASSERT_NO_FATAL_FAILURE(step.before());
    }
    if (step.zip.empty()) {
      ASSERT_EQ(Value("BMW", "IsDisable"), "1");
      EXPECT_EQ(Uninstall("BMW", ""), Answer(step.expected)) << Log();
    } else {
      EXPECT_EQ(Install("BMW", "", step.zip, "", step.sender), Answer(step.expected)) << Log();
    }
    EXPECT_EQ(Value("BMW", "InstallVersion"), step.installed);
    EXPECT_EQ(floor(), step.floor);
    EXPECT_EQ(Leftovers({"BMW"}), std::vector<std::string>());
  }
  // Refused with nothing installed: the log names the floor, never a
  // version installed.
  for (const char* refusal : {"1.9.9 is below 1.10.0", "1.2.0 is below 1.9.9"}) {
    EXPECT_NE(Log().find(std::string("the version is below the one installed or the version "
                                     "floor (BMW: ") +
                         refusal +
                         ", the version floor (a version installed before): only root may go "
                         "below it)"),
              std::string::npos)
        << refusal << "\n"
        << Log();
  }
  EXPECT_EQ(Log().find("the version installed"), std::string::npos) << Log();
}

// A floor value file that exists but cannot be read as the package's
// version (random bytes, a type field that is no number, an escape that is
// none, a value that is no version) is a floor that cannot be read, as a
// FIFO or a link there is: a member's install is refused "not stored".
// Root's install writes it anew, and the floor it leaves holds members
// again.  A line of another package's that does not parse is no line of
// this one's floor.
TEST_F(DriverPackageRequestsTest, AFloorThatCannotBeParsedRefusesAMemberUntilRootInstalls) {
  const std::string v10 = Package("BMW_1.0", "BMW", "1.0");
  const std::string v12 = Package("BMW_1.2.0", "BMW", "1.2.0");
  const std::string v11 = Package("BMW_1.1.0", "BMW", "1.1.0");
  const std::string floorKey = wire::kDriverVersionFloorKey;
  const std::string floorFile = Registry::KeyFolder(RegHive::LocalMachine, floorKey) + "/.values";
  const struct {
    const char* label;
    std::string values;  // the floors' value file
    Result member;       // a member's install of 1.0 over it
  } cases[] = {
      {"random bytes", std::string("\x8f\x01\xff;3\x00\x7f\x95q.", 10) + "\n\x13\xee",
       Result::kNotStored},
      {"a bad type field", "Sz\tBMW\t1.3.0\n", Result::kNotStored},
      {"a bad escape", "1\tBMW\t1.3\\q0\n", Result::kNotStored},
      {"the value latest", "1\tBMW\tlatest\n", Result::kNotStored},
      {"another package's line that does not parse", "Sz\tVW\t1.3.0\n", Result::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, floorKey));
    ASSERT_TRUE(platform::WriteFileAtomic(floorFile, c.values, 0644));
    ClearLog();
    EXPECT_EQ(Install("BMW", "", v10, "", test::kNobody), Answer(c.member)) << Log();
    if (c.member == Result::kNotStored) {
      EXPECT_EQ(Value("BMW", "InstallPath"), kMissing);
      EXPECT_NE(Log().find("the installed version or the version floor cannot be read: " +
                           Registry::KeyFolder(RegHive::LocalMachine, floorKey)),
                std::string::npos)
          << Log();
    } else {
      ASSERT_EQ(Uninstall("BMW", ""), Answer(Result::kDone)) << Log();
    }

    // Root's install sets the floor anew; a member is held by it again.
    EXPECT_EQ(Install("BMW", "", v12, "", 0), Answer(Result::kDone)) << Log();
    std::vector<platform::RegValue> values;
    std::vector<std::string> broken;
    ASSERT_TRUE(Registry::ReadValues(RegHive::LocalMachine, floorKey, values, broken));
    std::string floor = kMissing;
    for (const platform::RegValue& v : values)
      if (v.name == "BMW") floor = v.data;
    EXPECT_EQ(floor, "1.2.0");
    EXPECT_EQ(broken, std::vector<std::string>(c.member == Result::kDone ? 1 : 0, "VW"))
        << "only lines that could be BMW's floor go";
    ASSERT_EQ(Uninstall("BMW", ""), Answer(Result::kDone)) << Log();
    EXPECT_EQ(Install("BMW", "", v11, "", test::kNobody), Answer(Result::kOlderVersion)) << Log();
    EXPECT_EQ(Install("BMW", "", v12, "", test::kNobody), Answer(Result::kDone)) << Log();
    ASSERT_EQ(Uninstall("BMW", ""), Answer(Result::kDone)) << Log();
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
  }
}

// A change of a package ended abruptly (SIGKILL, as a crash or a power cut
// ends it) at each point of an update or an uninstall, in a process of its
// own: the next request, even a refused one, finds it and finishes it.  The
// package's folder and its record agree, the floor follows the record, and
// the old folder that the killed update kept goes only once its record
// no longer names it.
TEST_F(DriverPackageRequestsTest, AChangeEndedByAKillIsFinishedByTheNextRequest) {
  const std::string v13 = Package("BMW_1.3.0", "BMW", "1.3.0", {{"version.txt", "1.3.0"}});
  const std::string v14 = Package("BMW_1.4.0", "BMW", "1.4.0", {{"version.txt", "1.4.0"}});
  const wire::DriverPackageEntry& bmw = *wire::FindDriverPackage("BMW", "");
  const std::string folder = Data() + "/BMW";
  const auto floor = [] {
    std::string version = kMissing;
    Registry::GetString(RegHive::LocalMachine, wire::kDriverVersionFloorKey, "BMW", version);
    return version;
  };
  const struct {
    const char* label;
    bool update;                   // else an uninstall
    std::function<void()> atKill;  // what the killed process did last
    const char* version;           // what the folder holds as it is killed; nullptr: none
    const char* recorded;          // what the record says as it is killed
    const char* installed;         // what both say once the next request came
    const char* floor;             // ... and the floor
    bool fresh = false;            // none installed before (else 1.3.0)
  } cases[] = {
      {"an update killed between its swap and its record", true, [] {}, "1.4.0", "1.3.0", "1.4.0",
       "1.4.0"},
      {"an update killed between the floor and the record", true,
       [] {
         Registry::SetString(RegHive::LocalMachine, wire::kDriverVersionFloorKey, "BMW", "1.4.0");
       },
       "1.4.0", "1.3.0", "1.4.0", "1.4.0"},
      {"an update killed once recorded", true,
       [&bmw] { RecordDriverInstall(bmw, DriverPackageFolderText("BMW"), "1.4.0"); }, "1.4.0",
       "1.4.0", "1.4.0", "1.4.0"},
      {"an uninstall killed before anything went", false, [] {}, "1.3.0", "1.3.0", kMissing.c_str(),
       "1.3.0"},
      {"an uninstall killed partway through the folder", false,
       [&folder] { fs::remove_all(folder + "/docs"); }, "1.3.0", "1.3.0", kMissing.c_str(),
       "1.3.0"},
      {"an uninstall killed between the folder and the key", false,
       [&folder] { fs::remove_all(folder); }, nullptr, "1.3.0", kMissing.c_str(), "1.3.0"},
      {"an install killed between its folder and its record", true, [] {}, "1.4.0",
       kMissing.c_str(), "1.4.0", "1.4.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.fresh) {
      ASSERT_FALSE(fs::exists(folder));
    } else {
      ASSERT_EQ(Install("BMW", "", v13, "1.3.0", 0), Answer(Result::kDone)) << Log();
      ASSERT_EQ(floor(), "1.3.0");
    }
    // The change, in a child killed at its point (the inbox stopped meanwhile:
    // the child is the only thread).
    StopInbox();
    ASSERT_EQ(test::ExitInChild([&] {
                const auto kill = [&c] {
                  c.atKill();
                  ::raise(SIGKILL);
                };
                if (c.update)
                  UnpackDriverPackage(
                      v14, "BMW", nullptr, nullptr, nullptr,
                      [&kill] {
                        kill();
                        return false;
                      },
                      &bmw, "1.4.0");
                else
                  DriverPackageRemoval::Remove("BMW",
                                               [&kill](const platform::CheckedFile&) { kill(); });
                return true;
              }),
              "killed by signal 9");
    ASSERT_NO_FATAL_FAILURE(StartInbox(root_.path() + "/publisher.pub"));
    if (c.version)
      ASSERT_EQ(test::ReadFile(folder + "/version.txt"), c.version);
    else
      ASSERT_FALSE(fs::exists(folder));
    ASSERT_EQ(Value("BMW", "InstallVersion"), c.recorded);

    // The next request, refused (no such package).
    EXPECT_EQ(Switch("NoSuchPackage", "", true), Answer(Result::kUnknownPackage)) << Log();
    EXPECT_EQ(Value("BMW", "InstallVersion"), c.installed);
    if (c.installed == kMissing) {
      EXPECT_FALSE(fs::exists(folder)) << "the uninstall was finished";
      EXPECT_EQ(Value("BMW", "InstallPath"), kMissing);
    } else {
      EXPECT_EQ(test::ReadFile(folder + "/version.txt"), c.installed);
      EXPECT_EQ(Value("BMW", "IsDisable"), "1");
    }
    EXPECT_EQ(floor(), c.floor);
    EXPECT_EQ(Leftovers({"BMW"}), std::vector<std::string>()) << "what the killed job left goes";
  }
}

// The settle of a killed update as it finds the package: its new folder in
// place gets its record; a swap never made needs nothing; an old folder
// whose record still names the version it held is kept (it may be the only
// copy), and goes once the record names another; an intent it cannot read
// is kept.
TEST_F(DriverPackageRequestsTest, AKilledUpdateIsSettledByWhereItsFoldersAre) {
  const wire::DriverPackageEntry& bmw = *wire::FindDriverPackage("BMW", "");
  const std::string intent = "install\nKorvain_BMW\n1.4.0\n1.3.0\n";
  const struct {
    const char* label;
    std::string intent;
    bool inPlace, untouched;
    const char* recordedBefore;
    bool settled;
    const char* recordedAfter;
  } cases[] = {
      {"its new folder in place", intent, true, false, "1.3.0", true, "1.4.0"},
      {"its swap never made", intent, false, true, "1.3.0", true, "1.3.0"},
      {"another folder in place, the record as before", intent, false, false, "1.3.0", false,
       "1.3.0"},
      {"another folder in place, recorded since", intent, false, false, "1.5.0", true, "1.5.0"},
      {"an intent of no package", "install\nKorvain_None\n1.4.0\n1.3.0\n", true, false, "1.3.0",
       false, "1.3.0"},
      {"an intent of another kind", "replace\nBMW\n", true, false, "1.3.0", false, "1.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(RecordDriverInstall(bmw, DriverPackageFolderText("BMW"), c.recordedBefore));
    platform::InterruptedChange change;
    change.name = "BMW";
    change.intent = c.intent;
    change.inPlace = c.inPlace;
    change.untouched = c.untouched;
    EXPECT_EQ(SettleDriverChange(change), c.settled);
    EXPECT_EQ(Value("BMW", "InstallVersion"), c.recordedAfter);
  }
}

// A killed update whose record cannot be written when the next request
// comes (the hive's lock held past its wait): the old folder it kept, the
// only copy that the record names, stays until a later request can write
// the record.
TEST_F(DriverPackageRequestsTest, AnOldFolderThatTheRecordStillNamesIsKept) {
  const std::string v13 = Package("BMW_1.3.0", "BMW", "1.3.0", {{"version.txt", "1.3.0"}});
  const std::string v14 = Package("BMW_1.4.0", "BMW", "1.4.0", {{"version.txt", "1.4.0"}});
  const wire::DriverPackageEntry& bmw = *wire::FindDriverPackage("BMW", "");
  ASSERT_EQ(Install("BMW", "", v13, "1.3.0", 0), Answer(Result::kDone)) << Log();
  StopInbox();
  ASSERT_EQ(test::ExitInChild([&] {
              UnpackDriverPackage(
                  v14, "BMW", nullptr, nullptr, nullptr,
                  [] {
                    ::raise(SIGKILL);
                    return false;
                  },
                  &bmw, "1.4.0");
              return true;
            }),
            "killed by signal 9");
  ASSERT_NO_FATAL_FAILURE(StartInbox(root_.path() + "/publisher.pub"));
  {
    test::HeldHiveLock writer(root_.path());
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(Switch("NoSuchPackage", "", true), Answer(Result::kUnknownPackage)) << Log();
  }
  EXPECT_EQ(Value("BMW", "InstallVersion"), "1.3.0");
  const std::vector<std::string> left = Leftovers({"BMW"});
  ASSERT_EQ(left.size(), 1u) << "the old folder is kept";
  EXPECT_EQ(test::ReadFile(left[0] + "/package/version.txt"), "1.3.0");
  EXPECT_EQ(Switch("NoSuchPackage", "", true), Answer(Result::kUnknownPackage)) << Log();
  EXPECT_EQ(Value("BMW", "InstallVersion"), "1.4.0");
  EXPECT_EQ(test::ReadFile(Data() + "/BMW/version.txt"), "1.4.0");
  EXPECT_EQ(Leftovers({"BMW"}), std::vector<std::string>());
}

// An update of a package that is on, by a member or by root, ends the
// program the service started from its folder before the new folder takes
// its place; once the package is switched on again, the service's next pass
// starts the new folder's program, which then runs the installed file (not
// a deleted one).  A process of the program's name started from elsewhere
// runs on throughout, and the pass never ends it.
TEST_F(DriverPackageRequestsTest, AnUpdateLeavesTheInstalledProgramRunning) {
  ASSERT_EQ(Install("BMW", "", Package("BMW_1.2.0", "BMW", "1.2.0")), Answer(Result::kDone))
      << Log();
  ASSERT_EQ(Switch("BMW", "", true), Answer(Result::kDone));
  const std::string program = Data() + "/BMW/" + wire::kBmwProgram;
  const std::string elsewhere = root_.path() + "/elsewhere/" + wire::kBmwProgram;
  fs::create_directories(fs::path(elsewhere).parent_path());
  fs::copy_file(program, elsewhere);
  const int outside = platform::Process::Spawn(elsewhere, {});
  ASSERT_GT(outside, 0);
  DriverAppManager::Ops ops;
  ops.currentSerialNumber = [] { return std::string("W9CC2024ABC00001"); };
  ops.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    log_ += line + "\n";
  };
  DriverAppManager manager(ops);
  // The process that runs the installed program file: by its path, not
  // deleted, and that very file.
  const auto installedRuns = [&] {
    for (const platform::ProcessInfo& p : platform::Process::List()) {
      const std::string exe = "/proc/" + std::to_string(p.pid) + "/exe";
      char named[PATH_MAX];
      const ssize_t n = ::readlink(exe.c_str(), named, sizeof named);
      struct stat running {};
      struct stat installed {};
      if (n > 0 && std::string(named, static_cast<size_t>(n)) == program &&
          ::stat(exe.c_str(), &running) == 0 && ::stat(program.c_str(), &installed) == 0 &&
          running.st_ino == installed.st_ino)
        return p.pid;
    }
    return 0;
  };
  manager.Pass();
  int running = 0;
  ASSERT_TRUE(test::PollUntil([&] { return (running = installedRuns()) > 0; })) << Log();
  const struct {
    const char* version;
    uid_t sender;
  } updates[] = {{"1.3.0", test::kNobody}, {"1.4.0", 0}};
  for (const auto& update : updates) {
    SCOPED_TRACE(update.version);
    ASSERT_EQ(
        Install("BMW", "", Package(std::string("BMW_") + update.version, "BMW", update.version), "",
                update.sender),
        Answer(Result::kDone))
        << Log();
    EXPECT_FALSE(platform::Process::Alive(running)) << "ended before its folder went";
    ASSERT_EQ(Switch("BMW", "", true), Answer(Result::kDone));
    manager.Pass();
    const int before = running;
    EXPECT_TRUE(test::PollUntil([&] { return (running = installedRuns()) > 0; })) << Log();
    EXPECT_NE(running, before);
  }
  ASSERT_EQ(Switch("BMW", "", false), Answer(Result::kDone));
  manager.Pass();
  EXPECT_FALSE(platform::Process::Alive(running));
  EXPECT_TRUE(platform::Process::Alive(outside)) << "a program of that name from elsewhere";
  platform::Process::Kill(outside);
}

TEST_F(DriverPackageRequestsTest, SwitchAndUninstall) {
  EXPECT_EQ(Switch("BMW", "", true), Answer(Result::kNotInstalled));
  EXPECT_EQ(Uninstall("BMW", ""), Answer(Result::kNotInstalled));
  EXPECT_EQ(Value("BMW", "IsDisable"), kMissing) << "no key made for a switch";
  ASSERT_EQ(Install("BMW", "", Package("BMW", "BMW")), Answer(Result::kDone)) << Log();
  ASSERT_EQ(Switch("BMW", "", true), Answer(Result::kDone));
  EXPECT_EQ(Value("BMW", "IsDisable"), "0");
  EXPECT_EQ(Uninstall("BMW", ""), Answer(Result::kStillOn)) << "switched off first, by the sender";
  EXPECT_TRUE(fs::exists(Data() + "/BMW"));

  // Its program, run by the service from its folder, is ended first.
  ASSERT_EQ(Switch("BMW", "", false), Answer(Result::kDone));
  EXPECT_EQ(Value("BMW", "IsDisable"), "1");
  const int program = platform::Process::Spawn(Data() + "/BMW/" + wire::kBmwProgram, {});
  ASSERT_GT(program, 0);
  ASSERT_TRUE(test::PollUntil([] { return platform::Process::IsRunning(wire::kBmwProgram); }));
  ASSERT_EQ(Uninstall("BMW", ""), Answer(Result::kDone)) << Log();
  EXPECT_FALSE(platform::Process::Alive(program));
  EXPECT_FALSE(fs::exists(Data() + "/BMW"));
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, wire::DriverPackageKey("BMW")));

  // A shared package: a brand's uninstall removes only its value while
  // another brand is on, the folder and key with the last one.
  const std::string j2534 = Package("J2534_0404", "J2534_0404");
  ASSERT_EQ(Install("J2534_0404", "J2534", j2534), Answer(Result::kDone)) << Log();
  ASSERT_EQ(Install("J2534_0404", "VOLVO", j2534), Answer(Result::kDone)) << Log();
  ASSERT_EQ(Switch("J2534_0404", "J2534", true), Answer(Result::kDone));
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), "0");
  ASSERT_EQ(Uninstall("J2534_0404", "VOLVO"), Answer(Result::kDone));
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), kMissing);
  EXPECT_EQ(Value("J2534_0404", "J2534"), "1");
  EXPECT_TRUE(fs::exists(Data() + "/J2534_0404"));
  ASSERT_EQ(Switch("J2534_0404", "J2534", false), Answer(Result::kDone));
  ASSERT_EQ(Uninstall("J2534_0404", "J2534"), Answer(Result::kDone));
  EXPECT_FALSE(fs::exists(Data() + "/J2534_0404"));
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, wire::DriverPackageKey("J2534_0404")));
}

// A package's key, or the folder of every package's key, replaced by
// something that is not what the store keeps (a link, root's own, to an
// intact copy; a file): a switch and an uninstall are answered "not
// stored", with the place in the log, never "not installed", and change
// nothing.  Put back, the switch is done.
TEST_F(DriverPackageRequestsTest, AKeyThatIsThereButNoFolderIsNotAMissingPackage) {
  ASSERT_EQ(Install("BMW", "", Package("BMW", "BMW")), Answer(Result::kDone)) << Log();
  const std::string packages = Registry::KeyFolder(RegHive::LocalMachine, wire::kDriverPackagesKey);
  const std::string copy = root_.path() + "/copy";
  for (const test::KeyNotAFolder& c : test::KeysNotAFolder(packages, "BMW")) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.PutIn(copy));
    EXPECT_EQ(Switch("BMW", "", true), Answer(Result::kNotStored)) << Log();
    EXPECT_EQ(Uninstall("BMW", ""), Answer(Result::kNotStored)) << Log();
    EXPECT_NE(Log().find("the record cannot be read: " + c.at + ": not a folder"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(fs::exists(Data() + "/BMW/docs/readme.txt"));
    ASSERT_TRUE(c.PutBack(copy));
    EXPECT_EQ(Value("BMW", "IsDisable"), "1") << "unchanged";
  }
  EXPECT_EQ(Switch("BMW", "", true), Answer(Result::kDone));
}

// A member's uninstall ends the package's program only where it runs the
// program file in the package's folder: root's processes of the same name
// started from elsewhere, or from a file of the folder replaced since, go
// on running.
TEST_F(DriverPackageRequestsTest, UninstallEndsOnlyTheProgramOfThePackagesFolder) {
  ASSERT_EQ(Install("BMW", "", Package("BMW", "BMW")), Answer(Result::kDone)) << Log();
  const std::string program = Data() + "/BMW/" + wire::kBmwProgram;
  const std::string elsewhere = root_.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(program, elsewhere + "/" + wire::kBmwProgram);
  std::vector<int> started;
  const auto start = [&](const std::string& path) {
    const int pid = platform::Process::Spawn(path, {});
    EXPECT_GT(pid, 0) << path;
    started.push_back(pid);
    EXPECT_TRUE(
        test::PollUntil([&] { return platform::Process::ImageName(pid) == wire::kBmwProgram; }));
    return pid;
  };
  // First by process id: a look-up by name alone meets it first.
  const int outside = start(elsewhere + "/" + wire::kBmwProgram);
  const int replaced = start(program);
  fs::copy_file(program, program + ".new");
  fs::rename(program + ".new", program);
  const int inside = start(program);

  ASSERT_EQ(Uninstall("BMW", ""), Answer(Result::kDone)) << Log();
  EXPECT_FALSE(platform::Process::Alive(inside));
  EXPECT_TRUE(platform::Process::Alive(outside)) << "a program of that name from elsewhere";
  EXPECT_TRUE(platform::Process::Alive(replaced)) << "a file no longer in the package's folder";
  EXPECT_FALSE(fs::exists(Data() + "/BMW"));
  for (const int pid : started) platform::Process::Kill(pid);
}

// A change whose step throws leaves its package free for the next one.
TEST_F(DriverPackageRequestsTest, AChangeThatThrowsLeavesNoPackageBusy) {
  DriverPackageRequests::Sender sender;
  sender.uid = test::kNobody;
  sender.copyIn = [](size_t, int, const std::string&, uint64_t) -> SenderFiles::Copy {
    throw std::runtime_error("copy failed");
  };
  DriverRequest request;
  request.package = "BMW";
  EXPECT_THROW(requests_->Handle(request, sender), std::runtime_error);
  EXPECT_EQ(Leftovers(), std::vector<std::string>()) << "its copy's folder goes too";
  EXPECT_EQ(Install("BMW", "", Package("BMW", "BMW")), Answer(Result::kDone)) << Log();
}

// While a package is being changed, another change of it is refused at once
// (changes of other packages go on).
TEST_F(DriverPackageRequestsTest, OneChangeOfAPackageAtATime) {
  const std::string zip = Package("BMW", "BMW");
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  // The install's copies wait until let go.
  DriverPackageRequests::Sender sender;
  sender.uid = test::kNobody;
  sender.copyIn = CopiesOf(zip, [&] {
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  DriverRequest request;
  request.package = "BMW";
  InboxOutcome first;
  std::thread installing([&] { first = requests_->Handle(request, sender); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
  }
  EXPECT_EQ(Switch("BMW", "", true), Answer(Result::kBusy)) << Log();
  EXPECT_EQ(Switch("GM", "", true), Answer(Result::kNotInstalled))
      << "another package is not held up";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  installing.join();
  EXPECT_EQ(first.answer, Answer(Result::kDone)) << first.text;
  EXPECT_EQ(Switch("BMW", "", true), Answer(Result::kDone)) << Log();
}

// The service stopping (or the request's time running out) once the copy
// is made ends the install before anything of the package changes, and
// leaves nothing of the copy.
TEST_F(DriverPackageRequestsTest, AStoppedInstallLeavesThePackageAsItWas) {
  ASSERT_EQ(Install("GM", "", Package("GM", "GM")), Answer(Result::kDone)) << Log();
  const std::string other = Package("GM_other", "GM", "2.0.0", {{"docs/other.txt", "other\n"}});
  bool copied = false;
  DriverPackageRequests::Sender sender;
  sender.uid = test::kNobody;
  sender.copyIn = CopiesOf(other, [&] { copied = true; });
  sender.stopping = [&] { return copied; };
  DriverRequest request;
  request.package = "GM";
  request.version = "2.0.0";
  const InboxOutcome outcome = requests_->Handle(request, sender);
  EXPECT_EQ(outcome.answer, Answer(Result::kNotStored)) << outcome.text;
  EXPECT_TRUE(copied);
  EXPECT_EQ(Value("GM", "InstallVersion"), "1.2.0");
  EXPECT_TRUE(fs::exists(Data() + "/GM/docs/readme.txt"));
  EXPECT_FALSE(fs::exists(Data() + "/GM/docs/other.txt"));
  EXPECT_EQ(Leftovers({"GM"}), std::vector<std::string>());
}

// While another writer holds the hive's lock past its wait, no change is
// answered as done: an install, a switch and a brand's uninstall are
// answered "not stored", and the packages' folders and records stay as
// they were (an install over an installed package keeps the old folder).
// Once the lock is free, the same requests are done.
TEST_F(DriverPackageRequestsTest, ChangesWhoseRecordCannotBeWrittenAreNotStored) {
  ASSERT_EQ(Install("BMW", "", Package("BMW", "BMW")), Answer(Result::kDone)) << Log();
  const std::string j2534 = Package("J2534_0404", "J2534_0404");
  ASSERT_EQ(Install("J2534_0404", "J2534", j2534), Answer(Result::kDone)) << Log();
  ASSERT_EQ(Install("J2534_0404", "VOLVO", j2534), Answer(Result::kDone)) << Log();
  ASSERT_EQ(Switch("J2534_0404", "J2534", true), Answer(Result::kDone));
  const std::string newer = Package("BMW_newer", "BMW", "2.0.0", {{"docs/newer.txt", "newer\n"}});
  const std::string gm = Package("GM", "GM");

  // The setting is changed while no thread of the inbox runs.
  StopInbox();
  env_.Setting("RegistryLockWaitMs", "100");
  StartInbox(root_.path() + "/publisher.pub");
  test::HeldHiveLock writer(root_.path());
  ASSERT_TRUE(writer.ok());
  const struct {
    const char* label;
    std::function<int()> request;
  } cases[] = {
      {"install over an installed package", [&] { return Install("BMW", "", newer, "2.0.0"); }},
      {"install of a new package", [&] { return Install("GM", "", gm); }},
      {"switch", [&] { return Switch("BMW", "", true); }},
      {"a brand's uninstall while another brand is on",
       [&] { return Uninstall("J2534_0404", "VOLVO"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.request(), Answer(Result::kNotStored)) << Log();
    EXPECT_EQ(Value("BMW", "InstallVersion"), "1.2.0");
    EXPECT_EQ(Value("BMW", "IsDisable"), "1");
    EXPECT_TRUE(fs::exists(Data() + "/BMW/docs/readme.txt"));
    EXPECT_FALSE(fs::exists(Data() + "/BMW/docs/newer.txt")) << "the old folder stays";
    EXPECT_FALSE(fs::exists(Data() + "/GM"));
    EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, wire::DriverPackageKey("GM")));
    EXPECT_EQ(Value("J2534_0404", "VOLVO"), "0");
    EXPECT_EQ(Leftovers({"BMW", "J2534_0404"}), std::vector<std::string>());
  }
  EXPECT_NE(Log().find("cannot store the package or its record"), std::string::npos) << Log();
  EXPECT_NE(Log().find(".lock: held by another writer"), std::string::npos) << Log();

  writer.Release();
  EXPECT_EQ(Install("BMW", "", newer, "2.0.0"), Answer(Result::kDone)) << Log();
  EXPECT_TRUE(fs::exists(Data() + "/BMW/docs/newer.txt"));
  EXPECT_EQ(Switch("BMW", "", true), Answer(Result::kDone));
  EXPECT_EQ(Uninstall("J2534_0404", "VOLVO"), Answer(Result::kDone));
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), kMissing);
}

}  // namespace
}  // namespace korvain::service
