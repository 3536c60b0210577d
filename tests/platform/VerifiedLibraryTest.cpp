// Libraries loaded only as their publisher signed them: a signed copy loads
// and gives its exports; no signature, another key's, no key, a link at the
// path or a changed file do not load; what runs is the verified bytes even
// when the file changes after the load; each library loaded is itself, not
// another one under a reused name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/VerifiedLibrary.h"

namespace korvain::platform {
namespace {

namespace fs = std::filesystem;
using test::BinPath;
using test::ReadFile;

constexpr size_t kMax = 64u * 1024 * 1024;

class VerifiedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CodeSignature::GenerateKeyPair(privateKey_, publicKey_));
    ASSERT_TRUE(
        CodeSignature::GenerateKeyPair(root_.path() + "/other.pem", root_.path() + "/other.pub"));
  }
  // A copy of the built library `name` at `path`, signed with `key` (empty: unsigned).
  void Copy(const std::string& name, const std::string& path, const std::string& key) {
    fs::copy_file(BinPath(name), path, fs::copy_options::overwrite_existing);
    fs::remove(path + ".sig");
    if (key.empty()) return;
    std::string signature;
    ASSERT_TRUE(CodeSignature::Sign(key, ReadFile(path), signature));
    std::ofstream(path + ".sig", std::ios::binary) << signature;
  }

  test::TempRoot root_;
  const std::string privateKey_ = root_.path() + "/publisher.pem";
  const std::string publicKey_ = root_.path() + "/publisher.pub";
};

TEST_F(VerifiedLibraryTest, OnlyASignatureOfThePublisherLoads) {
  const std::string path = root_.path() + "/Switch.dll";
  Copy("pivotane-standin.so", path, privateKey_);
  VerifiedLibrary::Failure why;
  auto library = VerifiedLibrary::Load(publicKey_, path, kMax, &why);
  ASSERT_NE(library, nullptr) << why.error;
  EXPECT_NE(library->Symbol("SetModeOriginal"), nullptr);
  EXPECT_EQ(library->Symbol("NoSuchExport"), nullptr);
  library.reset();

  const std::string link = root_.path() + "/Link.dll";
  fs::create_symlink(path, link);
  fs::copy_file(path + ".sig", link + ".sig");
  const std::string changed = root_.path() + "/Changed.dll";
  Copy("pivotane-standin.so", changed, privateKey_);
  std::ofstream(changed, std::ios::app) << "x";
  const std::string unsignedCopy = root_.path() + "/Unsigned.dll";
  Copy("pivotane-standin.so", unsignedCopy, "");
  const std::string foreign = root_.path() + "/Foreign.dll";
  Copy("pivotane-standin.so", foreign, root_.path() + "/other.pem");
  const struct {
    const char* name;
    std::string key, path;
    SignatureCheck check;
  } cases[] = {
      {"unsigned", publicKey_, unsignedCopy, SignatureCheck::Invalid},
      {"another key", publicKey_, foreign, SignatureCheck::Invalid},
      {"changed after signing", publicKey_, changed, SignatureCheck::Invalid},
      {"a link at the path", publicKey_, link, SignatureCheck::Invalid},
      {"missing", publicKey_, root_.path() + "/Missing.dll", SignatureCheck::Invalid},
      {"no key", "", path, SignatureCheck::NoKey},
      {"a key that is no key", path, path, SignatureCheck::UnusableKey},
  };
  for (const auto& c : cases) {
    VerifiedLibrary::Failure failure;
    EXPECT_EQ(VerifiedLibrary::Load(c.key, c.path, kMax, &failure), nullptr) << c.name;
    EXPECT_EQ(failure.check, c.check) << c.name;
  }
}

