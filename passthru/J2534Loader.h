// Binds the pass-through library's entry points by name from a file path
// (dlopen/dlsym), as a diagnostic application does.  Header-only, for the
// probe, the tests and other clients of the library.
#pragma once

#include <dlfcn.h>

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

  // Loads `path` and binds all 22 names; false (with `error`) when the file
  // or any name is missing.
  bool Load(const std::string& path, std::string* error = nullptr) {
    Unload();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      if (error) *error = ::dlerror();
      return false;
    }
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      void* p = ::dlsym(handle_, name);
      if (!p) {
        ok = false;
        if (error) *error = std::string("missing ") + name;
      }
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(BatchCreate15765, "PassThruBatchCreate15765");
    bind(BatchFree15765, "PassThruBatchFree15765");
    bind(Close, "PassThruClose");
    bind(Connect, "PassThruConnect");
    bind(Disconnect, "PassThruDisconnect");
    bind(GetLastError, "PassThruGetLastError");
    bind(GetNextDevice, "PassThruGetNextDevice");
    bind(Ioctl, "PassThruIoctl");
    bind(LogicalConnect, "PassThruLogicalConnect");
    bind(LogicalDisconnect, "PassThruLogicalDisconnect");
    bind(Open, "PassThruOpen");
    bind(QueueMsgs, "PassThruQueueMsgs");
    bind(ReadVersion, "PassThruReadVersion");
    bind(ScanForDevices, "PassThruScanForDevices");
    bind(ScoketIsOpen, "PassThruScoketIsOpen");
    bind(Select, "PassThruSelect");
    bind(SetProgrammingVoltage, "PassThruSetProgrammingVoltage");
    bind(StartMsgFilter, "PassThruStartMsgFilter");
    bind(StartPeriodicMsg, "PassThruStartPeriodicMsg");
    bind(StopMsgFilter, "PassThruStopMsgFilter");
    bind(StopPeriodicMsg, "PassThruStopPeriodicMsg");
    bind(RegistCallBack, "RegistCallBack");
    if (!ok) Unload();
    return ok;
  }

  void Unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
  }
  void* Handle() const { return handle_; }

  PTFN_BatchCreate15765 BatchCreate15765 = nullptr;
  PTFN_BatchFree15765 BatchFree15765 = nullptr;
  PTFN_Close Close = nullptr;
  PTFN_Connect Connect = nullptr;
  PTFN_Disconnect Disconnect = nullptr;
  PTFN_GetLastError GetLastError = nullptr;
  PTFN_GetNextDevice GetNextDevice = nullptr;
  PTFN_Ioctl Ioctl = nullptr;
  PTFN_LogicalConnect LogicalConnect = nullptr;
  PTFN_LogicalDisconnect LogicalDisconnect = nullptr;
  PTFN_Open Open = nullptr;
  PTFN_QueueMsgs QueueMsgs = nullptr;
  PTFN_ReadVersion ReadVersion = nullptr;
  PTFN_ScanForDevices ScanForDevices = nullptr;
  PTFN_ScoketIsOpen ScoketIsOpen = nullptr;
  PTFN_Select Select = nullptr;
  PTFN_SetProgrammingVoltage SetProgrammingVoltage = nullptr;
  PTFN_StartMsgFilter StartMsgFilter = nullptr;
  PTFN_StartPeriodicMsg StartPeriodicMsg = nullptr;
  PTFN_StopMsgFilter StopMsgFilter = nullptr;
  PTFN_StopPeriodicMsg StopPeriodicMsg = nullptr;
  PTFN_RegistCallBack RegistCallBack = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace korvain::passthru
