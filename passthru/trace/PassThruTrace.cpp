/*
 * Writes a trace of each pass-thru call: an entry block with the caller's arguments and pointers,
 * and an exit block with what the call produced and its status, each built in a TraceBlock and
 * handed whole to the writer. Every block goes through Block, which does nothing while tracing is
 * off and swallows any exception, so tracing cannot change a call's result. Caller memory is read
 * only within the library's own argument bounds, and message data only when DataReadable allows
 * it. Entry blocks mostly pass finish false and exit blocks true. Delivery traces messages handed
 * to the callback as a "<-ReadMsgs" block.
 */
#include "passthru/trace/PassThruTrace.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <string>

#include "passthru/WireMsg.h"
#include "passthru/trace/TraceBlock.h"
#include "passthru/trace/TraceNames.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "wire/ArgumentBounds.h"

// Pointers as the trace writes them after "0x": all hexadecimal digits of the
// address, upper case.
#define TRACE_PTR "%016" PRIXPTR

namespace korvain::passthru::trace {

namespace {

// Id given to blocks of calls that carry no device or channel handle.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
// Width of a caller's text field; Field reads no further than this, so an unterminated buffer is
// cut at 80 characters.
constexpr size_t kTextField = 80;

// The library's own bounds on what it reads from a caller.
using wire::kMaxArgumentBytes;
using wire::kMaxBatchChannels;
using wire::kMaxListItems;
using wire::kMaxResources;

// Address as an integer, for the TRACE_PTR format.
uintptr_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Builds a block and writes it in one piece; trace failures are swallowed.
template <class F>
void Block(const char* label, uint32_t id, bool finish, F&& fill) noexcept {
  // With tracing off, `fill` never runs, so no caller memory is touched.
  if (!On()) return;
  // Any exception from building the text or writing it stops here; the function is noexcept.
  try {
    TraceBlock b(label, id);
    fill(b);
    // The block's whole text goes out in one write; `finish` is passed through to the writer.
    Writer().Write(b.Text(), finish);
  } catch (...) {
  }
}

void Return(TraceBlock& b, uint32_t result) {
  // Status in hex and by name, e.g. result 0 gives "return(0x00000000)=" followed by
  // StatusName(0).
  b.Line("return(0x%08X)=%s\n", result, StatusName(result));
}

// Text of an 80-character field of the caller, NUL-terminated or not.
std::string Field(const char* p) {
  // Null gives an empty string.
  return p ? std::string(p, strnlen(p, kTextField)) : std::string();
}

// Whether the data bytes of a message can be read: as the library checks a
// caller's message; `sizeKnown` when DataLength is known to fit the buffer
// (it was written by the library) even without a DataBufferSize.
bool DataReadable(const PASSTHRU_MSG& m, bool sizeKnown) {
  // A null buffer or a length past kMaxArgumentBytes is never read, whatever the size fields say.
  if (!m.DataBuffer || m.DataLength > kMaxArgumentBytes) return false;
  // A nonzero DataBufferSize decides: size 8 with length 12 is not read.
  if (m.DataBufferSize) return m.DataLength <= m.DataBufferSize;
  return sizeKnown;
}

// The two header lines are written for any non-null message; the data line only when there are
// readable bytes.
void DumpMsg(TraceBlock& b, const PASSTHRU_MSG* m, bool sizeKnown = true) {
  if (!m) return;
  b.Line("ProtocolID(0x%X)=%s, MsgHandle=0x%X, RxStatus=0x%X, TxFlags=0x%X\n", m->ProtocolID,
         ProtocolName(m->ProtocolID), m->MsgHandle, m->RxStatus, m->TxFlags);
  b.Line("Timestamp=0x%X, ExtraDataIndex=0x%X, DataBufferSize=%u, DataLength=%u\n", m->Timestamp,
         m->ExtraDataIndex, m->DataBufferSize, m->DataLength);
  if (m->DataLength == 0 || !DataReadable(*m, sizeKnown)) return;
  b.Head();
  for (uint32_t i = 0; i + 1 < m->DataLength; ++i) b.Add("0x%02X ", m->DataBuffer[i]);
  b.Add("0x%02X\n", m->DataBuffer[m->DataLength - 1]);
}

// "0x%08X," items, the last closed by "]\n"; an empty list is "]\n".
void IdList(TraceBlock& b, const uint32_t* ids, uint32_t n) {
  // A null list counts as empty, so "]\n" still closes the "[" the caller's line opened.
  if (!ids) n = 0;
  // E.g. ids {1, 2} give "0x00000001,0x00000002]\n".
  for (uint32_t i = 0; i + 1 < n; ++i) b.Add("0x%08X,", ids[i]);
  if (n)
    b.Add("0x%08X]\n", ids[n - 1]);
  else
    b.Add("]\n");
}

void ResourceList(TraceBlock& b, const RESOURCE_STRUCT& r) {
  // A count above kMaxResources or a null list writes only "]\n", so the line is still closed.
  uint32_t n = r.NumOfResources;
  if (!r.ResourceListPtr || n > kMaxResources) n = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) b.Add("%u,", r.ResourceListPtr[i]);
  if (n)
    b.Add("%u]\n", r.ResourceListPtr[n - 1]);
  else
    b.Add("]\n");
}

uint32_t FirstPin(const RESOURCE_STRUCT& r) {
  // Only the first resource entry; 0 when the list is empty or null.
  return (r.NumOfResources && r.ResourceListPtr) ? r.ResourceListPtr[0] : 0;
}

// "pInput[%u]=" / "pOutput[%u]=" and the bytes, the last ending the line.
void ByteArray(TraceBlock& b, const char* name, const void* p) {
  // Input or output is taken as an SBYTE_ARRAY; nothing is written for null.
  const auto* a = static_cast<const SBYTE_ARRAY*>(p);
  if (!a) return;
  // The count is shown even when the bytes themselves are not written.
  b.Line("%s[%u]=", name, a->NumOfBytes);
  const uint32_t n = a->NumOfBytes;
  // Empty, null or over-bound arrays end the line with no bytes.
  if (n == 0 || !a->BytePtr || n > kMaxArgumentBytes) {
    b.Add("\n");
    return;
  }
  for (uint32_t i = 0; i + 1 < n; ++i) b.Add("0x%02X,", a->BytePtr[i]);
  b.Add("0x%02X\n", a->BytePtr[n - 1]);
}

void ConfigPairs(TraceBlock& b, const void* p) {
  const auto* l = static_cast<const SCONFIG_LIST*>(p);
  // A list past kMaxListItems is skipped whole rather than cut.
  if (!l || !l->ConfigPtr || l->NumOfParams > kMaxListItems) return;
  for (uint32_t i = 0; i < l->NumOfParams; ++i) {
    const SCONFIG& c = l->ConfigPtr[i];
    // One line per pair: index, parameter name and id, value in decimal and hex.
    b.Line("[%02u]:%s(0x%08X)=%u(0x%08X)\n", i, ConfigName(c.Parameter), c.Parameter, c.Value,
           c.Value);
  }
}

void U32At(TraceBlock& b, const char* name, const void* p) {
  // Reads one uint32_t at `p`; null writes nothing.
  if (p) b.Line("%s=0x%08X\n", name, *static_cast<const uint32_t*>(p));
}

void ChannelSet(TraceBlock& b, const SCHANNELSET& s) {
  // The line opened here is closed by IdList.
  b.Line("ChannelCount=%u,ChannelThreshold=%u,ChannelList=[", s.ChannelCount, s.ChannelThreshold);
  IdList(b, s.ChannelList, s.ChannelCount);
}

// First chooses by the channel ioctl's parameter layout; layouts that carry a readable input
// return, the rest fall through to the second switch, which covers SET_CONFIG, READ_PIN_VOLTAGE
// and three device ioctls that take a uint32_t.
void IoctlInput(TraceBlock& b, uint32_t id, const void* in) {
  // A channel ioctl's input as its parameters are laid out.
  switch (ChannelIoctlParams(id)) {
    case IoctlParams::ByteArray:
      ByteArray(b, "pInput", in);
      return;
    case IoctlParams::FastInit:
      DumpMsg(b, static_cast<const PASSTHRU_MSG*>(in));
      return;
    case IoctlParams::Repeat:
      if (const auto* s = static_cast<const REPEAT_MSG_SETUP*>(in)) {
        b.Line("TimeInterval=%u,Condition=%u\n", s->TimeInterval, s->Condition);
        // Every entry of RepeatMsgData is dumped.
        for (const auto& m : s->RepeatMsgData) DumpMsg(b, &m);
      }
      return;
    case IoctlParams::Value:
      U32At(b, "pInput", in);
      return;
    case IoctlParams::None:
    case IoctlParams::ConfigList:  // GET_CONFIG's pairs are written on return
    case IoctlParams::NotChannelIoctl:
      break;
  }
  switch (id) {
    case SET_CONFIG:
      ConfigPairs(b, in);
      break;
    case READ_PIN_VOLTAGE:
      // READ_PIN_VOLTAGE's input is a RESOURCE_STRUCT; only its first pin is shown.
      if (in) b.Line("pin=%u\n", FirstPin(*static_cast<const RESOURCE_STRUCT*>(in)));
      break;
    case SET_DOIP_ETH_PIN_ASSIGNMENT_OPTION:
    case SET_DOIP_RJ45_ROUTE_LAN9514_OPTION:
    case VQ_DEVICE_IOCTL_23:
      U32At(b, "pInput", in);
      break;
    default:
      break;
  }
}

void IoctlOutput(TraceBlock& b, uint32_t result, uint32_t id, const void* in, const void* out) {
  if (id == FAST_INIT) {  // whatever the result
    // The message's data count as fitting the buffer only after success; after a failure the bytes
    // are shown only if the caller's DataBufferSize admits them.
    DumpMsg(b, static_cast<const PASSTHRU_MSG*>(out), result == STATUS_NOERROR);
    return;
  }
  // Every other output is shown only after success.
  if (result != STATUS_NOERROR) return;
  switch (id) {
    case GET_CONFIG:
      // GET_CONFIG's values are read back from pInput, the list the call fills.
      ConfigPairs(b, in);
      break;
    case READ_PIN_VOLTAGE:
    case READ_PROG_VOLTAGE:
      // The output word is written as millivolts.
      if (out) b.Line("voltage=%umV\n", *static_cast<const uint32_t*>(out));
      break;
    case FIVE_BAUD_INIT:
      ByteArray(b, "pOutput", out);
      break;
    case START_REPEAT_MESSAGE:
    case QUERY_REPEAT_MESSAGE:
    case GET_DATALENGTH_IN_FIRST_PTMSG:
    case SET_DOIP_PULL_UP_ACTIVE:
      U32At(b, "pOutput", out);
      break;
    default:
      break;
  }
}

// Writes 5 address bytes when the flags hold PASSTHRU_ADDR_5_BYTES, else 4, as two hex digits
// joined by commas, e.g. "0A,0B,0C,0D", then `after`.
void Address(TraceBlock& b, const uint8_t* a, uint32_t txFlags, const char* after) {
  const int n = (txFlags & PASSTHRU_ADDR_5_BYTES) ? 5 : 4;
  for (int i = 0; i + 1 < n; ++i) b.Add("%02X,", a[i]);
  b.Add("%02X%s", a[n - 1], after);
}

}  // namespace