TEST_F(VerifiedLibraryTest, TheVerifiedBytesRunWhateverTheFileBecomes) {
  const std::string path = root_.path() + "/Module.dll";
  Copy("pivotane-standin.so", path, privateKey_);
  auto library = VerifiedLibrary::Load(publicKey_, path, kMax);
  ASSERT_NE(library, nullptr);
  // Cut and rewritten in place: a library mapped from the file itself would
  // now fault when called.
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a library"; }
  auto call = reinterpret_cast<unsigned char (*)()>(library->Symbol("SetModeOriginal"));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call(), 1);
}

TEST_F(VerifiedLibraryTest, EachLoadedLibraryIsItself) {
  const std::string first = root_.path() + "/First.dll";
  const std::string second = root_.path() + "/Second.dll";
  Copy("pivotane-standin.so", first, privateKey_);
  Copy("diag-module-standin-bare.so", second, privateKey_);
  auto a = VerifiedLibrary::Load(publicKey_, first, kMax);
  ASSERT_NE(a, nullptr);
  for (int round = 0; round < 3; ++round) {
    // Loaded while the first one is, then again after another was unloaded.
    auto b = VerifiedLibrary::Load(publicKey_, second, kMax);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->Symbol("DiagStandInBuild"), nullptr);
    EXPECT_EQ(b->Symbol("SetModeOriginal"), nullptr);
    auto c = VerifiedLibrary::Load(publicKey_, first, kMax);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->Symbol("SetModeOriginal"), nullptr);
  }
  EXPECT_NE(a->Symbol("SetModeOriginal"), nullptr);
}

// `from` replaced by `to` (no longer, padded with NULs) wherever it stands.
std::string Patched(std::string bytes, const std::string& from, std::string to) {
  to.resize(from.size(), '\0');
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// The signature covers the library alone: what it needs passes the guard
// before it loads.  Loaded from memory it has no folder, so a run path
// through $ORIGIN is refused with the reason; a library it names by a path
// that other users may write is refused; one that only root may change loads.
TEST_F(VerifiedLibraryTest, WhatItNeedsPassesTheGuardFirst) {
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::string origin = root_.path() + "/Origin.dll";
  Copy("pivotane-standin-origin.so", origin, privateKey_);
  VerifiedLibrary::Failure why;
  EXPECT_EQ(VerifiedLibrary::Load(publicKey_, origin, kMax, &why), nullptr);
  EXPECT_EQ(why.check, SignatureCheck::Valid);
  EXPECT_EQ(why.error,
            origin + ": run path entry \"$ORIGIN\": a library search that cannot be checked");

  // The same library with its sibling named by an absolute path and the run
  // path "/" in place of $ORIGIN.
  const std::string siblingName = "libswitch-sibling-standin.so";
  const std::string sibling = root_.path() + "/s";
  ASSERT_LE(sibling.size(), siblingName.size());
  fs::copy_file(BinPath(siblingName), sibling);
  const std::string byPath = root_.path() + "/ByPath.dll";
  std::ofstream(byPath, std::ios::binary)
      << Patched(Patched(ReadFile(BinPath("pivotane-standin-origin.so")), siblingName, sibling),
                 "$ORIGIN", "/");
  std::string signature;
  ASSERT_TRUE(CodeSignature::Sign(privateKey_, ReadFile(byPath), signature));
  std::ofstream(byPath + ".sig", std::ios::binary) << signature;

  ASSERT_EQ(::chmod(sibling.c_str(), 0666), 0);
  EXPECT_EQ(VerifiedLibrary::Load(publicKey_, byPath, kMax, &why), nullptr);
  EXPECT_EQ(why.check, SignatureCheck::Valid);
  EXPECT_EQ(why.error, sibling + ": other users may write to it (needed by " + byPath + ")");

  ASSERT_EQ(::chmod(sibling.c_str(), 0644), 0);
  auto library = VerifiedLibrary::Load(publicKey_, byPath, kMax, &why);
  ASSERT_NE(library, nullptr) << why.error;
  auto call = reinterpret_cast<unsigned char (*)()>(library->Symbol("SetModeOriginal"));
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call(), 1) << "its sibling answered";
}

}  // namespace
}  // namespace korvain::platform
