/*
 * Finds the pass-through library file and binds its entry points through the loader. A failed load
 * or a missing name is logged to the trace, and the binding is released before returning -1.
 */
#include "relay/shadowlane/ControlMgr.h"

#include <dlfcn.h>

#include <cerrno>

#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "relay/shadowlane/ShadowTrace.h"

namespace korvain::shadowlane {

namespace {
constexpr const char* kLibraryFile = "Korvain-W9_0500.so";
constexpr const char* kLibrarySetting = "ShadowlanePassThruLibrary";
}  // namespace

std::string ControlMgr::LibraryPath() {
  const std::string named = platform::Settings::Get(kLibrarySetting);
  // An absolute setting is used as it stands.
  if (!named.empty() && named[0] == '/') return named;
  // Beside this library; a relative setting names a file there too.
  static const int anchor = 0;
  // The address of a static in this module locates the directory of the library holding this code.
  return platform::ModuleDir(&anchor) + "/" + (named.empty() ? kLibraryFile : named);
}

int32_t ControlMgr::LoadAPI() {
  if (bound()) return 0;
  const std::string path = LibraryPath();
  std::string why;
  const bool loaded = LoadFile(path, RTLD_LAZY | RTLD_LOCAL, &why);
  // Taken right after the load, before the trace calls can change errno.
  const int error = errno;
  if (!loaded) {
    trace::Log("%s: %s Failed.", "ControlMgr::LoadAPI", path.c_str());
    trace::Log("%s", why.c_str());
    trace::Log("%s Error Code = %d", path.c_str(), error);
    Unbind();
    return -1;
  }
  trace::Log("dlopen(\"%s\", RTLD_LAZY) OK", path.c_str());
  // Bind yields the first name it could not find, or null when all are bound.
  if (const char* missing = Bind()) {
    trace::Log("dlsym(%8p, %s)", Handle(), missing);
    trace::Log("%s Error Code = %d", path.c_str(), error);
    Unbind();
    return -1;
  }
  return 0;
}

}  // namespace korvain::shadowlane