namespace {
// Writer installed by UseWriter; null means the static one.
std::atomic<TraceWriter*> installedWriter{nullptr};
}  // namespace

TraceWriter& Writer() {
  // Built on first use, with the trace file prefix.
  static TraceWriter writer(kTraceFilePrefix);
  // Acquire pairs with the release in UseWriter, so a writer installed on another thread is seen
  // fully built.
  TraceWriter* installed = installedWriter.load(std::memory_order_acquire);
  return installed ? *installed : writer;
}

// Passing null goes back to the static writer.
void UseWriter(TraceWriter* writer) { installedWriter.store(writer, std::memory_order_release); }

// Starts the current writer on the trace folder under the user's folder, with the executable's
// path; any exception gives false.
bool Start() {
  try {
    return Writer().Start(platform::OpenUserWindowsFolder(kTraceFolder, false),
                          platform::ExecutablePath());
  } catch (...) {
    return false;
  }
}

void Stop() { Writer().Stop(); }

// ------------------------------------------------------------------ device

void OpenEntry(const uint32_t* pDeviceID) {
  // Only the pointer is known on entry; the id is written on exit.
  Block("->Open", kNoId, false,
        [&](TraceBlock& b) { b.Line("pDeviceID=0x" TRACE_PTR "\n", P(pDeviceID)); });
}

