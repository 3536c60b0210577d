// A stand-in for the outside programs that the service and the main program
// start (the companion program, the adapter tool, the driver packages'
// programs, XENTRY, the firmware flashers).  Tests copy it under the name of
// the program it plays.
//
// It appends one line to the file named by KORVAIN_STANDIN_LOG (when set):
// its image name, its working folder and its arguments, separated by tabs.
// Started as "Echoport..." it then ends at once, like the adapter tool; under
// any other name it runs until it is killed, or for KORVAIN_STANDIN_LIFETIME
// seconds (default 120, fractions allowed) so that a failed test leaves
// nothing behind for long.  With KORVAIN_STANDIN_HOLD_DIR set it runs
// instead while that folder holds a file "<image name>.hold" (at most the
// lifetime; without the file it ends at once), so a test decides when each
// program ends.  It ends with the exit code KORVAIN_STANDIN_EXIT (default 0).
// With KORVAIN_STANDIN_COPY_DIR set it first copies the file that its first
// argument names into that folder as "<image name>.arg1" (what a flasher
// was given to write).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string name = argc > 0 ? argv[0] : "";
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) name.assign(exe, static_cast<size_t>(n));
  const auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);

  if (const char* log = std::getenv("KORVAIN_STANDIN_LOG")) {
    char cwd[PATH_MAX] = "?";
    if (!::getcwd(cwd, sizeof cwd)) std::strcpy(cwd, "?");
    std::string line = name + "\t" + cwd;
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    line += "\n";
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  if (const char* dir = std::getenv("KORVAIN_STANDIN_COPY_DIR"); dir && argc > 1) {
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    const std::string copy = std::string(dir) + "/" + name + ".arg1";
    const int out =
        in < 0 ? -1 : ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buffer[64 * 1024];
    ssize_t got = 0;
    while (out >= 0 && (got = ::read(in, buffer, sizeof buffer)) > 0)
      if (::write(out, buffer, static_cast<size_t>(got)) != got) break;
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
  }
  const char* code = std::getenv("KORVAIN_STANDIN_EXIT");
  const int exitCode = code ? std::atoi(code) : 0;
  if (name.rfind("Echoport", 0) == 0) return exitCode;

  double lifetime = 120;
  if (const char* s = std::getenv("KORVAIN_STANDIN_LIFETIME")) lifetime = std::strtod(s, nullptr);
  std::string hold;
  if (const char* dir = std::getenv("KORVAIN_STANDIN_HOLD_DIR"))
    hold = std::string(dir) + "/" + name + ".hold";
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(lifetime * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (!hold.empty() && ::access(hold.c_str(), F_OK) != 0) break;
    ::usleep(20 * 1000);
  }
  return exitCode;
}
