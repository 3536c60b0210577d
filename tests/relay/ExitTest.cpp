// Relay libraries opened by a program that exits, with the libraries' log
// and trace folders present: left loaded (their destructor functions run at
// exit, after their static objects are gone) and unloaded first (dlclose:
// their exit handlers run at unloading, not later; a library that looks
// names up stays mapped, and its handlers run at exit).  Each is opened as
// the main program opens it, against a loopback port that refuses it (for
// Linkharbor, a port it cannot listen on), so its log or trace is written,
// and Shadowlane's object, its trace and the J2534 library it loaded are
// still there when the program ends.  No opening leaves a network thread
// running: this toolchain's LeakSanitizer fails on a thread that holds
// dynamic TLS of a loaded library at the end.  A sanitized build reports any
// use of what is gone; a plain build reports a crash.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/shadowlane/Shadowlane.h"

namespace korvain::test {
namespace {

// This test's own loopback address: nothing listens on it.
constexpr const char* kAddress = "127.0.44.1";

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

// A TCP port on kAddress that is bound and never listened on: a connection
// to it is refused at once.  -1 when none could be bound.
int RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kAddress, &address.sin_addr);
  socklen_t length = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  return ntohs(address.sin_port);  // the socket stays bound to the end of the child
}

template <class F>
F* Export(void* handle, const char* name) {
  return reinterpret_cast<F*>(::dlsym(handle, name));
}

// Opens the library in `handle` as the main program does, against `port`
// where nothing listens (or on which a listener cannot be opened); false
// when an export is missing or the opening did not fail as it should.
using Opener = bool (*)(void* handle, int port);

bool OpenLinkhaven(void* handle, int port) {
  ::setenv("KORVAIN_SETTING_RELAYSERVERPORT", std::to_string(port).c_str(), 1);
  auto* construct = Export<decltype(Linkhaven_Construct)>(handle, "Linkhaven_Construct");
  int32_t status = 0;
  return construct && !construct(kAddress, "EXIT000000000001", "tech", 1, &status);
}

bool OpenLinkharbor(void* handle, int port) {
  ::setenv("KORVAIN_SETTING_LINKHARBORBINDADDRESS", kAddress, 1);
  auto* construct = Export<decltype(Linkharbor_Construct)>(handle, "Linkharbor_Construct");
  int32_t status = 0;
  return construct && !construct("tech", port, &status);
}

bool OpenLinkrover(void* handle, int port) {
  auto* construct = Export<decltype(Linkrover_Construct)>(handle, "Linkrover_Construct");
  int32_t status = 0;
  return construct && !construct(kAddress, port, "EXIT000000000001", "", 1, nullptr, &status);
}

// The J2534 library beside Shadowlane is loaded and asked for the local VCI
// at kAddress (refused); the relay server refuses the link.
bool OpenShadowlane(void* handle, int port) {
  ::setenv("KORVAIN_SETTING_RELAYSERVERPORT", std::to_string(port).c_str(), 1);
  ::setenv("KORVAIN_SETTING_SHADOWLANELOCALVCI", kAddress, 1);
  ::setenv("KORVAIN_SETTING_PASSTHRUSEEDTIMEOUTMS", "500", 1);
  auto* create = Export<decltype(CreateShadowlane)>(handle, "CreateShadowlane");
  Shadowlane* lane = create ? create(nullptr) : nullptr;
  return lane && lane->Open(kAddress, "EXIT000000000001", "tech", 1) != 0;
}

TEST(RelayLibraryExit, ExitWithLibraryLoadedOrUnloaded) {
  struct Library {
    const char* file;
    Opener open;
    // The files the opening writes: their folder and the beginning of their
    // names, one file each.
    std::vector<std::pair<const char*, const char*>> files;
  };
  const Library libraries[] = {
      {"Linkhaven.so", &OpenLinkhaven, {{"Quorvex", "Linkhaven"}}},
      {"Linkharbor.so", &OpenLinkharbor, {{"Quorvex", "Linkharbor"}}},
      {"Linkrover.so", &OpenLinkrover, {{"Quorvex", "Linkrover"}}},
      {"Shadowlane.so",
       &OpenShadowlane,
       {{"passThru5log", "Shadowlane_"}, {"passThru5log", "passThru5log_"}}},
  };
  for (const Library& library : libraries) {
    for (const bool unloadFirst : {false, true}) {
      SCOPED_TRACE(std::string(library.file) +
                   (unloadFirst ? ", unloaded first" : ", left loaded"));
      const TempRoot root;
      // The log and trace folders: the user's own, in the state folder
      // below a test root.
      const std::string state = root.path() + "/users/" + std::to_string(::geteuid()) + "/state";
      ASSERT_EQ(
          std::system(("mkdir -p '" + state + "/Quorvex' '" + state + "/passThru5log'").c_str()),
          0);
      const std::string path = BinPath(library.file);

      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::setenv("KORVAIN_SETTING_RELAYLOGINTIMEOUTMS", "2000", 1);
        const int port = RefusingPort();
        if (port < 0) ::_exit(5);
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) ::_exit(3);
#ifdef __SANITIZE_THREAD__
        KeepCalledFromLibLoaded();
#endif
        if (!library.open(handle, port)) ::_exit(6);
        if (unloadFirst && ::dlclose(handle) != 0) ::_exit(4);
        std::exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 0);
      for (const auto& [folder, prefix] : library.files)
        EXPECT_EQ(CountFiles(state + "/" + folder, prefix), 1) << folder << "/" << prefix;
    }
  }
}

}  // namespace
}  // namespace korvain::test
