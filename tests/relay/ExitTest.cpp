// Relay libraries loaded by a program that exits, with the libraries' log
// folder present: left loaded (their destructor functions run at exit, after
// their static objects are gone) and unloaded first (dlclose: their exit
// handlers run at unloading, not later; a library that looks names up stays
// mapped, and its handlers run at exit).  A sanitized build reports any use
// of what is gone; a plain build reports a crash.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"

namespace korvain::test {
namespace {

// Names in `folder` that start with `prefix`.
int CountFiles(const std::string& folder, const std::string& prefix) {
  int count = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name).rfind(prefix, 0) == 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

#ifdef __SANITIZE_THREAD__
// The tsan preset's suppressions name the HTTP and TLS libraries by
// called_from_lib, and ThreadSanitizer ends a process that unloads such a
// library: the relay library is unloaded alone.
void KeepCalledFromLibLoaded() {
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        for (const char* kept :
             {"/libcurl.so", "/libcpp-httplib.so", "/libssl.so", "/libcrypto.so"}) {
          if (name.find(kept) != std::string::npos)
            ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}
#endif

TEST(RelayLibraryExit, ExitWithLibraryLoadedOrUnloaded) {
  struct Case {
    const char* library;
    bool unloadFirst;
    const char* logPrefix;  // the log the library opens when loaded, or null
  };
  const Case cases[] = {
      {"Linkrover.so", false, "Linkrover"},
      {"Linkrover.so", true, "Linkrover"},
      {"Shadowlane.so", false, nullptr},
      {"Shadowlane.so", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + (c.unloadFirst ? ", unloaded first" : ", left loaded"));
    const TempRoot root;
    // The relay log folder: the user's own, in the state folder below a test root.
    const std::string folder =
        root.path() + "/users/" + std::to_string(::geteuid()) + "/state/Quorvex";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string library = BinPath(c.library);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) ::_exit(3);
#ifdef __SANITIZE_THREAD__
      KeepCalledFromLibLoaded();
#endif
      if (c.unloadFirst && ::dlclose(handle) != 0) ::_exit(4);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (c.logPrefix) {
      EXPECT_EQ(CountFiles(folder, c.logPrefix), 1);
    }
  }
}

}  // namespace
}  // namespace korvain::test
