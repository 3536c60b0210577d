// A running program's mark: held while the program runs, seen by every local
// user, and neither faked nor blocked by another user's read lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>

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

// Another user who watches the folder (inotify) and opens every file that
// appears or changes there, read-locking it at once, never holds a lock on a
// mark before its program does: every start marks the program, round after
// round.
TEST(RunMark, AWatchingUserNeverLocksTheMarkFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (runs code as another user)";
  test::TempRoot root;
  ::chmod(root.path().c_str(), 0755);
  const std::string path = root.path() + "/Program.running";
  int ready[2], stop[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(result), 0);
  // The marks the watcher has opened so far, seen by both processes: the
  // rounds go on until it has raced at least a few of them.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* seen = new (shared) std::atomic<long>(0);
  const pid_t watcher = ::fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    ::close(result[0]);
    if (!test::BecomeUser(test::kNobody, test::kNogroup)) ::_exit(126);
    const int dir = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
    const int watch = ::inotify_init1(IN_NONBLOCK);
    if (dir < 0 || watch < 0 ||
        ::inotify_add_watch(watch, root.path().c_str(),
                            IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_MODIFY) < 0)
      ::_exit(125);
    (void)!::write(ready[1], "y", 1);
    std::deque<int> held;  // the last files opened, each with its read lock
    long opened = 0;
    alignas(inotify_event) char events[16 * 1024];
    for (;;) {
      pollfd stopped{stop[0], POLLIN, 0};
      if (::poll(&stopped, 1, 0) > 0) break;
      const ssize_t n = ::read(watch, events, sizeof events);
      if (n <= 0) {
        sched_yield();  // spun, not slept: as quick as a user can be
        continue;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        const int fd = ::openat(dir, event->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        ++opened;
        seen->store(opened);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        (void)::fcntl(fd, F_OFD_SETLK, &lock);
        held.push_back(fd);
        if (held.size() > 64) {
          ::close(held.front());
          held.pop_front();
        }
      }
    }
    (void)!::write(result[1], &opened, sizeof opened);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  ::close(result[1]);
  char sign = 0;
  ASSERT_EQ(::read(ready[0], &sign, 1), 1);
  ASSERT_EQ(sign, 'y');

  int failed = 0;
  // At least kRounds starts, and more (for at most 20 s) until the watcher
  // has opened a few marks: on a busy machine it may not run at first.
  constexpr int kRounds = 300;
  constexpr long kRaced = 20;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0;
       round < kRounds || (seen->load() < kRaced && std::chrono::steady_clock::now() < giveUp);
       ++round) {
    RunMark program;
    if (!program.Take(path)) {
      ++failed;
      ADD_FAILURE() << "round " << round << ": " << std::strerror(errno);
    } else if (!RunMark::HeldBy(path, 0)) {
      ++failed;
      ADD_FAILURE() << "round " << round << ": taken but not held";
    }
    if (failed >= 3) break;
  }
  ::close(stop[1]);
  long opened = 0;
  EXPECT_EQ(::read(result[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
  EXPECT_GT(opened, 0) << "the other user opened no mark: the race was not run";
  int status = 0;
  ::waitpid(watcher, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(result[0]);
  ::munmap(shared, sizeof(std::atomic<long>));
}

// Programs of the same user that mark themselves at the same moment: one
// holds the mark, every other one is told another one runs, round after
// round.
TEST(RunMark, OnlyOneOfManySimultaneousTakersHoldsTheMark) {
  test::TempRoot root;
  const std::string path = root.path() + "/Program.running";
  constexpr int kTakers = 4;
  for (int round = 0; round < 50; ++round) {
    // `go` closed: all take at once; `done` closed: the round is over and
    // whoever holds the mark lets it go.
    int go[2], done[2], answers[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(answers), 0);
    pid_t takers[kTakers];
    for (pid_t& taker : takers) {
      taker = ::fork();
      ASSERT_GE(taker, 0);
      if (taker == 0) {
        ::close(go[1]);
        ::close(done[1]);
        ::close(answers[0]);
        char byte;
        (void)!::read(go[0], &byte, 1);
        RunMark mark;
        const char answer = mark.Take(path) ? 'H' : (errno == EEXIST ? 'E' : 'F');
        (void)!::write(answers[1], &answer, 1);
        (void)!::read(done[0], &byte, 1);
        ::_exit(0);
      }
    }
    ::close(go[0]);
    ::close(done[0]);
    ::close(answers[1]);
    ::close(go[1]);
    std::string got;
    char answer;
    while (got.size() < kTakers && ::read(answers[0], &answer, 1) == 1) got += answer;
    ::close(done[1]);
    for (pid_t taker : takers) ::waitpid(taker, nullptr, 0);
    ::close(answers[0]);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, std::string(kTakers - 1, 'E') + "H") << "round " << round;
  }
}

}  // namespace
}  // namespace korvain::platform
