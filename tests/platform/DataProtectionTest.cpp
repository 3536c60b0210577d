// Per-user data protection and the user's own folder: sealed texts open only
// under the same user's key, the key and its folder are the user's alone,
// and a changed blob does not open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "platform/DataProtection.h"
#include "platform/UserFolder.h"

namespace korvain::platform {
namespace {

using Unsealed = DataProtection::Unsealed;

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// What stands at the key's name before the first seal.
enum class KeyFile { kNone, kEmpty, kShort };

void PrepareKeyFile(KeyFile kind) {
  const std::string path = DataProtection::KeyFilePath();
  std::remove(path.c_str());
  if (kind == KeyFile::kNone) return;
  std::ofstream(path) << (kind == KeyFile::kShort ? "short" : "");
  ::chmod(path.c_str(), 0600);
}

TEST(DataProtection, SealsAndOpensUnderTheUsersOwnKey) {
  test::TempRoot root;
  const std::string clear = "correct horse \xE7\x94\xB5 battery";
  std::string blob, back;
  ASSERT_TRUE(DataProtection::Protect(clear, blob));
  EXPECT_EQ(blob.find("horse"), std::string::npos);
  ASSERT_EQ(DataProtection::Unprotect(blob, back), Unsealed::kOpened);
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
  const struct {
    std::string blob;
    Unsealed result;
  } cases[] = {{flipped, Unsealed::kNeverOpens},
               {blob.substr(0, blob.size() - 1), Unsealed::kNeverOpens},
               {"KDP1", Unsealed::kNotSealed},
               {"", Unsealed::kNotSealed},
               {"secret-1", Unsealed::kNotSealed}};
  for (const auto& c : cases) {
    EXPECT_EQ(DataProtection::Unprotect(c.blob, clear), c.result) << c.blob.size() << " bytes";
    EXPECT_TRUE(clear.empty());
  }

  // The key is gone: the blob never opens, and opening makes no key.
  ASSERT_EQ(std::remove(DataProtection::KeyFilePath().c_str()), 0);
  EXPECT_EQ(DataProtection::Unprotect(blob, clear), Unsealed::kNeverOpens);
  EXPECT_EQ(SizeOf(DataProtection::KeyFilePath()), -1);
  // Another key (here: a new one of the same user) does not open it either.
  std::string other;
  ASSERT_TRUE(DataProtection::Protect("other", other));
  EXPECT_EQ(DataProtection::Unprotect(blob, clear), Unsealed::kNeverOpens);
  EXPECT_TRUE(clear.empty());
}

// Opens `blob` in a child whose every descriptor number from the lowest free
// one on is over its limit, as in a program that ran out of descriptors.
Unsealed UnprotectWithoutFreeDescriptors(const std::string& blob) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) ::_exit(100);
    ::close(lowest);
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::open("/dev/null", O_RDONLY) >= 0 ||
        errno != EMFILE)
      ::_exit(101);
    std::string clear;
    const Unsealed result = DataProtection::Unprotect(blob, clear);
    ::_exit(static_cast<int>(result));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Unsealed::kOpened;
  EXPECT_LT(WEXITSTATUS(status), 100) << "the child's limit could not be set";
  return static_cast<Unsealed>(WEXITSTATUS(status));
}

// A key that cannot be read just now says nothing about the blob: it is told
// apart from a key that is gone or another, and the blob opens once the key
// can be read again.
TEST(DataProtection, AKeyThatCannotBeReadNowIsToldApartFromAnotherKey) {
  test::TempRoot root;
  std::string blob, clear;
  ASSERT_TRUE(DataProtection::Protect("secret-5", blob));
  const std::string keyPath = DataProtection::KeyFilePath();

  EXPECT_EQ(UnprotectWithoutFreeDescriptors(blob), Unsealed::kKeyUnavailable);

  // Something that is not the user's key file stands at its name for a while.
  const std::string aside = keyPath + ".aside";
  ASSERT_EQ(::rename(keyPath.c_str(), aside.c_str()), 0);
  ASSERT_EQ(::mkdir(keyPath.c_str(), 0700), 0);
  EXPECT_EQ(DataProtection::Unprotect(blob, clear), Unsealed::kKeyUnavailable);
  ASSERT_EQ(::rmdir(keyPath.c_str()), 0);
  ASSERT_EQ(::symlink(aside.c_str(), keyPath.c_str()), 0);
  EXPECT_EQ(DataProtection::Unprotect(blob, clear), Unsealed::kKeyUnavailable);
  ASSERT_EQ(::rename(aside.c_str(), keyPath.c_str()), 0);

  ASSERT_EQ(DataProtection::Unprotect(blob, clear), Unsealed::kOpened);
  EXPECT_EQ(clear, "secret-5");
}

