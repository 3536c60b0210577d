// A stand-in for a driver package's switch libraries: built once, copied into
// a package as "Pivotane.so" (SetModeMirelda, SetModeOriginal) and as
// "Moorstay.so" (start, Stop).  Each call appends its name and the library's
// file name (also when loaded through a descriptor), separated by a tab, to the file named by
// KORVAIN_SWITCH_LOG (when set).  The mode switch answers 1, or the number in KORVAIN_SWITCH_RESULT
// (0: the switch refuses).  KORVAIN_SWITCH_HOLD names a file: the first call
// makes it and returns only once it is gone (at most 60 s; later calls
// then find "<file>.done" and go on), so a test can act while a switch is
// under way.  KorvainSwitchLibraryPath answers the name the loader gives
// the library (dladdr).
//
// Built in three variants: the plain one; one that stays loaded once loaded
// (KORVAIN_SWITCH_RESIDENT: an inline static member, which the compiler
// makes a unique symbol, as any C++ library with one does); and one that
// needs a library beside itself, found through $ORIGIN
// (KORVAIN_SWITCH_SIBLING, linked to the switch-sibling stand-in).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef KORVAIN_SWITCH_SIBLING
extern "C" const char* KorvainSwitchSibling();
#endif

#ifdef KORVAIN_SWITCH_RESIDENT
struct __attribute__((visibility("default"))) Resident {
  static inline int calls = 0;
};
#endif

namespace {

// The file name of the library; loaded through a descriptor
// ("/proc/self/fd/N", open while the library is in use), the name of the
// file that descriptor holds.
const char* LibraryName() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryName), &info) == 0 || !info.dli_fname) return "?";
  const char* name = info.dli_fname;
  static thread_local char target[4096];  // calls may come from several threads
  if (std::strncmp(name, "/proc/self/fd/", 14) == 0) {
    const ssize_t n = ::readlink(name, target, sizeof target - 1);
    if (n > 0) {
      target[n] = 0;
      name = target;
    }
  }
  const char* slash = std::strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// The first call's hold (KORVAIN_SWITCH_HOLD).
void Hold() {
  const char* hold = std::getenv("KORVAIN_SWITCH_HOLD");
  if (!hold) return;
  const std::string done = std::string(hold) + ".done";
  if (::access(done.c_str(), F_OK) == 0) return;
  if (FILE* f = std::fopen(hold, "w")) std::fclose(f);
  for (int i = 0; i < 6000 && ::access(hold, F_OK) == 0; ++i) ::usleep(10 * 1000);
  if (FILE* f = std::fopen(done.c_str(), "w")) std::fclose(f);
}

unsigned char Record(const char* what) {
  Hold();
#ifdef KORVAIN_SWITCH_RESIDENT
  ++Resident::calls;
#endif
#ifdef KORVAIN_SWITCH_SIBLING
  if (!KorvainSwitchSibling()) return 0;
#endif
  if (const char* path = std::getenv("KORVAIN_SWITCH_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\t%s\n", what, LibraryName());
      std::fclose(f);
    }
  }
  const char* result = std::getenv("KORVAIN_SWITCH_RESULT");
  return result ? static_cast<unsigned char>(std::atoi(result)) : 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned char SetModeOriginal() {
  return Record("SetModeOriginal");
}
extern "C" __attribute__((visibility("default"))) unsigned char SetModeMirelda() {
  return Record("SetModeMirelda");
}
extern "C" __attribute__((visibility("default"))) void start() { Record("start"); }
extern "C" __attribute__((visibility("default"))) void Stop() { Record("Stop"); }
extern "C" __attribute__((visibility("default"))) const char* KorvainSwitchLibraryPath() {
  Dl_info info{};
  return ::dladdr(reinterpret_cast<void*>(&KorvainSwitchLibraryPath), &info) != 0 ? info.dli_fname
                                                                                  : nullptr;
}
