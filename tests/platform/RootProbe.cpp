// Prints the root, the run-time folder and the setting "Probe" (or "-") as
// a program of the project sees them, one a line: the platform tests start
// it with and without rights its caller lacks.
#include <cstdio>

#include "platform/RootPath.h"
#include "platform/Settings.h"

int main() {
  using namespace korvain::platform;
  std::printf("%s\n%s\n%s\n", RootDir().c_str(), RunDir().c_str(),
              Settings::Get("Probe", "-").c_str());
  return 0;
}
