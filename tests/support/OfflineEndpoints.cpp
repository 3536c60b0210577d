// The main program's tests reach no host on the internet.  Each endpoint
// setting whose default names such a host is set, before main and unless the
// run already sets it, to a loopback port where nothing listens or to no host
// at all; a test that needs a peer sets its own (ScopedEnv puts this value
// back).  Programs the tests start inherit it.  Without it a name server that
// never answers, as on some build machines, holds each look-up for 20 s, and
// with it the window's passes and its teardown.
#include <cstdlib>

#include "platform/Settings.h"

namespace {

struct OfflineEndpoints {
  OfflineEndpoints() {
    const struct {
      const char* key;
      const char* value;
    } endpoints[] = {
        {"CloudApiUrl", "https://127.0.0.1:9"},
        {"MappingServiceUrl", "http://127.0.0.1:9"},
        {"FileStorageHost", "127.0.0.1:9"},
        {"CloudWebHost", ""},       // the cloud's own check asks no resolver
        {"InternetCheckHost", ""},  // nor does the window's
    };
    for (const auto& e : endpoints)
      ::setenv(korvain::platform::Settings::EnvName(e.key).c_str(), e.value, 0);
  }
} offlineEndpoints;

}  // namespace
