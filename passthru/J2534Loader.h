// Binds the pass-through library's entry points by name from a file path
// (dlopen/dlsym), as a diagnostic application does.  Header-only, for every
// client of the library: Shadowlane, the probe, the tests and the benches.
#pragma once

#include <dlfcn.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "passthru/J2534.h"

namespace korvain::passthru {

class J2534Loader {
 public:
  J2534Loader() = default;
  ~J2534Loader() { Unload(); }
  J2534Loader(const J2534Loader&) = delete;
  J2534Loader& operator=(const J2534Loader&) = delete;

  // Loads `path` and binds every name, the maker's PassThruScoketIsOpen
  // included; false (with `error`) when the file or any name is missing.
  bool Load(const std::string& path, std::string* error = nullptr) {
    if (!LoadFile(path, RTLD_NOW | RTLD_LOCAL, error)) return false;
    const char* missing = Bind();
    if (!missing && !ScoketIsOpen) missing = "PassThruScoketIsOpen";
    if (!missing) return true;
    if (error) *error = std::string("missing ") + missing;
    Unload();
    return false;
  }

  // Loads the file (a library already loaded is unloaded first); false with
  // the loader's message in `error`.  errno is left as the load left it.
  bool LoadFile(const std::string& path, int mode, std::string* error = nullptr) {
    Unload();
    handle_ = ::dlopen(path.c_str(), mode);
    if (handle_) return true;
    const int loadErrno = errno;
    const char* why = ::dlerror();
    if (error) *error = why ? why : "";
    errno = loadErrno;
    return false;
  }

  // Looks the 21 names of a J2534 client's binding up in this order:
  // PassThruOpen, PassThruClose, PassThruConnect, PassThruDisconnect,
  // PassThruStartPeriodicMsg, PassThruStopPeriodicMsg, PassThruStartMsgFilter,
  // PassThruStopMsgFilter, PassThruSetProgrammingVoltage, PassThruReadVersion,
  // PassThruGetLastError, PassThruIoctl, PassThruQueueMsgs,
  // PassThruScanForDevices, PassThruGetNextDevice, PassThruLogicalConnect,
  // PassThruLogicalDisconnect, PassThruSelect, PassThruBatchCreate15765,
  // PassThruBatchFree15765, RegistCallBack; then PassThruScoketIsOpen, which
  // may be missing (left null).  Returns the first of the 21 that is missing,
  // with every entry point cleared and the library still loaded, or nullptr.
  const char* Bind() {
    const char* missing = nullptr;
    EachEntry([&](auto& entry, const char* name, bool required) {
      void* address = missing ? nullptr : ::dlsym(handle_, name);
      if (!address && required && !missing) missing = name;
      entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
    });
    if (missing) ClearEntries();
    return missing;
  }

  // Clears every entry point and unloads the library.
  void Unload() {
    ClearEntries();
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
  }
  // Clears every entry point and forgets the library without unloading it:
  // for a teardown that must not unload code that may still run.
  void Release() {
    handle_ = nullptr;
    Unload();
  }
  void* Handle() const { return handle_; }

  PTFN_Open Open = nullptr;
  PTFN_Close Close = nullptr;
  PTFN_Connect Connect = nullptr;
  PTFN_Disconnect Disconnect = nullptr;
  PTFN_StartPeriodicMsg StartPeriodicMsg = nullptr;
  PTFN_StopPeriodicMsg StopPeriodicMsg = nullptr;
  PTFN_StartMsgFilter StartMsgFilter = nullptr;
  PTFN_StopMsgFilter StopMsgFilter = nullptr;
  PTFN_SetProgrammingVoltage SetProgrammingVoltage = nullptr;
  PTFN_ReadVersion ReadVersion = nullptr;
  PTFN_GetLastError GetLastError = nullptr;
  PTFN_Ioctl Ioctl = nullptr;
  PTFN_QueueMsgs QueueMsgs = nullptr;
  PTFN_ScanForDevices ScanForDevices = nullptr;
  PTFN_GetNextDevice GetNextDevice = nullptr;
  PTFN_LogicalConnect LogicalConnect = nullptr;
  PTFN_LogicalDisconnect LogicalDisconnect = nullptr;
  PTFN_Select Select = nullptr;
  PTFN_BatchCreate15765 BatchCreate15765 = nullptr;
  PTFN_BatchFree15765 BatchFree15765 = nullptr;
  PTFN_RegistCallBack RegistCallBack = nullptr;
  PTFN_ScoketIsOpen ScoketIsOpen = nullptr;

 private:
  // Every entry point with its exported name, in binding order.
  template <class F>
  void EachEntry(F&& f) {
    f(Open, "PassThruOpen", true);
    f(Close, "PassThruClose", true);
    f(Connect, "PassThruConnect", true);
    f(Disconnect, "PassThruDisconnect", true);
    f(StartPeriodicMsg, "PassThruStartPeriodicMsg", true);
    f(StopPeriodicMsg, "PassThruStopPeriodicMsg", true);
    f(StartMsgFilter, "PassThruStartMsgFilter", true);
    f(StopMsgFilter, "PassThruStopMsgFilter", true);
    f(SetProgrammingVoltage, "PassThruSetProgrammingVoltage", true);
    f(ReadVersion, "PassThruReadVersion", true);
    f(GetLastError, "PassThruGetLastError", true);
    f(Ioctl, "PassThruIoctl", true);
    f(QueueMsgs, "PassThruQueueMsgs", true);
    f(ScanForDevices, "PassThruScanForDevices", true);
    f(GetNextDevice, "PassThruGetNextDevice", true);
    f(LogicalConnect, "PassThruLogicalConnect", true);
    f(LogicalDisconnect, "PassThruLogicalDisconnect", true);
    f(Select, "PassThruSelect", true);
    f(BatchCreate15765, "PassThruBatchCreate15765", true);
    f(BatchFree15765, "PassThruBatchFree15765", true);
    f(RegistCallBack, "RegistCallBack", true);
    f(ScoketIsOpen, "PassThruScoketIsOpen", false);
  }
  void ClearEntries() {
    EachEntry([](auto& entry, const char*, bool) { entry = nullptr; });
  }

  void* handle_ = nullptr;
};

}  // namespace korvain::passthru
