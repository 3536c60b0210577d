// A network thread that cannot be started: every relay library gives up at
// once with its stored status, instead of waiting for a thread that is not
// there.  Thread starts are refused by this program's own pthread_create,
// which the libraries' calls reach before the C library's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "TempRoot.h"
#include "TestProcess.h"
#include "relay/linkharbor/Linkharbor.h"
#include "relay/linkhaven/Linkhaven.h"
#include "relay/linkrover/Linkrover.h"
#include "relay/shadowlane/Shadowlane.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "tools/relay-server/RelayServer.h"

namespace {
std::atomic<bool> refuseThreads{false};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  if (refuseThreads) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

namespace {

TEST(ThreadStart, RefusedNetworkThreadGivesNullAndTheStatusAtOnce) {
  std::string why;
  if (!korvain::test::EnterPrivateNetwork(true, &why)) GTEST_SKIP() << why;
  korvain::test::TempRoot root;
  korvain::tools::RelayServer::Options options;
  options.bindAddress = "127.0.0.1";
  options.port = 0;
  korvain::tools::RelayServer server(options);
  ASSERT_TRUE(server.Start());
  korvain::test::ScopedEnv env;
  env.Setting("RelayServerPort", std::to_string(server.port()));
  env.Setting("LinkharborBindAddress", "127.0.0.1");
  env.Setting("ShadowlanePassThruLibrary", korvain::test::BinPath("recording-passthru.so"));
  // Every wait of a construction is far longer than "at once".
  env.Setting("RelayLoginTimeoutMs", "30000");
  void* shadowlaneLibrary =
      ::dlopen(korvain::test::BinPath("Shadowlane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(shadowlaneLibrary, nullptr) << ::dlerror();
  auto create =
      reinterpret_cast<Shadowlane* (*)(void*)>(::dlsym(shadowlaneLibrary, "CreateShadowlane"));
  ASSERT_NE(create, nullptr);

  refuseThreads = true;
  const auto start = std::chrono::steady_clock::now();
  int32_t status = 99;
  EXPECT_EQ(Linkhaven_Construct("127.0.0.1", "SN1", "tech", 1, &status), nullptr);
  EXPECT_EQ(status, korvain::relay::haven::SER_SOCKET_STATUS_NO_INIT);
  status = 99;
  EXPECT_EQ(Linkharbor_Construct("tech", 47641, &status), nullptr);
  EXPECT_EQ(status, korvain::relay::haven::SER_SOCKET_STATUS_NO_INIT);
  status = 99;
  EXPECT_EQ(Linkrover_Construct("127.0.0.1", server.port(), "SN1", "shop", 1, nullptr, &status),
            nullptr);
  EXPECT_EQ(status, korvain::relay::rover::SER_SOCKET_STATUS_NO_INIT);
  Shadowlane* shadowlane = create(nullptr);
  ASSERT_NE(shadowlane, nullptr);
  EXPECT_EQ(shadowlane->Open("127.0.0.1", "SN1", "tech", 1),
            korvain::relay::shadow::REMOTE_SOCKET_STATUS_NO_INIT);
  shadowlane->Close();
  refuseThreads = false;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // With threads again, the same constructions work.
  status = 99;
  Linkharbor* harbor = Linkharbor_Construct("tech", 47641, &status);
  EXPECT_NE(harbor, nullptr);
  EXPECT_EQ(status, korvain::relay::haven::SER_SOCKET_STATUS_CONN_OK);
  Linkharbor_Destruct(harbor);
  ::dlclose(shadowlaneLibrary);
}

}  // namespace
