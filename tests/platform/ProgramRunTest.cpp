// Running a program to its end: exit code and output, and the bounds that
// end a program that does not end by itself (with what it started); and the
// folder every start runs its program in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/HeldChild.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/SevenZip.h"
#include "support/ChildExit.h"
#include "support/ScopedEnv.h"

using korvain::platform::Process;
using korvain::platform::RunLimits;
using korvain::platform::RunProgram;

namespace {

// The id of the background child that the shell printed first.
int FirstLineNumber(const std::string& output) { return std::atoi(output.c_str()); }

}  // namespace

TEST(ProgramRun, ExitCodeAndOutputWithOrWithoutLimits) {
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    RunLimits limits;
    if (bounded) {
      limits.timeoutMs = 20000;
      limits.stop = [] { return false; };
    }
    const auto r = RunProgram("/bin/sh", {"-c", "echo one; echo two; exit 3"}, true, 4, limits);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "one\n") << "output is cut at its bound";
    EXPECT_TRUE(r.outputCut) << "and the caller is told";
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.stopped);
    // Output that just fits is whole.
    const auto fits = RunProgram("/bin/sh", {"-c", "echo one"}, true, 4, limits);
    EXPECT_EQ(fits.output, "one\n");
    EXPECT_FALSE(fits.outputCut);
  }
  const auto missing = RunProgram("/nonexistent/flasher", {}, false, 0, RunLimits{1000, nullptr});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(RunProgram("bin/sh", {"-c", "true"}).started) << "relative paths are refused";
}

TEST(ProgramRun, TimeOutEndsTheProgramAndWhatItStarted) {
  RunLimits limits;
  limits.timeoutMs = 300;
  const auto r = RunProgram("/bin/sh", {"-c", "sleep 60 & echo $!; sleep 60"}, true, 1024, limits);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.exitCode, -1);
  const int background = FirstLineNumber(r.output);
  ASSERT_GT(background, 0) << r.output;
  EXPECT_TRUE(korvain::test::PollUntil([&] { return !Process::Alive(background); }, 5000));
}