TEST(DataProtection, AnEmptyOrShortKeyFileOfTheUsersOwnIsReplaced) {
  test::TempRoot root;
  std::string blob, clear;
  ASSERT_TRUE(DataProtection::Protect("first", blob));  // makes the folder
  for (const KeyFile kind : {KeyFile::kEmpty, KeyFile::kShort}) {
    PrepareKeyFile(kind);
    ASSERT_TRUE(DataProtection::Protect("secret-2", blob)) << static_cast<int>(kind);
    ASSERT_EQ(DataProtection::Unprotect(blob, clear), Unsealed::kOpened);
    EXPECT_EQ(clear, "secret-2");
    EXPECT_EQ(SizeOf(DataProtection::KeyFilePath()), 32);
    EXPECT_EQ(ModeOf(DataProtection::KeyFilePath()), 0600u);
  }

  // A link at the key's name is not the user's key file: nothing is sealed
  // and the link's target stays as it was.
  const std::string target = root.path() + "/elsewhere";
  std::ofstream(target) << "";
  ASSERT_EQ(std::remove(DataProtection::KeyFilePath().c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), DataProtection::KeyFilePath().c_str()), 0);
  EXPECT_FALSE(DataProtection::Protect("secret-3", blob));
  EXPECT_EQ(SizeOf(target), 0);

  // No temporary file stays behind.
  ASSERT_EQ(std::remove(DataProtection::KeyFilePath().c_str()), 0);
  ASSERT_TRUE(DataProtection::Protect("secret-4", blob));
  std::vector<std::string> names;
  if (DIR* d = ::opendir(UserDataDir().c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{DataProtection::kKeyFileName});
}

// Programs of one user that seal at the same time, with no key yet or with a
// key file left empty or short by a crash: each seals, and everything
// sealed opens under the one key that stays.
TEST(DataProtection, ConcurrentFirstUsesEndWithOneKeyThatOpensEverySeal) {
  test::TempRoot root;
  std::string blob, clear;
  ASSERT_TRUE(DataProtection::Protect("first", blob));  // makes the folder
  constexpr int kRacers = 4;
  constexpr int kRounds = 25;
  for (const KeyFile kind : {KeyFile::kNone, KeyFile::kEmpty, KeyFile::kShort}) {
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
      PrepareKeyFile(kind);
      std::atomic<int> ready{0};
      std::vector<std::string> blobs(kRacers);
      std::vector<char> sealed(kRacers, 0);
      std::vector<std::thread> racers;
      for (int i = 0; i < kRacers; ++i)
        racers.emplace_back([&, i] {
          ready.fetch_add(1);
          while (ready.load() < kRacers) {
          }
          std::string back;
          sealed[i] = DataProtection::Protect("racer-" + std::to_string(i), blobs[i]) &&
                      DataProtection::Unprotect(blobs[i], back) == Unsealed::kOpened;
        });
      for (std::thread& t : racers) t.join();
      for (int i = 0; i < kRacers; ++i)
        if (!sealed[i] || DataProtection::Unprotect(blobs[i], clear) != Unsealed::kOpened ||
            clear != "racer-" + std::to_string(i))
          ++failures;
    }
    EXPECT_EQ(failures, 0) << "key file at start: " << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace korvain::platform
