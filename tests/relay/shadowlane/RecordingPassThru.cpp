// The recording pass-through library (see RecordingPassThru.h).  Built twice:
// whole, and with RECORDING_WITHOUT_SELECT, which leaves PassThruSelect out.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "passthru/J2534.h"

// Records each pass-through call a program makes as one text line and returns a status that a test
// chose for that entry point name, with no error as the default. Channel and filter ids come from
// one shared counter. Tests drive the library through the RecordingJ2534_ functions: SetResult
// picks statuses, Log copies the recorded lines out, Fire delivers generated CAN messages to the
// registered callback, and Clear resets the log, results and probe flag. Entry points hold
// deviceLock while working, and stateLock guards only the shared log, results, callback and
// counter. With the probe flag on, the fully logged entry points first run Probe.
#define RECORDING_API extern "C" __attribute__((visibility("default")))

namespace {

// Fire and the probe thread hold this lock while the callback runs, so a callback that calls an
// entry point on the same thread locks it again instead of deadlocking.
std::recursive_mutex deviceLock;  // the callback may call back in
std::mutex stateLock;             // the log, results and ids
std::vector<std::string> calls;
std::map<std::string, uint32_t> results;
PASSTHRU_CALLBACK callback = nullptr;
// Clear never resets the counter, so ids keep rising across tests in one process.
uint32_t nextId = 100;
bool probe = false;

void Record(const std::string& line) {
  std::lock_guard<std::mutex> guard(stateLock);
  calls.push_back(line);
}

// An unset name yields STATUS_NOERROR, so a test only needs to set the statuses it wants to
// differ.
uint32_t Result(const char* name) {
  std::lock_guard<std::mutex> guard(stateLock);
  auto it = results.find(name);
  return it == results.end() ? STATUS_NOERROR : it->second;
}

uint32_t NewId() {
  std::lock_guard<std::mutex> guard(stateLock);
  return nextId++;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf truncates output past 511 characters, so very long lines are cut short.
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  return line;
}

// For example, protocol 5, flags 0 and bytes 01 02 03 give "5/0/3:010203". At most the first 64
// bytes are dumped, and a null buffer leaves only the header.
std::string Msg(const PASSTHRU_MSG* m) {
  if (!m) return "null";
  std::string text = Format("%X/%X/%u:", m->ProtocolID, m->TxFlags, m->DataLength);
  for (uint32_t i = 0; i < m->DataLength && i < 64 && m->DataBuffer; ++i)
    text += Format("%02X", m->DataBuffer[i]);
  return text;
}

// Fires a one-message callback on another thread and waits up to a second:
// a caller holding a lock that its callback takes makes it wait in vain.
void Probe(const char* name) {
  bool on;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    on = probe && callback;
  }
  if (!on) return;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // The detached thread shares ownership, so it can still signal safely after the waiter has timed
  // out and returned.
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    msg.DataLength = 4;
    msg.ExtraDataIndex = 4;
    msg.DataBuffer = data;
    {
      // The thread takes deviceLock before calling back, so it also blocks if the calling thread
      // already holds deviceLock.
      std::lock_guard<std::recursive_mutex> device(deviceLock);
      PASSTHRU_CALLBACK cb = callback;
      if (cb) cb(0xFFFFFFF0u, &msg, 1);
    }
    std::lock_guard<std::mutex> guard(shared->m);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->m);
  // After a timeout the thread stays detached and runs the callback later, once whatever held it
  // up is released.
  if (!shared->cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared->done; }))
    Record(std::string("blocked ") + name);
}

}  // namespace

extern "C" {

RECORDING_API uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID) {
  // Probe runs before deviceLock is taken here, so this call's own lock never holds up the probe
  // thread.
  Probe("PassThruOpen");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  Record(Format("PassThruOpen %s", pName ? pName : "(null)"));
  const uint32_t r = Result("PassThruOpen");
  // The device id 1 is written only when the configured status is success.
  if (r == STATUS_NOERROR && pDeviceID) *pDeviceID = 1;
  return r;
}

