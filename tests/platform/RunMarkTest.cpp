// A running program's mark: held while the program runs, seen by every local
// user, and neither faked nor blocked by another user's read lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "OtherUser.h"
#include "TempRoot.h"
#include "platform/RunMark.h"

namespace korvain::platform {
namespace {

TEST(RunMark, HeldWhileTakenAndOnlyOnce) {
  test::TempRoot root;
  const std::string path = root.path() + "/Program.running";
  EXPECT_FALSE(RunMark::HeldBy(path, ::geteuid()));  // no file yet
  {
    RunMark first;
    ASSERT_TRUE(first.Take(path));
    EXPECT_TRUE(RunMark::HeldBy(path, ::geteuid()));
    RunMark second;
    EXPECT_FALSE(second.Take(path));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(first.Held());
  }
  // Given up: the file stays, held by nobody, and can be taken again.
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_FALSE(RunMark::HeldBy(path, ::geteuid()));
  RunMark again;
  EXPECT_TRUE(again.Take(path));
}

// Another user: sees the mark of root's program; a lock of its own on the
// file (all it can take) neither counts as the mark nor keeps the program
// from marking itself; a file of its own at a name it may write is not
// root's program's mark.
TEST(RunMark, AnotherUserSeesTheMarkAndCannotFakeOrBlockIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (runs code as another user)";
  test::TempRoot root;
  ::chmod(root.path().c_str(), 0755);
  const std::string path = root.path() + "/Program.running";
  const auto heldAsOtherUser = [&] {
    return test::RunAsUser([&] { return RunMark::HeldBy(path, 0) ? 1 : 0; });
  };
  RunMark program;
  ASSERT_TRUE(program.Take(path));
  EXPECT_EQ(heldAsOtherUser(), 1);
  program.Release();
  EXPECT_EQ(heldAsOtherUser(), 0);

  // The other user holds a read lock on the file until told to stop.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (!test::BecomeUser(test::kNobody, test::kNogroup)) ::_exit(126);
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    const char sign = locked ? 'y' : 'n';
    (void)!::write(ready[1], &sign, 1);
    char end;
    (void)!::read(release[0], &end, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char sign = 0;
  ASSERT_EQ(::read(ready[0], &sign, 1), 1);
  EXPECT_EQ(sign, 'y');
  EXPECT_FALSE(RunMark::HeldBy(path, 0));
  EXPECT_TRUE(program.Take(path));
  EXPECT_EQ(heldAsOtherUser(), 1);
  ::close(release[1]);
  int status = 0;
  ::waitpid(reader, &status, 0);
  ::close(ready[0]);

  // A locked file of another user is not the mark of a program of root.
  const std::string foreign = root.path() + "/Foreign.running";
  RunMark held;
  ASSERT_TRUE(held.Take(foreign));
  ASSERT_EQ(::chown(foreign.c_str(), test::kNobody, test::kNogroup), 0);
  EXPECT_FALSE(RunMark::HeldBy(foreign, 0));
  EXPECT_TRUE(RunMark::HeldBy(foreign, test::kNobody));
}

}  // namespace
}  // namespace korvain::platform