void OpenExit(uint32_t result, const uint32_t* pDeviceID) {
  Block("<-Open", kNoId, true, [&](TraceBlock& b) {
    // DeviceID is read only after success and for a non-null pointer.
    if (result == STATUS_NOERROR && pDeviceID) b.Line("DeviceID=0x%08X\n", *pDeviceID);
    Return(b, result);
  });
}

void CloseEntry(uint32_t DeviceID) {
  // No arguments beyond the id, so the body is a bare newline.
  Block("->Close", DeviceID, false, [&](TraceBlock& b) { b.Line("\n"); });
}

void CloseExit(uint32_t result, uint32_t DeviceID) {
  Block("<-Close", DeviceID, true, [&](TraceBlock& b) { Return(b, result); });
}

void ScanForDevicesEntry(const uint32_t* pDeviceCount) {
  // Finished at once: flushed, and rotated when due.
  Block("->ScanForDevices", kNoId, true,
        [&](TraceBlock& b) { b.Line("pDeviceCount=0x" TRACE_PTR "\n", P(pDeviceCount)); });
}

// The count is written whenever the pointer is non-null, whatever the result.
void ScanForDevicesExit(uint32_t result, const uint32_t* pDeviceCount) {
  Block("<-ScanForDevices", kNoId, true, [&](TraceBlock& b) {
    if (pDeviceCount) b.Line("DeviceCount=%u\n", *pDeviceCount);
    Return(b, result);
  });
}

