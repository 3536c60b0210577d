// The service's driver-package requests of the group's members (nobody, as
// a member of "nogroup"), served as the service serves them, in a root of
// their own: a signed package is installed switched off, switched and
// uninstalled; whatever is refused (a signature that does not verify, names
// the catalogue does not hold, an archive escaping its folder, a sender
// outside the group...) changes nothing and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "app/core/ZipMaker.h"
#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "service/DriverPackageRequests.h"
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

class DriverPackageRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service's folders are root's";
    ASSERT_TRUE(CodeSignature::GenerateKeyPair(root_.path() + "/publisher.pem",
                                               root_.path() + "/publisher.pub"));
    env_.Setting("ServiceGroup", "nogroup");
    DriverPackageRequests::Options options;
    options.publicKeyPath = root_.path() + "/publisher.pub";
    options.log = [this](const std::string& line) { log_ += line + "\n"; };
    requests_ = std::make_unique<DriverPackageRequests>(options);
  }

  std::string Data() const { return root_.path() + "/C/ProgramData/Korvain"; }
  // A package archive (a switch library, the package's program as a
  // stand-in, a read-me) and its signature made with the publisher's key.
  std::string Package(const std::string& name, std::vector<test::ZipItem> extra = {}) {
    const std::string zip = root_.path() + "/" + name + ".zip";
    std::vector<test::ZipItem> items = {
        {"Pivotane.so", "not loaded here", S_IFREG | 0666},
        {wire::kBmwProgram, test::ReadFile(test::BinPath("korvain-standin")), S_IFREG | 0777},
        {"docs/readme.txt", "stand-in package\n", S_IFREG | 0644}};
    items.insert(items.end(), extra.begin(), extra.end());
    EXPECT_TRUE(test::MakeZip(zip, items));
    Sign(zip, test::ReadFile(zip));
    return zip;
  }
  void Sign(const std::string& zip, const std::string& data) {
    std::string signature;
    ASSERT_TRUE(CodeSignature::Sign(root_.path() + "/publisher.pem", data, signature));
    ASSERT_TRUE(platform::WriteFileAtomic(zip + ".sig", signature, 0644));
  }
  Result Install(const std::string& package, const std::string& brand, const std::string& zip,
                 const std::string& version = "1.2.0", uid_t sender = test::kNobody) {
    DriverRequest request;
    request.package = package;
    request.brand = brand;
    request.version = version;
    const int archive = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    const int signature = ::open((zip + ".sig").c_str(), O_RDONLY | O_CLOEXEC);
    const Result result = Serve(request, {archive, signature}, sender);
    ::close(archive);
    ::close(signature);
    return result;
  }
  Result Switch(const std::string& package, const std::string& brand, bool on) {
    DriverRequest request;
    request.kind = DriverRequestKind::kSwitch;
    request.package = package;
    request.brand = brand;
    request.enable = on;
    return Serve(request, {});
  }
  Result Uninstall(const std::string& package, const std::string& brand) {
    DriverRequest request;
    request.kind = DriverRequestKind::kUninstall;
    request.package = package;
    request.brand = brand;
    return Serve(request, {});
  }
  Result Serve(const DriverRequest& request, const std::vector<int>& fds,
               uid_t sender = test::kNobody, const std::function<bool()>& stop = nullptr) {
    const std::string bytes = request.Encode();
    return requests_->Serve(sender, bytes.data(), bytes.size(), fds, stop);
  }
  static std::string Value(const std::string& package, const std::string& name) {
    std::string text;
    return Registry::GetString(RegHive::LocalMachine, wire::DriverPackageKey(package), name, text)
               ? text
               : kMissing;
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
  std::string log_;
  std::unique_ptr<DriverPackageRequests> requests_;
};

TEST_F(DriverPackageRequestsTest, SignedPackageIsInstalledSwitchedOffAndWritableByRootOnly) {
  const std::string zip = Package("BMW");
  ASSERT_EQ(Install("BMW", "", zip), Result::kDone) << log_;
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
  EXPECT_NE(log_.find("driver package install of BMW from uid 65534: done"), std::string::npos)
      << log_;

  // Installed again without a version (a local archive): none recorded.
  ASSERT_EQ(Install("BMW", "", zip, ""), Result::kDone) << log_;
  EXPECT_EQ(Value("BMW", "InstallVersion"), kMissing);
}