RECORDING_API uint32_t PassThruClose(uint32_t DeviceID) {
  Probe("PassThruClose");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  Record(Format("PassThruClose %u", DeviceID));
  return Result("PassThruClose");
}

RECORDING_API uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                       uint32_t BaudRate, RESOURCE_STRUCT ResourceStruct,
                                       uint32_t* pChannelID) {
  Probe("PassThruConnect");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  const uint32_t r = Result("PassThruConnect");
  // An id is drawn only on success, so a failed connect uses no id and logs "-> 0".
  const uint32_t id = r == STATUS_NOERROR ? NewId() : 0;
  if (r == STATUS_NOERROR && pChannelID) *pChannelID = id;
  std::string pins;
  // Resource pins 6 and 14 are logged as "pins=6,14". A null list logs an empty pin string.
  for (uint32_t i = 0; i < ResourceStruct.NumOfResources && ResourceStruct.ResourceListPtr; ++i)
    pins += (i ? "," : "") + std::to_string(ResourceStruct.ResourceListPtr[i]);
  Record(
      Format("PassThruConnect dev=%u protocol=0x%X flags=0x%X baud=%u connector=%u pins=%s -> %u",
             DeviceID, ProtocolID, Flags, BaudRate, ResourceStruct.Connector, pins.c_str(), id));
  return r;
}

RECORDING_API uint32_t PassThruDisconnect(uint32_t ChannelID) {
  Probe("PassThruDisconnect");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  Record(Format("PassThruDisconnect %u", ChannelID));
  return Result("PassThruDisconnect");
}

RECORDING_API uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                              PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                              uint32_t* pFilterID) {
  Probe("PassThruStartMsgFilter");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  // The id is drawn and written whatever status is configured for this entry point.
  const uint32_t id = NewId();
  if (pFilterID) *pFilterID = id;
  Record(Format("PassThruStartMsgFilter ch=%u type=%u mask=%s pattern=%s -> %u", ChannelID,
                FilterType, Msg(pMaskMsg).c_str(), Msg(pPatternMsg).c_str(), id));
  return Result("PassThruStartMsgFilter");
}

RECORDING_API uint32_t PassThruIoctl(uint32_t ControlTarget, uint32_t IoctlID, void* pInput,
                                     void* pOutput) {
  Probe("PassThruIoctl");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  std::string pairs;
  // Only SET_CONFIG input is read as a parameter list. One entry with parameter 0x1 and value
  // 500000 adds " 0x1=500000".
  if (IoctlID == SET_CONFIG && pInput) {
    const auto* list = static_cast<const SCONFIG_LIST*>(pInput);
    for (uint32_t i = 0; i < list->NumOfParams && list->ConfigPtr; ++i)
      pairs += Format(" 0x%X=%u", list->ConfigPtr[i].Parameter, list->ConfigPtr[i].Value);
  }
  Record(Format("PassThruIoctl ch=%u id=%u%s out=%s", ControlTarget, IoctlID, pairs.c_str(),
                pOutput ? "set" : "null"));
  return Result("PassThruIoctl");
}

RECORDING_API uint32_t PassThruQueueMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                         uint32_t* pNumMsgs) {
  Probe("PassThruQueueMsgs");
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  // A null count counts as zero and logs "first=none".
  const uint32_t n = pNumMsgs ? *pNumMsgs : 0;
  Record(Format("PassThruQueueMsgs ch=%u n=%u first=%s", ChannelID, n,
                n && pMsg ? Msg(pMsg).c_str() : "none"));
  return Result("PassThruQueueMsgs");
}

RECORDING_API void RegistCallBack(PASSTHRU_CALLBACK cb) {
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  // Record takes stateLock itself, and that mutex is not recursive, so the line is logged before
  // stateLock is locked here.
  Record(cb ? "RegistCallBack set" : "RegistCallBack none");
  std::lock_guard<std::mutex> guard(stateLock);
  callback = cb;
}

