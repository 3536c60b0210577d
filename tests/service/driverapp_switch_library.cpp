// Stand-in for a driver package's switch library: records the calls in the
// file named by KORVAIN_SWITCH_LOG.
#include <cstdio>
#include <cstdlib>

namespace {
unsigned char Record(const char* what) {
  if (const char* path = std::getenv("KORVAIN_SWITCH_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", what);
      std::fclose(f);
    }
  }
  return 1;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned char SetModeOriginal() {
  return Record("SetModeOriginal");
}
extern "C" __attribute__((visibility("default"))) unsigned char SetModeMirelda() {
  return Record("SetModeMirelda");
}
