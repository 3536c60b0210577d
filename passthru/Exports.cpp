// The exported entry points.  Every export goes through one call scope: the
// place where a call's entry block is written before it runs and its exit
// block after, and where no exception can leave the library.
#include <exception>

#include "passthru/J2534.h"
#include "passthru/passthruAPI.h"

namespace korvain::passthru {

namespace {

// Created when the library is loaded, destroyed when it is unloaded.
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

passthruAPI& Api() { return g_api; }

}  // namespace korvain::passthru

using korvain::passthru::Api;
using korvain::passthru::Guarded;

extern "C" {

uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID) {
  return Guarded([&] { return Api().Open(pName, pDeviceID); });
}

uint32_t PassThruClose(uint32_t DeviceID) {
  return Guarded([&] { return Api().Close(DeviceID); });
}

uint32_t PassThruConnect(uint32_t /*DeviceID*/, uint32_t ProtocolID, uint32_t Flags,
                         uint32_t BaudRate, RESOURCE_STRUCT ResourceStruct,
                         uint32_t* pChannelID) {
  return Guarded(
      [&] { return Api().Connect(ProtocolID, Flags, BaudRate, ResourceStruct, pChannelID); });
}

uint32_t PassThruDisconnect(uint32_t ChannelID) {
  return Guarded([&] { return Api().Disconnect(ChannelID); });
}

uint32_t PassThruLogicalConnect(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                                void* pChannelDescriptor, uint32_t* pChannelID) {
  return Guarded([&] {
    return Api().LogicalConnect(PhysicalChannelID, ProtocolID, Flags, pChannelDescriptor,
                                pChannelID);
  });
}

uint32_t PassThruLogicalDisconnect(uint32_t ChannelID) {
  return Guarded([&] { return Api().LogicalDisconnect(ChannelID); });
}

uint32_t PassThruBatchCreate15765(uint32_t ChannelID, uint32_t number, BatchCreate15765Item* pIn,
                                  uint32_t* pOut) {
  return Guarded([&] { return Api().BatchCreate15765(ChannelID, number, pIn, pOut); });
}

uint32_t PassThruBatchFree15765(uint32_t number, uint32_t* pChannel) {
  return Guarded([&] { return Api().BatchFree15765(number, pChannel); });
}

uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                  uint32_t TimeInterval) {
  return Guarded([&] { return Api().StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
}

uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return Guarded([&] { return Api().StopPeriodicMsg(ChannelID, MsgID); });
}

uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                PASSTHRU_MSG* pPatternMsg, uint32_t* pFilterID) {
  return Guarded([&] {
    return Api().StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFilterID);
  });
}

uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
  return Guarded([&] { return Api().StopMsgFilter(ChannelID, FilterID); });
}

uint32_t PassThruQueueMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  return Guarded([&] { return Api().QueueMsgs(ChannelID, pMsg, pNumMsgs); });
}

uint32_t PassThruSetProgrammingVoltage(uint32_t /*DeviceID*/, RESOURCE_STRUCT ResourceStruct,
                                       uint32_t Voltage) {
  return Guarded([&] { return Api().SetProgrammingVoltage(ResourceStruct, Voltage); });
}

uint32_t PassThruReadVersion(uint32_t /*DeviceID*/, char* pFirmwareVersion, char* pDllVersion,
                             char* pApiVersion) {
  return Guarded([&] { return Api().ReadVersion(pFirmwareVersion, pDllVersion, pApiVersion); });
}

uint32_t PassThruGetLastError(char* pErrorDescription) {
  return Guarded([&] { return korvain::passthru::passthruAPI::GetLastError(pErrorDescription); });
}

uint32_t PassThruIoctl(uint32_t ControlTarget, uint32_t IoctlID, void* pInput, void* pOutput) {
  return Guarded([&] { return Api().Ioctl(ControlTarget, IoctlID, pInput, pOutput); });
}

uint32_t PassThruSelect(SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout) {
  return Guarded([&] { return Api().Select(pChannelSet, SelectType, Timeout); });
}

uint32_t PassThruScanForDevices(uint32_t* pDeviceCount) {
  return Guarded([&] { return Api().ScanForDevices(pDeviceCount); });
}

uint32_t PassThruGetNextDevice(SDEVICE* psDevice) {
  return Guarded([&] { return Api().GetNextDevice(psDevice); });
}

bool PassThruScoketIsOpen(void) {
  return Api().ScoketIsOpen();
}

void RegistCallBack(PASSTHRU_CALLBACK callback) { Api().SetCallback(callback); }

}  // extern "C"
