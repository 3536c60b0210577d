// A host that unloads a library at once after a call whose exchange was cut
// off while the host name was still being looked up (needs root): the name
// server never answers, the call ends at its deadline, the host unloads the
// library and lives on until the resolver has given up.  Nothing of the
// library may run then.  And however many such calls a host makes at once,
// through however many libraries, at most the bound of lookups is left
// running in the process.  Each host is a forked child, so a crash fails the
// test and does not end it.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestProcess.h"
#include "platform/NameLookup.h"
#include "support/ChildExit.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "support/SilentNameServer.h"

namespace korvain::test {
namespace {

// The resolver gives up this long after asking, and the host waits past it.
constexpr int kResolverGivesUpS = 2;
constexpr auto kHostLivesOn = std::chrono::seconds(2 * kResolverGivesUpS + 2);

// Loads `library`, runs `call` with it, unloads it, waits; true when the
// call failed as it should and the library could be unloaded.
bool CallUnloadAndWait(const std::string& library, bool (*call)(void* handle)) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  const bool failed = !call(handle);
  if (::dlclose(handle) != 0) return false;
  std::this_thread::sleep_for(kHostLivesOn);
  return failed;
}

bool LinkhavenLookup(void* handle) {
  using Fn = bool (*)(const char*, const char*, char*);
  auto fn = reinterpret_cast<Fn>(::dlsym(handle, "Linkhaven_GetServerIp"));
  char address[20] = {};
  return !fn || fn("V2A0123456789ABC", "123456", address);
}

bool LinkroverLookup(void* handle) {
  using Fn = bool (*)(char*);
  auto fn = reinterpret_cast<Fn>(::dlsym(handle, "Linkrover_GetServerIp"));
  char address[20] = {};
  return !fn || fn(address);
}

// Cloudtalker's latest-version query, reached by its names as the class's
// members (the object as their first argument).
bool CloudLatest(void* handle) {
  using Make = void (*)(void*);
  using Query = unsigned (*)(void*, std::string, std::string, std::string, std::string&);
  auto construct = reinterpret_cast<Make>(::dlsym(handle, "_ZN11CloudtalkerC1Ev"));
  auto destroy = reinterpret_cast<Make>(::dlsym(handle, "_ZN11CloudtalkerD1Ev"));
  auto query = reinterpret_cast<Query>(::dlsym(
      handle,
      "_ZN11Cloudtalker11keyGetValueENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_"
      "S5_RS5_"));
  if (!construct || !destroy || !query) return true;
  alignas(16) unsigned char object[64] = {};
  construct(object);
  std::string value;
  const unsigned result = query(object, "V2A0123456789ABC", "SW1", "versionNo", value);
  destroy(object);
  return result != 999u;
}

TEST(UnloadAfterLookup, EachLibraryCanBeUnloadedAtOnceAfterACutOffLookup) {
  if (!kChildMayStartThreads) GTEST_SKIP() << "the call starts threads in a forked child";
  ScopedEnv env;
  env.Setting("MappingServiceUrl", "https://mapping.silent.korvain.test");
  env.Setting("MappingDeadlineMs", "500");
  env.Setting("CloudApiUrl", "https://api.silent.korvain.test");
  env.Setting("CloudVersionDeadlineMs", "500");
  struct Case {
    const char* library;
    bool (*call)(void*);
  };
  const Case cases[] = {
      {"Linkhaven.so", LinkhavenLookup},
      {"Linkrover.so", LinkroverLookup},
      {"Cloudtalker.so", CloudLatest},
  };
  std::string why;
  std::thread([&] {
    if (!EnterPrivateNetwork(false, &why)) return;
    SilentNameServer names(kResolverGivesUpS);
    if (!names.Start(&why)) return;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.library);
      const std::string library = BinPath(c.library);
      EXPECT_EQ(ExitInChild([&] { return CallUnloadAndWait(library, c.call); }), "exit 0");
    }
    EXPECT_TRUE(names.Asked("silent"));
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

// The threads of this process.
int Threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(tasks)) n += e->d_name[0] != '.' ? 1 : 0;
  ::closedir(tasks);
  return n;
}

// Twice the bound of cut-off lookups at once, half through Linkhaven and
// half through Cloudtalker: the two libraries share one bound, so the lookup
// threads left running are that bound, not twice it; and the host's own
// copy of the client layer (as the main program has one) counts them too.
TEST(UnloadAfterLookup, CutOffLookupsOfTwoLibrariesLeaveOneBoundBehind) {
  if (!kChildMayStartThreads) GTEST_SKIP() << "the calls start threads in a forked child";
  constexpr int kEach = platform::NameLookup::kMaxWorkers + 2;
  ScopedEnv env;
  env.Setting("MappingServiceUrl", "https://mapping.silent.korvain.test");
  env.Setting("MappingDeadlineMs", "500");
  env.Setting("CloudApiUrl", "https://api.silent.korvain.test");
  env.Setting("CloudVersionDeadlineMs", "500");
  std::string why;
  std::thread([&] {
    if (!EnterPrivateNetwork(false, &why)) return;
    SilentNameServer names(kResolverGivesUpS);
    if (!names.Start(&why)) return;
    EXPECT_EQ(ExitInChild([&] {
                // Cloudtalker.so is linked -Bsymbolic: it finds the one counter
                // all the same.
                void* cloud = ::dlopen(BinPath("Cloudtalker.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                void* haven = ::dlopen(BinPath("Linkhaven.so").c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!haven || !cloud) return false;
                const int before = Threads();
                std::vector<std::thread> hosts;
                for (int i = 0; i < kEach; ++i) {
                  hosts.emplace_back([haven] { LinkhavenLookup(haven); });
                  hosts.emplace_back([cloud] { CloudLatest(cloud); });
                }
                for (auto& host : hosts) host.join();
                return Threads() - before == platform::NameLookup::kMaxWorkers &&
                       platform::NameLookup::Workers() == platform::NameLookup::kMaxWorkers;
              }),
              "exit 0");
  }).join();
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace korvain::test
