#include "relay/shadowlane/ControlMgr.h"

#include <dlfcn.h>

#include <cerrno>
#include <type_traits>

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
  if (!named.empty() && named[0] == '/') return named;
  // Beside this library; a relative setting names a file there too.
  static const int anchor = 0;
  return platform::ModuleDir(&anchor) + "/" + (named.empty() ? kLibraryFile : named);
}

int32_t ControlMgr::LoadAPI() {
  if (module_) return 0;
  const std::string path = LibraryPath();
  module_ = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  const int error = errno;
  if (!module_) {
    trace::Log("%s: %s Failed.", "ControlMgr::LoadAPI", path.c_str());
    trace::Log("%s", ::dlerror());
    trace::Log("%s Error Code = %d", path.c_str(), error);
    Unbind();
    return -1;
  }
  trace::Log("dlopen(\"%s\", RTLD_LAZY) OK", path.c_str());

  const char* missing = nullptr;
  auto bind = [&](auto& entry, const char* name) {
    if (missing) return;
    void* address = ::dlsym(module_, name);
    if (!address) {
      missing = name;
      return;
    }
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
  };
  bind(PassThruOpen, "PassThruOpen");
  bind(PassThruClose, "PassThruClose");
  bind(PassThruConnect, "PassThruConnect");
  bind(PassThruDisconnect, "PassThruDisconnect");
  bind(PassThruStartPeriodicMsg, "PassThruStartPeriodicMsg");
  bind(PassThruStopPeriodicMsg, "PassThruStopPeriodicMsg");
  bind(PassThruStartMsgFilter, "PassThruStartMsgFilter");
  bind(PassThruStopMsgFilter, "PassThruStopMsgFilter");
  bind(PassThruSetProgrammingVoltage, "PassThruSetProgrammingVoltage");
  bind(PassThruReadVersion, "PassThruReadVersion");
  bind(PassThruGetLastError, "PassThruGetLastError");
  bind(PassThruIoctl, "PassThruIoctl");
  bind(PassThruQueueMsgs, "PassThruQueueMsgs");
  bind(PassThruScanForDevices, "PassThruScanForDevices");
  bind(PassThruGetNextDevice, "PassThruGetNextDevice");
  bind(PassThruLogicalConnect, "PassThruLogicalConnect");
  bind(PassThruLogicalDisconnect, "PassThruLogicalDisconnect");
  bind(PassThruSelect, "PassThruSelect");
  bind(PassThruBatchCreate15765, "PassThruBatchCreate15765");
  bind(PassThruBatchFree15765, "PassThruBatchFree15765");
  bind(RegistCallBack, "RegistCallBack");
  if (!missing) return 0;
  trace::Log("dlsym(%8p, %s)", module_, missing);
  trace::Log("%s Error Code = %d", path.c_str(), error);
  Unbind();
  return -1;
}

void ControlMgr::Abandon() {
  module_ = nullptr;
  Unbind();
}

void ControlMgr::Unbind() {
  PassThruOpen = nullptr;
  PassThruClose = nullptr;
  PassThruConnect = nullptr;
  PassThruDisconnect = nullptr;
  PassThruStartPeriodicMsg = nullptr;
  PassThruStopPeriodicMsg = nullptr;
  PassThruStartMsgFilter = nullptr;
  PassThruStopMsgFilter = nullptr;
  PassThruSetProgrammingVoltage = nullptr;
  PassThruReadVersion = nullptr;
  PassThruGetLastError = nullptr;
  PassThruIoctl = nullptr;
  PassThruQueueMsgs = nullptr;
  PassThruScanForDevices = nullptr;
  PassThruGetNextDevice = nullptr;
  PassThruLogicalConnect = nullptr;
  PassThruLogicalDisconnect = nullptr;
  PassThruSelect = nullptr;
  PassThruBatchCreate15765 = nullptr;
  PassThruBatchFree15765 = nullptr;
  RegistCallBack = nullptr;
  if (module_) ::dlclose(module_);
  module_ = nullptr;
}

}  // namespace korvain::shadowlane
