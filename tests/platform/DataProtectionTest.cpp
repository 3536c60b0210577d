// Per-user data protection and the user's own folder: sealed texts open only
// under the same user's key, the key and its folder are the user's alone,
// and a changed blob does not open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TempRoot.h"
#include "platform/DataProtection.h"
#include "platform/UserFolder.h"

namespace korvain::platform {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(DataProtection, SealsAndOpensUnderTheUsersOwnKey) {
  test::TempRoot root;
  const std::string clear = "correct horse \xE7\x94\xB5 battery";
  std::string blob, back;
  ASSERT_TRUE(DataProtection::Protect(clear, blob));
  EXPECT_EQ(blob.find("horse"), std::string::npos);
  ASSERT_TRUE(DataProtection::Unprotect(blob, back));
  EXPECT_EQ(back, clear);

  // The same text sealed twice differs (a fresh nonce each time).
  std::string again;
  ASSERT_TRUE(DataProtection::Protect(clear, again));
  EXPECT_NE(again, blob);

  // The key and its folder are the user's alone.
  const std::string dir = UserDataDir();
  EXPECT_EQ(dir, root.path() + "/users/" + std::to_string(::geteuid()));
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(DataProtection::KeyFilePath(), dir + "/" + DataProtection::kKeyFileName);
  EXPECT_EQ(ModeOf(DataProtection::KeyFilePath()), 0600u);
}

TEST(DataProtection, AChangedCutOrForeignBlobDoesNotOpen) {
  test::TempRoot root;
  std::string blob, clear;
  ASSERT_TRUE(DataProtection::Protect("secret-1", blob));

  std::string flipped = blob;
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string cases[] = {flipped, blob.substr(0, blob.size() - 1), "KDP1", "", "secret-1"};
  for (const std::string& bad : cases) {
    EXPECT_FALSE(DataProtection::Unprotect(bad, clear)) << bad.size() << " bytes";
    EXPECT_TRUE(clear.empty());
  }

  // Another user's key (here: a new key) does not open it.
  ASSERT_EQ(std::remove(DataProtection::KeyFilePath().c_str()), 0);
  EXPECT_FALSE(DataProtection::Unprotect(blob, clear));
}

TEST(UserFolder, ALinkOrAnotherModeIsNotTakenAsTheUsersFolder) {
  test::TempRoot root;
  const std::string dir = root.path() + "/own";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::string why;
  EXPECT_TRUE(MakePrivateFolder(dir, &why)) << why;
  EXPECT_EQ(ModeOf(dir), 0700u);  // others' bits taken away

  const std::string link = root.path() + "/link";
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_FALSE(MakePrivateFolder(link, &why));
  EXPECT_NE(why.find("not a folder"), std::string::npos);
}

}  // namespace
}  // namespace korvain::platform