void GetNextDeviceEntry(const SDEVICE* psDevice) {
  Block("->GetNextDevice", kNoId, false,
        [&](TraceBlock& b) { b.Line("psDevice=0x" TRACE_PTR "\n", P(psDevice)); });
}

void GetNextDeviceExit(uint32_t result, const SDEVICE* d) {
  Block("<-GetNextDevice", kNoId, true, [&](TraceBlock& b) {
    // The device fields are written only after success; the name is bounded by Field.
    if (result == STATUS_NOERROR && d) {
      b.Line("DeviceName=%s\n", Field(d->DeviceName).c_str());
      const std::pair<const char*, uint32_t> values[] = {
          {"DeviceAvailable", d->DeviceAvailable},
          {"DeviceDLLFWStatus", d->DeviceDLLFWStatus},
          {"DeviceConnectMedia", d->DeviceConnectMedia},
          {"DeviceConnectSpeed", d->DeviceConnectSpeed},
          {"DeviceSignalQuality", d->DeviceSignalQuality},
          {"DeviceSignalStrength", d->DeviceSignalStrength},
      };
      // Each value in decimal and hex.
      for (const auto& v : values) b.Line("%s=%u(0x%08X)\n", v.first, v.second, v.second);
    }
    Return(b, result);
  });
}

