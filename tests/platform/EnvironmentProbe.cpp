// Prints the variables its arguments name as its environment holds them
// after UseOwnEnvironment(), one "NAME=value" or "NAME unset" a line: the
// platform tests start it, a process of its own for each environment (root
// decides once per process whether it acts for another user).
#include <cstdio>
#include <cstdlib>

#include "platform/OwnEnvironment.h"

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  for (int i = 1; i < argc; ++i) {
    const char* value = std::getenv(argv[i]);
    if (value)
      std::printf("%s=%s\n", argv[i], value);
    else
      std::printf("%s unset\n", argv[i]);
  }
  return 0;
}