// Entry points the programs under test are not expected to call: recorded.
#define RECORDED_ONLY(name, params)                      \
  RECORDING_API uint32_t name params {                   \
    std::lock_guard<std::recursive_mutex> d(deviceLock); \
    Record(#name);                                       \
    return Result(#name);                                \
  }

// These entries skip Probe and log only the function name, with no arguments.
RECORDED_ONLY(PassThruStartPeriodicMsg, (uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t))
RECORDED_ONLY(PassThruStopPeriodicMsg, (uint32_t, uint32_t))
RECORDED_ONLY(PassThruStopMsgFilter, (uint32_t, uint32_t))
RECORDED_ONLY(PassThruSetProgrammingVoltage, (uint32_t, RESOURCE_STRUCT, uint32_t))
RECORDED_ONLY(PassThruReadVersion, (uint32_t, char*, char*, char*))
RECORDED_ONLY(PassThruGetLastError, (char*))
RECORDED_ONLY(PassThruScanForDevices, (uint32_t*))
RECORDED_ONLY(PassThruGetNextDevice, (SDEVICE*))
RECORDED_ONLY(PassThruLogicalConnect, (uint32_t, uint32_t, uint32_t, void*, uint32_t*))
RECORDED_ONLY(PassThruLogicalDisconnect, (uint32_t))
RECORDED_ONLY(PassThruBatchCreate15765, (uint32_t, uint32_t, BatchCreate15765Item*, uint32_t*))
RECORDED_ONLY(PassThruBatchFree15765, (uint32_t, uint32_t*))
#ifndef RECORDING_WITHOUT_SELECT
RECORDED_ONLY(PassThruSelect, (SCHANNELSET*, uint32_t, uint32_t))
#endif

RECORDING_API bool PassThruScoketIsOpen(void) { return true; }

// ------------------------------------------------------------ control

RECORDING_API uint32_t RecordingJ2534_Log(char* out, uint32_t size) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    for (const auto& line : calls) text += line + "\n";
  }
  // The copy is not NUL-terminated. The return value is the byte count, cut to size, and out must
  // have room for that many bytes.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), size));
  std::memcpy(out, text.data(), n);
  return n;
}

RECORDING_API void RecordingJ2534_Clear(void) {
  std::lock_guard<std::mutex> guard(stateLock);
  calls.clear();
  results.clear();
  // The callback and the id counter survive a Clear.
  probe = false;
}

RECORDING_API bool RecordingJ2534_Fire(uint32_t channel, uint32_t count, uint32_t dataLength) {
  // Byte i of message m is (m + i) mod 256, so message 2 with length 3 carries 02 03 04. The
  // timestamp is the message index.
  std::vector<std::vector<uint8_t>> buffers(count, std::vector<uint8_t>(dataLength));
  std::vector<PASSTHRU_MSG> msgs(count);
  for (uint32_t m = 0; m < count; ++m) {
    for (uint32_t i = 0; i < dataLength; ++i) buffers[m][i] = static_cast<uint8_t>(m + i);
    msgs[m].ProtocolID = CAN;
    msgs[m].Timestamp = m;
    msgs[m].DataLength = dataLength;
    msgs[m].ExtraDataIndex = dataLength;
    msgs[m].DataBuffer = buffers[m].data();
  }
  // Holding deviceLock for the whole delivery makes entry points on other threads wait until every
  // batch has gone out.
  std::lock_guard<std::recursive_mutex> device(deviceLock);
  PASSTHRU_CALLBACK cb;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    cb = callback;
  }
  if (!cb) return false;
  // At most 100 messages per call, as the real library delivers them.
  for (uint32_t at = 0; at < count; at += 100)
    cb(channel, msgs.data() + at, std::min<uint32_t>(100, count - at));
  return true;
}

RECORDING_API void RecordingJ2534_SetResult(const char* name, uint32_t status) {
  std::lock_guard<std::mutex> guard(stateLock);
  // A later call for the same name overwrites the earlier one. The name must match the string its
  // entry point passes to Result.
  results[name] = status;
}

RECORDING_API void RecordingJ2534_SetProbe(int on) {
  std::lock_guard<std::mutex> guard(stateLock);
  probe = on != 0;
}

}  // extern "C"
