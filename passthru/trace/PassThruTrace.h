// The call trace of the pass-through library.  Switched on for the life of a
// load by the folder "C:\ProgramData\passThru5log" existing when the library
// is loaded (the folder of the user who runs the host program: in that
// user's state folder, platform/UserFolder.h); every export writes an entry block before it runs
// and an exit block after, and every delivery to the callback writes a "<-ReadMsgs" block.  When
// the trace is off each of these costs one test.
//
// The writers read the caller's arguments as the library does, no further:
// data bytes and lists are dumped only where the library itself would read
// them (pointers present, counts within the library's bounds).  No writer
// throws or changes a call's result.
#pragma once

#include <cstdint>

#include "passthru/J2534.h"
#include "passthru/trace/TraceWriter.h"

namespace korvain::passthru::trace {

constexpr const char* kTraceFolder = "C:\\ProgramData\\passThru5log";
constexpr const char* kTraceFilePrefix = "passThru5log";

// The writer every block goes to: the library's own (one per loaded
// library), or the one installed with UseWriter.
TraceWriter& Writer();
// Sends the blocks of this copy of the trace code to `writer` (nullptr: back
// to the library's own).  For a library that writes the same blocks into
// files of its own name; it links its own copy of this code.
void UseWriter(TraceWriter* writer);
inline bool On() { return Writer().On(); }

// Opens the trace when its folder exists (library load); closes it (unload).
bool Start();
void Stop();

// Opens the trace for the lifetime of the object: declared before the
// library's device object, it outlives every call and delivery.
class LoadScope {
 public:
  LoadScope() { Start(); }
  ~LoadScope() { Stop(); }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;
};

// Entry and exit blocks, one pair per export.
void OpenEntry(const uint32_t* pDeviceID);
void OpenExit(uint32_t result, const uint32_t* pDeviceID);
void CloseEntry(uint32_t DeviceID);
void CloseExit(uint32_t result, uint32_t DeviceID);
void ConnectEntry(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                  const RESOURCE_STRUCT& ResourceStruct);
void ConnectExit(uint32_t result, uint32_t DeviceID, const uint32_t* pChannelID);
void DisconnectEntry(uint32_t ChannelID);
void DisconnectExit(uint32_t result, uint32_t ChannelID);
void LogicalConnectEntry(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                         const void* pChannelDescriptor, const uint32_t* pChannelID);
void LogicalConnectExit(uint32_t result, uint32_t PhysicalChannelID, const uint32_t* pChannelID);
void LogicalDisconnectEntry(uint32_t ChannelID);
void LogicalDisconnectExit(uint32_t result, uint32_t ChannelID);
void BatchCreate15765Entry(uint32_t ChannelID, uint32_t number, const BatchCreate15765Item* pIn,
                           const uint32_t* pOut);
void BatchCreate15765Exit(uint32_t result, uint32_t number, const uint32_t* pOut);
void BatchFree15765Entry(uint32_t number, const uint32_t* pChannel);
void BatchFree15765Exit(uint32_t result);
void StartPeriodicMsgEntry(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, const uint32_t* pMsgID,
                           uint32_t TimeInterval);
void StartPeriodicMsgExit(uint32_t result, uint32_t ChannelID, const uint32_t* pMsgID);
void StopPeriodicMsgEntry(uint32_t ChannelID, uint32_t MsgID);
void StopPeriodicMsgExit(uint32_t result, uint32_t ChannelID);
void StartMsgFilterEntry(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                         const PASSTHRU_MSG* pPatternMsg, const uint32_t* pFilterID);
void StartMsgFilterExit(uint32_t result, uint32_t ChannelID, const uint32_t* pFilterID);
void StopMsgFilterEntry(uint32_t ChannelID, uint32_t FilterID);
void StopMsgFilterExit(uint32_t result, uint32_t ChannelID);
void QueueMsgsEntry(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, const uint32_t* pNumMsgs);
void QueueMsgsExit(uint32_t result, uint32_t ChannelID, const uint32_t* pNumMsgs);
void SetProgrammingVoltageEntry(uint32_t DeviceID, const RESOURCE_STRUCT& ResourceStruct,
                                uint32_t Voltage);
void SetProgrammingVoltageExit(uint32_t result, uint32_t DeviceID);
void ReadVersionEntry(uint32_t DeviceID, const char* pFirmwareVersion, const char* pDllVersion,
                      const char* pApiVersion);
void ReadVersionExit(uint32_t result, uint32_t DeviceID, const char* pFirmwareVersion,
                     const char* pDllVersion, const char* pApiVersion);
void GetLastErrorEntry(const char* pErrorDescription);
void GetLastErrorExit(uint32_t result, const char* pErrorDescription);
void IoctlEntry(uint32_t ControlTarget, uint32_t IoctlID, const void* pInput, const void* pOutput);
void IoctlExit(uint32_t result, uint32_t ControlTarget, uint32_t IoctlID, const void* pInput,
               const void* pOutput);
void SelectEntry(const SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout);
void SelectExit(uint32_t result, const SCHANNELSET* pChannelSet);
void ScanForDevicesEntry(const uint32_t* pDeviceCount);
void ScanForDevicesExit(uint32_t result, const uint32_t* pDeviceCount);
void GetNextDeviceEntry(const SDEVICE* psDevice);
void GetNextDeviceExit(uint32_t result, const SDEVICE* psDevice);
void ScoketIsOpenEntry();
void ScoketIsOpenExit(bool open);

// A batch handed to the callback ("<-ReadMsgs"), written before the call.
void Delivery(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t NumMsgs);
// A frame whose check failed: the raw line "decode failed!\n".
void DecodeFailed();

}  // namespace korvain::passthru::trace