TEST(ProgramRun, StopQuestionEndsTheRun) {
  std::atomic<int> asked{0};
  RunLimits limits;
  limits.stop = [&asked] { return ++asked > 3; };
  const auto r = RunProgram("/bin/sh", {"-c", "sleep 60"}, false, 0, limits);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(ProgramRun, AProgramLeftRunningOnStopFinishesAndIsReaped) {
  std::atomic<int> asked{0};
  RunLimits limits;
  limits.stop = [&asked] { return ++asked > 3; };
  limits.leaveRunningOnStop = true;
  const auto r = RunProgram("/bin/sh", {"-c", "echo $$; exec sleep 1"}, true, 64, limits);
  EXPECT_TRUE(r.stopped);
  const int pid = FirstLineNumber(r.output);
  ASSERT_GT(pid, 0) << r.output;
  EXPECT_TRUE(Process::Alive(pid)) << "not ended by the stop";
  EXPECT_TRUE(korvain::test::PollUntil(
      [&] { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }, 10000))
      << "reaped once it ended";
}

// A program tied to its caller is killed with it, even when the caller is
// killed (nothing of its own runs then), with or without bounds; it still
// ends as usual while the caller lives.
TEST(ProgramRun, AProgramTiedToItsCallerDiesWithIt) {
  char tmpl[] = "/tmp/korvain-tied-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    const std::string pidFile = dir + (bounded ? "/bounded" : "/unbounded");
    RunLimits limits;
    limits.endWithCaller = true;
    if (bounded) limits.timeoutMs = 60000;
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      RunProgram("/bin/sh",
                 {"-c", "echo $$ > '" + pidFile + ".new' && mv '" + pidFile + ".new' '" + pidFile +
                            "' && exec sleep 60"},
                 false, 0, limits);
      ::_exit(0);
    }
    int program = 0;
    ASSERT_TRUE(korvain::test::PollUntil([&] {
      program = std::atoi(korvain::test::ReadFile(pidFile).c_str());
      return program > 0;
    }));
    EXPECT_TRUE(Process::Alive(program));
    ::kill(caller, SIGKILL);
    korvain::test::ReapChild(caller, 10000);
    EXPECT_TRUE(korvain::test::PollUntil([&] { return !Process::Alive(program); }, 10000))
        << "the program ran on without its caller";
    if (Process::Alive(program)) ::kill(program, SIGKILL);
  }
  RunLimits tied;
  tied.endWithCaller = true;
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 4"}, false, 0, tied).exitCode, 4);
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// A file-size cap holds from the program's first write on: a write past it
// ends the program (no exit code), nothing past it reaches the file, and no
// core file is left.  Output capture, the bounds and a failed start work as
// without a cap.
TEST(ProgramRun, FileSizeCapEndsTheProgramAtItsFirstWritePastIt) {
  char tmpl[] = "/tmp/korvain-fsize-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string file = dir + "/big.bin";
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    RunLimits limits;
    limits.maxFileBytes = 4096;
    if (bounded) limits.timeoutMs = 20000;
    const auto r = RunProgram("/bin/sh",
                              {"-c", "cd '" + dir +
                                         "' && ulimit -c unlimited 2>/dev/null; echo started; exec "
                                         "head -c 1000000 /dev/zero > '" +
                                         file + "'"},
                              true, 64, limits);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.output, "started\n");
    EXPECT_EQ(r.exitCode, -1) << "ended by the cap";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    ::unlink(file.c_str());
  }
  // Within the cap the program ends as it would.
  RunLimits roomy;
  roomy.maxFileBytes = 4096;
  const auto fits = RunProgram("/bin/sh", {"-c", "head -c 4096 /dev/zero > '" + file + "'; exit 5"},
                               false, 0, roomy);
  EXPECT_EQ(fits.exitCode, 5);
  EXPECT_FALSE(RunProgram("/nonexistent/7za", {}, false, 0, roomy).started);
  const int left = std::system(("ls -A '" + dir + "' | grep -q core").c_str());
  EXPECT_NE(left, 0) << "no core file";
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// Run by a caller whose descriptors 0 to 2 are not all open, a program still
// gets all three (the exec-error pipe never takes the place of one), and a
// missing program is reported as not started, with or without a file-size
// cap.
TEST(ProgramRun, StandardDescriptorsOpenAndFailedStartsReportedWhateverTheCallerHasOpen) {
  const std::string allOpen =
      "[ -e /proc/self/fd/0 ] && [ -e /proc/self/fd/1 ] && [ -e /proc/self/fd/2 ] && echo ok";
  const struct {
    const char* label;
    std::vector<int> closed;
  } cases[] = {{"0 closed", {0}}, {"1 closed", {1}}, {"2 closed", {2}}, {"all closed", {0, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool capped : {false, true}) {
      SCOPED_TRACE(capped ? "with a file-size cap" : "without a cap");
      RunLimits limits;
      if (capped) limits.maxFileBytes = 1 << 20;
      const std::string result = korvain::test::ExitInChild([&] {
        for (const int fd : c.closed) ::close(fd);
        const auto quiet = RunProgram("/bin/sh", {"-c", allOpen}, false, 0, limits);
        const auto captured = RunProgram("/bin/sh", {"-c", allOpen}, true, 64, limits);
        const auto missing = RunProgram("/nonexistent/7za", {}, false, 0, limits);
        return quiet.started && quiet.exitCode == 0 && captured.exitCode == 0 &&
               captured.output == "ok\n" && !missing.started && missing.exitCode == -1;
      });
      EXPECT_EQ(result, "exit 0");
    }
  }
}

// Asked for, standard error joins the captured output in the order written,
// whichever way the program starts (by path, through its checked descriptor,
// or with a cap); else it goes nowhere.  A start that fails says why.
TEST(ProgramRun, StandardErrorJoinsTheOutputWhenAskedAndAFailedStartSaysWhy) {
  const korvain::platform::CheckedFile shell = Process::OpenTrustedProgram("/bin/sh");
  ASSERT_TRUE(shell.valid());
  const std::vector<std::string> args = {"-c", "echo one; echo why >&2; echo two"};
  for (const int form : {0, 1, 2}) {
    SCOPED_TRACE(form == 0 ? "by path" : form == 1 ? "checked" : "with a file-size cap");
    for (const bool joined : {false, true}) {
      RunLimits limits;
      limits.timeoutMs = 20000;
      limits.errorsInOutput = joined;
      if (form == 2) limits.maxFileBytes = 1 << 20;
      const auto r = form == 1 ? RunProgram(shell, args, true, 64, limits)
                               : RunProgram("/bin/sh", args, true, 64, limits);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.startError, 0);
      EXPECT_EQ(r.output, joined ? "one\nwhy\ntwo\n" : "one\ntwo\n");
    }
  }
  EXPECT_EQ(RunProgram("/nonexistent/tool", {}, true, 64).startError, ENOENT);
  korvain::test::TempRoot root;
  const std::string plain = root.path() + "/not-a-program";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  for (const bool capped : {false, true}) {
    RunLimits limits;
    if (capped) limits.maxFileBytes = 1 << 20;
    const auto r = RunProgram(plain, {}, true, 64, limits);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.startError, EACCES) << (capped ? "with a cap" : "without");
  }
}