// Every refusal leaves the package's folder and record as they were, and
// nothing of the copy.
TEST_F(DriverPackageRequestsTest, RefusedInstallsChangeNothing) {
  const std::string good = Package("GM");
  const std::string hostile = Package("GM_hostile", {{"../../../../escaped.txt", "x"}});
  const std::string badSignature = Package("GM_badsig");
  Sign(badSignature, "other bytes");
  const std::string unsigned_ = Package("GM_unsigned");
  fs::remove(unsigned_ + ".sig");
  ASSERT_TRUE(platform::WriteFileAtomic(unsigned_ + ".sig", "", 0644));
  const struct {
    const char* label;
    std::string package;
    std::string brand;
    std::string zip;
    std::string version;
    uid_t sender;
    Result expected;
  } cases[] = {
      {"signature over other bytes", "GM", "", badSignature, "1.0", test::kNobody,
       Result::kBadSignature},
      {"empty signature", "GM", "", unsigned_, "1.0", test::kNobody, Result::kBadSignature},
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
    EXPECT_EQ(Install(c.package, c.brand, c.zip, c.version, c.sender), c.expected) << log_;
    EXPECT_EQ(Value("GM", "InstallPath"), kMissing);
    EXPECT_FALSE(fs::exists(Data() + "/GM"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
  }
  EXPECT_FALSE(fs::exists(root_.path() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(root_.path() + "/C/escaped.txt"));

  {
    SCOPED_TRACE("descriptors that are no regular files, or too few");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    DriverRequest request;
    request.package = "GM";
    EXPECT_EQ(Serve(request, {pipeFds[0], pipeFds[0]}), Result::kUnreadable);
    EXPECT_EQ(Serve(request, {pipeFds[0]}), Result::kBadRequest);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
  }
  {
    SCOPED_TRACE("no key");
    DriverPackageRequests::Options options;
    DriverPackageRequests keyless(options);
    DriverRequest request;
    request.package = "GM";
    const std::string bytes = request.Encode();
    const int archive = ::open(good.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(keyless.Serve(test::kNobody, bytes.data(), bytes.size(), {archive, archive}),
              Result::kNoKey);
    ::close(archive);
  }
  // An install refused over an installed package keeps that one.
  ASSERT_EQ(Install("GM", "", good), Result::kDone) << log_;
  EXPECT_EQ(Install("GM", "", badSignature), Result::kBadSignature);
  EXPECT_EQ(Value("GM", "InstallVersion"), "1.2.0");
  EXPECT_TRUE(fs::exists(Data() + "/GM/docs/readme.txt"));
}

TEST_F(DriverPackageRequestsTest, SwitchAndUninstall) {
  EXPECT_EQ(Switch("BMW", "", true), Result::kNotInstalled);
  EXPECT_EQ(Uninstall("BMW", ""), Result::kNotInstalled);
  EXPECT_EQ(Value("BMW", "IsDisable"), kMissing) << "no key made for a switch";
  ASSERT_EQ(Install("BMW", "", Package("BMW")), Result::kDone) << log_;
  ASSERT_EQ(Switch("BMW", "", true), Result::kDone);
  EXPECT_EQ(Value("BMW", "IsDisable"), "0");
  EXPECT_EQ(Uninstall("BMW", ""), Result::kStillOn) << "switched off first, by the sender";
  EXPECT_TRUE(fs::exists(Data() + "/BMW"));

  // Its program, run by the service from its folder, is ended first.
  ASSERT_EQ(Switch("BMW", "", false), Result::kDone);
  EXPECT_EQ(Value("BMW", "IsDisable"), "1");
  const int program = platform::Process::Spawn(Data() + "/BMW/" + wire::kBmwProgram, {});
  ASSERT_GT(program, 0);
  ASSERT_TRUE(test::PollUntil([] { return platform::Process::IsRunning(wire::kBmwProgram); }));
  ASSERT_EQ(Uninstall("BMW", ""), Result::kDone) << log_;
  EXPECT_FALSE(platform::Process::Alive(program));
  EXPECT_FALSE(fs::exists(Data() + "/BMW"));
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, wire::DriverPackageKey("BMW")));

  // A shared package: a brand's uninstall removes only its value while
  // another brand is on, the folder and key with the last one.
  const std::string j2534 = Package("J2534_0404");
  ASSERT_EQ(Install("J2534_0404", "J2534", j2534), Result::kDone) << log_;
  ASSERT_EQ(Install("J2534_0404", "VOLVO", j2534), Result::kDone) << log_;
  ASSERT_EQ(Switch("J2534_0404", "J2534", true), Result::kDone);
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), "0");
  ASSERT_EQ(Uninstall("J2534_0404", "VOLVO"), Result::kDone);
  EXPECT_EQ(Value("J2534_0404", "VOLVO"), kMissing);
  EXPECT_EQ(Value("J2534_0404", "J2534"), "1");
  EXPECT_TRUE(fs::exists(Data() + "/J2534_0404"));
  ASSERT_EQ(Switch("J2534_0404", "J2534", false), Result::kDone);
  ASSERT_EQ(Uninstall("J2534_0404", "J2534"), Result::kDone);
  EXPECT_FALSE(fs::exists(Data() + "/J2534_0404"));
  EXPECT_FALSE(Registry::KeyExists(RegHive::LocalMachine, wire::DriverPackageKey("J2534_0404")));
}

// While a package is being changed, another change of it is refused at once
// (changes of other packages go on).
TEST_F(DriverPackageRequestsTest, OneChangeOfAPackageAtATime) {
  const std::string zip = Package("BMW");
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  // The install's copy asks the stop question: it waits there until let go.
  const auto held = [&] {
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return false;
  };
  Result first = Result::kNoAnswer;
  std::thread installing([&] {
    DriverRequest request;
    request.package = "BMW";
    const int archive = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    const int signature = ::open((zip + ".sig").c_str(), O_RDONLY | O_CLOEXEC);
    first = Serve(request, {archive, signature}, test::kNobody, held);
    ::close(archive);
    ::close(signature);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
  }
  EXPECT_EQ(Switch("BMW", "", true), Result::kBusy);
  EXPECT_EQ(Switch("GM", "", true), Result::kNotInstalled) << "another package is not held up";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  installing.join();
  EXPECT_EQ(first, Result::kDone) << log_;
  EXPECT_EQ(Switch("BMW", "", true), Result::kDone);
}

}  // namespace
}  // namespace korvain::service
