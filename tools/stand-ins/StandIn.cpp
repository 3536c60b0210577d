// A stand-in for the outside programs that the service starts (the companion
// program, the adapter tool, the driver packages' programs, XENTRY).  Tests
// copy it under the name of the program it plays.
//
// It appends one line to the file named by KORVAIN_STANDIN_LOG (when set):
// its image name, its working folder and its arguments, separated by tabs.
// Started as "Echoport..." it then ends at once, like the adapter tool; under
// any other name it runs until it is killed, or for KORVAIN_STANDIN_LIFETIME
// seconds (default 120) so that a failed test leaves nothing behind for long.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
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
  if (name.rfind("Echoport", 0) == 0) return 0;

  long lifetime = 120;
  if (const char* s = std::getenv("KORVAIN_STANDIN_LIFETIME"))
    lifetime = std::strtol(s, nullptr, 10);
  for (long i = 0; i < lifetime * 10; ++i) ::usleep(100 * 1000);
  return 0;
}