void ScoketIsOpenEntry() {
  Block("->ScoketIsOpen", kNoId, false, [&](TraceBlock& b) { b.Line("\n"); });
}

void ScoketIsOpenExit(bool open) {
  Block("<-ScoketIsOpen", kNoId, true,
        [&](TraceBlock& b) { b.Line("return=%s\n", open ? "true" : "false"); });
}

// ---------------------------------------------------------------- channels

void ConnectEntry(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                  const RESOURCE_STRUCT& r) {
  Block("->Connect", DeviceID, false, [&](TraceBlock& b) {
    // The connector goes in parentheses; ResourceList fills the pins and closes the "[".
    b.Line("ProtocolID(0x%X)=%s,Flags=0x%X,BaudRate=%u,ResourceStruct(%u)=[", ProtocolID,
           ProtocolName(ProtocolID), Flags, BaudRate, r.Connector);
    ResourceList(b, r);
  });
}

void ConnectExit(uint32_t result, uint32_t DeviceID, const uint32_t* pChannelID) {
  Block("<-Connect", DeviceID, true, [&](TraceBlock& b) {
    // The id is written whenever the pointer is non-null, whatever the result.
    if (pChannelID) b.Line("ChannelID=0x%08X\n", *pChannelID);
    Return(b, result);
  });
}

void DisconnectEntry(uint32_t ChannelID) {
  Block("->Disconnect", ChannelID, false, [&](TraceBlock& b) { b.Line("\n"); });
}

void DisconnectExit(uint32_t result, uint32_t ChannelID) {
  Block("<-Disconnect", ChannelID, true, [&](TraceBlock& b) { Return(b, result); });
}

void LogicalConnectEntry(uint32_t PhysicalChannelID, uint32_t ProtocolID, uint32_t Flags,
                         const void* pChannelDescriptor, const uint32_t* pChannelID) {
  Block("->LogicalConnect", PhysicalChannelID, false, [&](TraceBlock& b) {
    b.Line("ProtocolID(0x%08X)=%s,Flags=0x%08X,pChannelDescriptor=0x" TRACE_PTR
           ",pChannelID=0x" TRACE_PTR "\n",
           ProtocolID, ProtocolName(ProtocolID), Flags, P(pChannelDescriptor), P(pChannelID));
    // The descriptor is decoded only for ISO15765_LOGICAL; each address's width follows its own
    // side's tx flags.
    if (ProtocolID == ISO15765_LOGICAL && pChannelDescriptor) {
      const auto* d = static_cast<const ISO15765_CHANNEL_DESCRIPTOR*>(pChannelDescriptor);
      b.Line("LocalAddress=[");
      Address(b, d->LocalAddress, d->LocalTxFlags, "],RemoteAddress=[");
      Address(b, d->RemoteAddress, d->RemoteTxFlags, "],");
      b.Add("LocalTxFlags=0x%08X,RemoteTxFlags=0x%08X\n", d->LocalTxFlags, d->RemoteTxFlags);
    }
  });
}

void LogicalConnectExit(uint32_t result, uint32_t PhysicalChannelID, const uint32_t* pChannelID) {
  Block("<-LogicalConnect", PhysicalChannelID, true, [&](TraceBlock& b) {
    if (pChannelID) b.Line("ChannelID=0x%08X\n", *pChannelID);
    Return(b, result);
  });
}

void LogicalDisconnectEntry(uint32_t ChannelID) {
  Block("->LogicalDisconnect", ChannelID, false, [&](TraceBlock& b) { b.Line("\n"); });
}

void LogicalDisconnectExit(uint32_t result, uint32_t ChannelID) {
  Block("<-LogicalDisconnect", ChannelID, true, [&](TraceBlock& b) { Return(b, result); });
}

