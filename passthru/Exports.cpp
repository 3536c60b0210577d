// The exported entry points.  Every export goes through one call scope: the
// place where a call's entry block is written before it runs and its exit
// block after, and where no exception can leave the library.
#include <exception>

#include "passthru/J2534.h"
#include "passthru/passthruAPI.h"
#include "passthru/trace/PassThruTrace.h"

namespace korvain::passthru {

namespace {

// Created when the library is loaded, destroyed when it is unloaded.  The
// trace is opened first and closed last, so it outlives every call and
// delivery of the device object.
trace::LoadScope g_trace;
// Defined after g_trace in the same file, so it is constructed after it and destroyed before it.
passthruAPI g_api;

template <class F>
auto Guarded(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    return decltype(f())(ERR_FAILED);
  }
}

}  // namespace

// Every export that uses the device object reaches the same one through this.
passthruAPI& Api() { return g_api; }

}  // namespace korvain::passthru

using korvain::passthru::Api;
using korvain::passthru::Guarded;
namespace trace = korvain::passthru::trace;

extern "C" {

uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID) {
  // The entry record goes first, so a call that throws still has its entry in the trace.
  trace::OpenEntry(pDeviceID);
  // The lambdas capture the export's arguments by reference, so the device object writes straight
  // into the caller's output pointers.
  const uint32_t r = Guarded([&] { return Api().Open(pName, pDeviceID); });
  // The exit record gets the result and the output pointer, so it can record what the call wrote.
  trace::OpenExit(r, pDeviceID);
  return r;
}

uint32_t PassThruClose(uint32_t DeviceID) {
  trace::CloseEntry(DeviceID);
  // Close is handed the DeviceID, unlike the other device-level exports here.
  const uint32_t r = Guarded([&] { return Api().Close(DeviceID); });
  trace::CloseExit(r, DeviceID);
  return r;
}

uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                         RESOURCE_STRUCT ResourceStruct, uint32_t* pChannelID) {
  trace::ConnectEntry(DeviceID, ProtocolID, Flags, BaudRate, ResourceStruct);
  const uint32_t r = Guarded(
      [&] { return Api().Connect(ProtocolID, Flags, BaudRate, ResourceStruct, pChannelID); });
  trace::ConnectExit(r, DeviceID, pChannelID);
  return r;
}

uint32_t PassThruDisconnect(uint32_t ChannelID) {
  trace::DisconnectEntry(ChannelID);
  const uint32_t r = Guarded([&] { return Api().Disconnect(ChannelID); });
  trace::DisconnectExit(r, ChannelID);
  return r;
}

uint32_t PassThruLogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                                void* pChannelDescriptor, uint32_t* pChannelID) {
  trace::LogicalConnectEntry(PhysicalChannelID, ProtocolID, Flags, pChannelDescriptor, pChannelID);
  const uint32_t r = Guarded([&] {
    return Api().LogicalConnect(PhysicalChannelID, ProtocolID, Flags, pChannelDescriptor,
                                pChannelID);
  });
  trace::LogicalConnectExit(r, PhysicalChannelID, pChannelID);
  return r;
}

uint32_t PassThruLogicalDisconnect(uint32_t ChannelID) {
  trace::LogicalDisconnectEntry(ChannelID);
  const uint32_t r = Guarded([&] { return Api().LogicalDisconnect(ChannelID); });
  trace::LogicalDisconnectExit(r, ChannelID);
  return r;
}

uint32_t PassThruBatchCreate15765(uint32_t ChannelID, uint32_t number, BatchCreate15765Item* pIn,
                                  uint32_t* pOut) {
  trace::BatchCreate15765Entry(ChannelID, number, pIn, pOut);
  const uint32_t r = Guarded([&] { return Api().BatchCreate15765(ChannelID, number, pIn, pOut); });
  // The exit record receives number and pOut, so it can read the identifiers written.
  trace::BatchCreate15765Exit(r, number, pOut);
  return r;
}

uint32_t PassThruBatchFree15765(uint32_t number, uint32_t* pChannel) {
  trace::BatchFree15765Entry(number, pChannel);
  const uint32_t r = Guarded([&] { return Api().BatchFree15765(number, pChannel); });
  // Only the result is traced on exit; the freed identifiers were recorded on entry.
  trace::BatchFree15765Exit(r);
  return r;
}

uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                  uint32_t TimeInterval) {
  trace::StartPeriodicMsgEntry(ChannelID, pMsg, pMsgID, TimeInterval);
  const uint32_t r =
      Guarded([&] { return Api().StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
  trace::StartPeriodicMsgExit(r, ChannelID, pMsgID);
  return r;
}

uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  trace::StopPeriodicMsgEntry(ChannelID, MsgID);
  const uint32_t r = Guarded([&] { return Api().StopPeriodicMsg(ChannelID, MsgID); });
  trace::StopPeriodicMsgExit(r, ChannelID);
  return r;
}

uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                PASSTHRU_MSG* pPatternMsg, uint32_t* pFilterID) {
  trace::StartMsgFilterEntry(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFilterID);
  const uint32_t r = Guarded([&] {
    return Api().StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFilterID);
  });
  trace::StartMsgFilterExit(r, ChannelID, pFilterID);
  return r;
}

uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  trace::StopMsgFilterEntry(ChannelID, FilterID);
  const uint32_t r = Guarded([&] { return Api().StopMsgFilter(ChannelID, FilterID); });
  trace::StopMsgFilterExit(r, ChannelID);
  return r;
}

uint32_t PassThruQueueMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  trace::QueueMsgsEntry(ChannelID, pMsg, pNumMsgs);
  const uint32_t r = Guarded([&] { return Api().QueueMsgs(ChannelID, pMsg, pNumMsgs); });
  // pNumMsgs reaches the exit record after QueueMsgs may have lowered it.
  trace::QueueMsgsExit(r, ChannelID, pNumMsgs);
  return r;
}

uint32_t PassThruSetProgrammingVoltage(uint32_t DeviceID, RESOURCE_STRUCT ResourceStruct,
                                       uint32_t Voltage) {
  trace::SetProgrammingVoltageEntry(DeviceID, ResourceStruct, Voltage);
  // As with Connect, DeviceID is traced but not passed on.
  const uint32_t r = Guarded([&] { return Api().SetProgrammingVoltage(ResourceStruct, Voltage); });
  trace::SetProgrammingVoltageExit(r, DeviceID);
  return r;
}

uint32_t PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                             char* pApiVersion) {
  trace::ReadVersionEntry(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
  const uint32_t r =
      Guarded([&] { return Api().ReadVersion(pFirmwareVersion, pDllVersion, pApiVersion); });
  // The exit record sees all three buffers, including the DLL version, which is written even when
  // the call fails.
  trace::ReadVersionExit(r, DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
  return r;
}

uint32_t PassThruGetLastError(char* pErrorDescription) {
  trace::GetLastErrorEntry(pErrorDescription);
  // A static member, reached without Api(); it does not touch the device object.
  const uint32_t r =
      Guarded([&] { return korvain::passthru::passthruAPI::GetLastError(pErrorDescription); });
  trace::GetLastErrorExit(r, pErrorDescription);
  return r;
}

uint32_t PassThruIoctl(uint32_t ControlTarget, uint32_t IoctlID, void* pInput, void* pOutput) {
  trace::IoctlEntry(ControlTarget, IoctlID, pInput, pOutput);
  // Both pointers reach the exit record as well, after the call.
  const uint32_t r = Guarded([&] { return Api().Ioctl(ControlTarget, IoctlID, pInput, pOutput); });
  trace::IoctlExit(r, ControlTarget, IoctlID, pInput, pOutput);
  return r;
}

uint32_t PassThruSelect(SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout) {
  trace::SelectEntry(pChannelSet, SelectType, Timeout);
  // The channel set reaches the exit record after Select has run.
  const uint32_t r = Guarded([&] { return Api().Select(pChannelSet, SelectType, Timeout); });
  trace::SelectExit(r, pChannelSet);
  return r;
}

uint32_t PassThruScanForDevices(uint32_t* pDeviceCount) {
  trace::ScanForDevicesEntry(pDeviceCount);
  const uint32_t r = Guarded([&] { return Api().ScanForDevices(pDeviceCount); });
  // The count reaches the exit trace after the call has had the chance to fill it.
  trace::ScanForDevicesExit(r, pDeviceCount);
  return r;
}

uint32_t PassThruGetNextDevice(SDEVICE* psDevice) {
  trace::GetNextDeviceEntry(psDevice);
  const uint32_t r = Guarded([&] { return Api().GetNextDevice(psDevice); });
  trace::GetNextDeviceExit(r, psDevice);
  return r;
}

bool PassThruScoketIsOpen(void) {
  trace::ScoketIsOpenEntry();
  // Called directly rather than through Guarded; its answer is traced and returned as is.
  const bool open = Api().ScoketIsOpen();
  trace::ScoketIsOpenExit(open);
  return open;
}

// Neither traced nor guarded: the callback is handed straight to the device object.
void RegistCallBack(PASSTHRU_CALLBACK callback) { Api().SetCallback(callback); }

}  // extern "C"
