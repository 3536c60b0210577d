// The binding of the pass-through library that drives the local VCI: all 21
// entry points Shadowlane relies on (the 20 PassThru calls it knows and
// RegistCallBack), looked up by name in the library file.
//
// The file is Korvain-W9_0500.so beside Shadowlane.so, or the absolute path
// the setting "ShadowlanePassThruLibrary" names; it is never looked up
// through a search path.
#pragma once

#include <cstdint>
#include <string>

#include "passthru/J2534.h"

namespace korvain::shadowlane {

class ControlMgr {
 public:
  ControlMgr() = default;
  ~ControlMgr() { Unbind(); }
  ControlMgr(const ControlMgr&) = delete;
  ControlMgr& operator=(const ControlMgr&) = delete;

  // 0 when bound (also when already bound); -1 after a missing file or name,
  // with the binding released.  Log lines go to the trace.
  int32_t LoadAPI();
  // Clears every entry point and unloads the library.
  void Unbind();
  // Clears every entry point but leaves the library loaded: for a teardown
  // that must not unload code a running device may still execute.
  void Abandon();
  bool bound() const { return module_ != nullptr; }

  // The file LoadAPI loads.
  static std::string LibraryPath();

  // In table order.
  PTFN_Open PassThruOpen = nullptr;
  PTFN_Close PassThruClose = nullptr;
  PTFN_Connect PassThruConnect = nullptr;
  PTFN_Disconnect PassThruDisconnect = nullptr;
  PTFN_StartPeriodicMsg PassThruStartPeriodicMsg = nullptr;
  PTFN_StopPeriodicMsg PassThruStopPeriodicMsg = nullptr;
  PTFN_StartMsgFilter PassThruStartMsgFilter = nullptr;
  PTFN_StopMsgFilter PassThruStopMsgFilter = nullptr;
  PTFN_SetProgrammingVoltage PassThruSetProgrammingVoltage = nullptr;
  PTFN_ReadVersion PassThruReadVersion = nullptr;
  PTFN_GetLastError PassThruGetLastError = nullptr;
  PTFN_Ioctl PassThruIoctl = nullptr;
  PTFN_QueueMsgs PassThruQueueMsgs = nullptr;
  PTFN_ScanForDevices PassThruScanForDevices = nullptr;
  PTFN_GetNextDevice PassThruGetNextDevice = nullptr;
  PTFN_LogicalConnect PassThruLogicalConnect = nullptr;
  PTFN_LogicalDisconnect PassThruLogicalDisconnect = nullptr;
  PTFN_Select PassThruSelect = nullptr;
  PTFN_BatchCreate15765 PassThruBatchCreate15765 = nullptr;
  PTFN_BatchFree15765 PassThruBatchFree15765 = nullptr;
  PTFN_RegistCallBack RegistCallBack = nullptr;

 private:
  void* module_ = nullptr;
};

}  // namespace korvain::shadowlane