void BatchCreate15765Entry(uint32_t ChannelID, uint32_t number, const BatchCreate15765Item* pIn,
                           const uint32_t* pOut) {
  Block("->BatchCreate15765", ChannelID, false, [&](TraceBlock& b) {
    b.Line("number=%u,pIn=0x" TRACE_PTR ",pOut=0x" TRACE_PTR "\n", number, P(pIn), P(pOut));
    // The pointer line is always written; items only for a non-null list within kMaxBatchChannels.
    if (!pIn || number > kMaxBatchChannels) return;
    for (uint32_t i = 0; i < number; ++i) {
      const auto& it = pIn[i];
      b.Line(
          "[%u]:flag=0x%08X,txFlag=0x%08X,RxFlag=0x%08X,txCANID=0x%08X,RxCANID=0x%08X,"
          "bs=0x%08X,stmin=0x%08X,canfdSize=%u,pad=0x%04X,txCanExt=0x%02X,rxCanExt=0x%02X,\n",
          i, it.flag, it.txFlag, it.RxFlag, it.txCANID, it.RxCANID, it.bs, it.stmin, it.canfdSize,
          it.pad, it.txCanExt, it.rxCanExt);
    }
  });
}

void BatchCreate15765Exit(uint32_t result, uint32_t number, const uint32_t* pOut) {
  Block("<-BatchCreate15765", kNoId, true, [&](TraceBlock& b) {
    // The output ids are listed only after success and within the bound; IdList turns a null pOut
    // into "]\n".
    if (result == STATUS_NOERROR && number <= kMaxBatchChannels) {
      b.Line("pOut(%u)=[", number);
      IdList(b, pOut, number);
    }
    Return(b, result);
  });
}

void BatchFree15765Entry(uint32_t number, const uint32_t* pChannel) {
  Block("->BatchFree15765", kNoId, false, [&](TraceBlock& b) {
    b.Line("pChannel(%u)=[", number);
    // An over-bound count is still shown in the header, with an empty list.
    IdList(b, pChannel, number <= kMaxBatchChannels ? number : 0);
  });
}

void BatchFree15765Exit(uint32_t result) {
  Block("<-BatchFree15765", kNoId, true, [&](TraceBlock& b) { Return(b, result); });
}

// ---------------------------------------------------------------- messages

void StartPeriodicMsgEntry(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, const uint32_t* pMsgID,
                           uint32_t TimeInterval) {
  Block("->StartPeriodicMsg", ChannelID, false, [&](TraceBlock& b) {
    b.Line("pMsg=0x" TRACE_PTR ",pMsgID=0x" TRACE_PTR ",TimeInterval=%u\n", P(pMsg), P(pMsgID),
           TimeInterval);
    DumpMsg(b, pMsg);
  });
}

void StartPeriodicMsgExit(uint32_t result, uint32_t ChannelID, const uint32_t* pMsgID) {
  Block("<-StartPeriodicMsg", ChannelID, true, [&](TraceBlock& b) {
    if (pMsgID) b.Line("MsgID=0x%08X\n", *pMsgID);
    Return(b, result);
  });
}

void StopPeriodicMsgEntry(uint32_t ChannelID, uint32_t MsgID) {
  Block("->StopPeriodicMsg", ChannelID, false,
        [&](TraceBlock& b) { b.Line("MsgID=0x%08X\n", MsgID); });
}

void StopPeriodicMsgExit(uint32_t result, uint32_t ChannelID) {
  Block("<-StopPeriodicMsg", ChannelID, true, [&](TraceBlock& b) { Return(b, result); });
}

void StartMsgFilterEntry(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                         const PASSTHRU_MSG* pPatternMsg, const uint32_t* pFilterID) {
  Block("->StartMsgFilter", ChannelID, false, [&](TraceBlock& b) {
    b.Line("FilterType(%u)=%s,pMaskMsg=0x" TRACE_PTR ",pPatternMsg==0x" TRACE_PTR
           ",pMsgID==0x" TRACE_PTR "\n",
           FilterType, FilterName(FilterType), P(pMaskMsg), P(pPatternMsg), P(pFilterID));
    b.Line("MaskMsg:\n");
    DumpMsg(b, pMaskMsg);
    b.Line("PatternMsg:\n");
    DumpMsg(b, pPatternMsg);
  });
}