// Every start runs its program in the folder the start names, else in "/":
// never in the caller's current folder, whose files are the caller's (a
// shell given the relative name "l", as 7-Zip's listing names its first
// argument, would run the caller's file "l").  Each row starts a program
// that writes its folder into a file; the caller's current folder holds
// an "l" that marks any run of it.
TEST(ProgramRun, AProgramRunsInTheFolderItsStartNamesNeverInTheCallersOwn) {
  korvain::test::TempRoot root;
  const std::string caller = root.path() + "/caller", job = root.path() + "/job";
  const std::string out = root.path() + "/out", marker = root.path() + "/caller-ran";
  for (const std::string& dir : {caller, job, out}) ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto writeProgram = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return ::chmod(path.c_str(), 0755) == 0;
  };
  ASSERT_TRUE(writeProgram(caller + "/l", "#!/bin/sh\necho ran >> '" + marker + "'\n"));
  // Writes its folder into the file its first argument names.
  const std::string where = root.path() + "/where";
  ASSERT_TRUE(writeProgram(where, "#!/bin/sh\npwd -P > \"$1.new\" && mv \"$1.new\" \"$1\"\n"));
  // A 7-Zip that writes its folder for each command, and lists nothing.
  const std::string sevenZip = root.path() + "/7zz";
  ASSERT_TRUE(writeProgram(
      sevenZip,
      "#!/bin/sh\nto='" + out + "/7zz-'$1\npwd -P > \"$to.new\" && mv \"$to.new\" \"$to\"\n"));
  const std::string archive = root.path() + "/package.7z";
  std::ofstream(archive) << "stand-in";
  const int jobFd = ::open(job.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(jobFd, 0);
  const korvain::platform::CheckedFile checked = Process::OpenTrustedProgram(where);
  ASSERT_TRUE(checked.valid()) << checked.refusal().Describe();
  const auto inJob = [jobFd] {
    RunLimits limits;
    limits.workDirFd = jobFd;
    return limits;
  };
  korvain::test::ScopedEnv env;
  const struct {
    const char* label;
    std::function<void(const std::string& file)> start;
    std::string file;    // where the program writes its folder
    std::string folder;  // the folder it must run in
  } cases[] = {
      {"a program run by path",
       [&](const std::string& file) {
         RunProgram("/bin/sh", {where, file});
       },
       "run", "/"},
      {"a checked program run", [&](const std::string& file) { RunProgram(checked, {file}); },
       "checked", "/"},
      {"a program run in a folder by descriptor",
       [&](const std::string& file) { RunProgram(checked, {file}, false, 0, inJob()); },
       "run-in-job", job},
      {"a program started by path",
       [&](const std::string& file) {
         Process::Spawn("/bin/sh", {where, file});
       },
       "spawn", "/"},
      {"a checked program started",
       [&](const std::string& file) { Process::Spawn(checked, {file}); }, "spawn-checked", "/"},
      {"a program started in a folder",
       [&](const std::string& file) { Process::Spawn(checked, {file}, job); }, "spawn-in-job", job},
      {"a held program",
       [&](const std::string& file) { korvain::platform::HeldChild::Start(checked, {file}); },
       "held", "/"},
      {"7-Zip's listing, in the job's folder",
       [&](const std::string&) {
         env.Setting("SevenZipProgram", sevenZip);
         korvain::platform::ExtractArchiveAt(archive, jobFd, korvain::platform::ExtractLimits());
       },
       "7zz-l", job},
  };
  const int callerFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(callerFd, 0);
  ASSERT_EQ(::chdir(caller.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = out + "/" + c.file;
    c.start(file);
    ASSERT_TRUE(korvain::test::PollUntil([&] { return !korvain::test::ReadFile(file).empty(); }));
    EXPECT_EQ(korvain::test::ReadFile(file), c.folder + "\n");
  }
  // 7-Zip by a shell's name: its listing ("sh l -slt ARCHIVE") finds no "l"
  // in the job's folder, and the caller's never runs.
  env.Setting("SevenZipProgram", "/bin/sh");
  std::string why;
  EXPECT_FALSE(korvain::platform::ExtractArchiveAt(archive, jobFd,
                                                   korvain::platform::ExtractLimits(), &why));
  EXPECT_EQ(why, "archive listing failed: " + archive);
  EXPECT_EQ(::fchdir(callerFd), 0);
  ::close(callerFd);
  ::close(jobFd);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the caller's \"l\" ran";
}