void StartMsgFilterExit(uint32_t result, uint32_t ChannelID, const uint32_t* pFilterID) {
  Block("<-StartMsgFilter", ChannelID, true, [&](TraceBlock& b) {
    if (pFilterID) b.Line("MsgID=0x%08X\n", *pFilterID);
    Return(b, result);
  });
}

void StopMsgFilterEntry(uint32_t ChannelID, uint32_t FilterID) {
  Block("->StopMsgFilter", ChannelID, false,
        [&](TraceBlock& b) { b.Line("MsgID=0x%08X\n", FilterID); });
}

void StopMsgFilterExit(uint32_t result, uint32_t ChannelID) {
  Block("<-StopMsgFilter", ChannelID, true, [&](TraceBlock& b) { Return(b, result); });
}

void QueueMsgsEntry(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, const uint32_t* pNumMsgs) {
  Block("->QueueMsgs", ChannelID, false, [&](TraceBlock& b) {
    // A null count pointer means no messages are dumped.
    const uint32_t n = pNumMsgs ? *pNumMsgs : 0;
    b.Line("pMsg=0x" TRACE_PTR ",pNumMsgs=0x" TRACE_PTR ",*pNumMsgs=%u\n", P(pMsg), P(pNumMsgs), n);
    if (!pMsg) return;
    for (uint32_t i = 0; i < n; ++i) {
      // Indices 0 and 1 are skipped unless they are the last: n = 1 writes NO:0, n = 2 writes
      // NO:1, n = 4 writes NO:2 and NO:3.
      if (i < 2 && i + 1 != n) continue;
      b.Line("NO:%u\n", i);
      DumpMsg(b, &pMsg[i]);
    }
  });
}

void QueueMsgsExit(uint32_t result, uint32_t ChannelID, const uint32_t* pNumMsgs) {
  Block("<-QueueMsgs", ChannelID, true, [&](TraceBlock& b) {
    // The count is shown after success or ERR_TIMEOUT, when it holds how many were queued.
    if ((result == STATUS_NOERROR || result == ERR_TIMEOUT) && pNumMsgs)
      b.Line("NumMsgs=%u\n", *pNumMsgs);
    Return(b, result);
  });
}

// ------------------------------------------------------------------- other

void SetProgrammingVoltageEntry(uint32_t DeviceID, const RESOURCE_STRUCT& r, uint32_t Voltage) {
  Block("->SetProgrammingVoltage", DeviceID, false, [&](TraceBlock& b) {
    // Only the first pin of the resource list is shown.
    b.Line("ResourceStruct=%u,Voltage=%u(0x%08X)\n", FirstPin(r), Voltage, Voltage);
  });
}

void SetProgrammingVoltageExit(uint32_t result, uint32_t DeviceID) {
  Block("<-SetProgrammingVoltage", DeviceID, true, [&](TraceBlock& b) { Return(b, result); });
}

void ReadVersionEntry(uint32_t DeviceID, const char* pFirmwareVersion, const char* pDllVersion,
                      const char* pApiVersion) {
  Block("->ReadVersion", DeviceID, false, [&](TraceBlock& b) {
    b.Line("pFirmwareVersion=0x" TRACE_PTR ",pDllVersion=0x" TRACE_PTR ",pApiVersion=0x" TRACE_PTR
           "\n",
           P(pFirmwareVersion), P(pDllVersion), P(pApiVersion));
  });
}

void ReadVersionExit(uint32_t result, uint32_t DeviceID, const char* pFirmwareVersion,
                     const char* pDllVersion, const char* pApiVersion) {
  Block("<-ReadVersion", DeviceID, true, [&](TraceBlock& b) {
    // Version strings only after success, each bounded by Field.
    if (result == STATUS_NOERROR) {
      b.Line("FirmwareVersion=%s\n", Field(pFirmwareVersion).c_str());
      b.Line("DllVersion=%s\n", Field(pDllVersion).c_str());
      b.Line("ApiVersion=%s\n", Field(pApiVersion).c_str());
    }
    Return(b, result);
  });
}

void GetLastErrorEntry(const char* pErrorDescription) {
  Block("->GetLastError", kNoId, false, [&](TraceBlock& b) {
    b.Line("pErrorDescription=0x" TRACE_PTR "\n", P(pErrorDescription));
  });
}

void GetLastErrorExit(uint32_t result, const char* pErrorDescription) {
  Block("<-GetLastError", kNoId, true, [&](TraceBlock& b) {
    // The caller's buffer holds a description only when the call filled it.
    b.Line("ErrorDescription=%s\n",
           result == STATUS_NOERROR ? Field(pErrorDescription).c_str() : "");
    Return(b, result);
  });
}

void IoctlEntry(uint32_t ControlTarget, uint32_t IoctlID, const void* pInput, const void* pOutput) {
  // The control target takes the block's id.
  Block("->Ioctl", ControlTarget, false, [&](TraceBlock& b) {
    b.Line("IoctlID(0x%08X)=%s,pInput=0x" TRACE_PTR ",pOutput=0x" TRACE_PTR "\n", IoctlID,
           IoctlName(IoctlID), P(pInput), P(pOutput));
    IoctlInput(b, IoctlID, pInput);
  });
}

void IoctlExit(uint32_t result, uint32_t ControlTarget, uint32_t IoctlID, const void* pInput,
               const void* pOutput) {
  Block("<-Ioctl", ControlTarget, true, [&](TraceBlock& b) {
    // Outputs come before the return line.
    IoctlOutput(b, result, IoctlID, pInput, pOutput);
    Return(b, result);
  });
}

void SelectEntry(const SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout) {
  Block("->Select", kNoId, false, [&](TraceBlock& b) {
    b.Line("ChannelSetPtr=0x" TRACE_PTR ",SelectType=%u,Timeout=%u\n", P(pChannelSet), SelectType,
           Timeout);
    // The set's count, threshold and channel list as given.
    if (pChannelSet) ChannelSet(b, *pChannelSet);
  });
}

void SelectExit(uint32_t result, const SCHANNELSET* pChannelSet) {
  Block("<-Select", kNoId, true, [&](TraceBlock& b) {
    // After success or a time-out the set is written again, showing what Select left in it.
    if ((result == STATUS_NOERROR || result == ERR_TIMEOUT) && pChannelSet)
      ChannelSet(b, *pChannelSet);
    Return(b, result);
  });
}

// --------------------------------------------------------------- delivery

void Delivery(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t NumMsgs) {
  // Delivered messages are written as a "<-ReadMsgs" block whose status is always STATUS_NOERROR.
  Block("<-ReadMsgs", ChannelID, true, [&](TraceBlock& b) {
    b.Line("NumMsgs=%u\n", NumMsgs);
    // Only the first and last messages are dumped: 5 messages give NO:0 and NO:4; one gives only
    // NO:0.
    if (pMsg && NumMsgs) {
      b.Line("NO:%u\n", 0u);
      DumpMsg(b, &pMsg[0]);
      if (NumMsgs > 1) {
        b.Line("NO:%u\n", NumMsgs - 1);
        DumpMsg(b, &pMsg[NumMsgs - 1]);
      }
    }
    Return(b, STATUS_NOERROR);
  });
}

// A raw line, not a block, under the same On check and with exceptions swallowed.
void DecodeFailed() {
  if (!On()) return;
  try {
    Writer().WriteRaw("decode failed!\n");
  } catch (...) {
  }
}

}  // namespace korvain::passthru::trace
