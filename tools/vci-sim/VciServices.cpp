/*
 * Produces the simulated VCI's reply to each request frame. Answer first uses a reply scripted for
 * the command, if one is queued; otherwise it checks the body against the command's request layout
 * and computes a result and data, keeping channel IDs, ioctl configuration, pin voltages and a
 * timestamp counter in members guarded by one mutex. The reply is the result, four zero bytes,
 * then the data; echoed queued messages go out through `rx` and a scripted delay through
 * `delayMs`.
 */
#include "tools/vci-sim/VciServices.h"

#include <cstring>
#include <string>

#include "passthru/J2534.h"
#include "passthru/WireMsg.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceRequests.h"

namespace korvain::vcisim {

using namespace korvain::frame;

namespace {

// Appends v as four little-endian bytes.
void Put(std::vector<uint8_t>& d, uint32_t v) { AppendLE32(d, v); }

// Reads the body of a request frame (the fields from offset 16).
template <class R>
bool Read(const uint8_t* f, size_t len, R& request) {
  // A frame shorter than the head fails without decoding; otherwise the whole body after the head
  // must decode as R.
  return len >= kHeadSize && wire::DecodeRequest(f + kHeadSize, len - kHeadSize, request);
}

// Whether a request frame's body is laid out as an R, for a request whose
// fields this VCI does not use.
template <class R>
bool Fits(const uint8_t* f, size_t len) {
  // The decoded request is discarded; only whether the body fits the layout matters.
  R request;
  return Read(f, len, request);
}

// Whether the parameters of a channel ioctl are laid out as its IoctlID says.
bool IoctlParamsFit(uint32_t IoctlID, const std::vector<uint8_t>& params) {
  auto fits = [&](auto layout) {
    return wire::DecodeRequest(params.data(), params.size(), layout);
  };
  switch (passthru::ChannelIoctlParams(IoctlID)) {
    case passthru::IoctlParams::None:
      return fits(wire::NoParams{});
    case passthru::IoctlParams::ConfigList:
      return fits(wire::ConfigListRequest{});
    case passthru::IoctlParams::ByteArray:
      return fits(wire::ByteArrayRequest{});
    case passthru::IoctlParams::FastInit:
      return fits(wire::FastInitRequest{});
    case passthru::IoctlParams::Repeat:
      return fits(wire::RepeatRequest{});
    case passthru::IoctlParams::Value:
      return fits(wire::ValueRequest{});
    case passthru::IoctlParams::NotChannelIoctl:
      break;
  }
  return true;  // an ioctl this VCI does not know is answered with 0
}

}  // namespace

// Scripted replies queue per command and are used first in, first out, one per matching request.
void VciServices::ScriptReply(uint32_t command, uint32_t result, std::vector<uint8_t> data,
                              uint32_t delayMs) {
  std::lock_guard<std::mutex> g(m_);
  scripted_[command].push_back(Scripted{result, std::move(data), delayMs});
}

void VciServices::SetFirmwareVersion(const std::string& v) {
  std::lock_guard<std::mutex> g(m_);
  firmware_ = v;
}

void VciServices::SetPinVoltage(uint32_t pin, uint32_t millivolts) {
  std::lock_guard<std::mutex> g(m_);
  pinVoltage_[pin] = millivolts;
}

std::map<uint32_t, uint32_t> VciServices::Channels() const {
  std::lock_guard<std::mutex> g(m_);
  return channels_;
}

bool VciServices::Answer(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply,
                         std::vector<RxRecord>& rx, uint32_t& delayMs) {
  // Reset first, so only a scripted reply sets a delay.
  delayMs = 0;
  const uint8_t* f = req.data();
  const size_t len = req.size();
  const uint32_t cmd = ReadLE32(f + kOffCommand);
  // CMD_CLOSE returns false before any lock or script lookup, leaving `reply` and `rx` untouched,
  // so a reply scripted for it is never used.
  if (cmd == CMD_CLOSE) return false;
  std::lock_guard<std::mutex> g(m_);
  uint32_t result = STATUS_NOERROR;
  std::vector<uint8_t> data;

  auto it = scripted_.find(cmd);
  // A scripted reply skips every layout check, so even a malformed body gets the scripted result
  // and data; an emptied queue falls back to the computed reply.
  if (it != scripted_.end() && !it->second.empty()) {
    result = it->second.front().result;
    data = std::move(it->second.front().data);
    delayMs = it->second.front().delayMs;
    it->second.pop_front();
  } else {
    // A request whose body is not exactly its layout is refused.
    bool valid = true;
    switch (cmd) {
      case CMD_READ_VERSION:
        // The firmware text is sent with a terminating zero byte, e.g. "V2.0.1" gives 7 data
        // bytes.
        data.assign(firmware_.begin(), firmware_.end());
        data.push_back(0);
        break;
      case CMD_CONNECT: {
        wire::ConnectRequest r;
        if (!(valid = Read(f, len, r))) break;
        const uint32_t id = NewId();
        channels_[id] = r.ProtocolID;
        Put(data, id);
        break;
      }
      case CMD_LOGICAL_CONNECT: {
        wire::LogicalConnectRequest r;
        if (!(valid = Read(f, len, r))) break;
        // Any ID in the channel table is accepted as the physical channel, logical ones included.
        if (!channels_.count(r.PhysicalChannelID)) {
          result = ERR_INVALID_CHANNEL_ID;
          break;
        }
        const uint32_t id = NewId();
        channels_[id] = r.ProtocolID;
        Put(data, id);
        break;
      }
      case CMD_DISCONNECT:
      case CMD_LOGICAL_DISCONNECT: {
        wire::ChannelRequest r;
        if (!(valid = Read(f, len, r))) break;
        // erase returns 0 for an unknown ID; one table holds both kinds of channel, so either
        // command closes either kind.
        if (!channels_.erase(r.ChannelID)) result = ERR_INVALID_CHANNEL_ID;
        break;
      }
      case CMD_BATCH_CREATE_15765: {
        // The new identifiers follow the result directly, from offset 24.
        wire::BatchCreateRequest r;
        if (!(valid = Read(f, len, r))) break;
        // One ID is returned per item, each recorded as ISO15765_LOGICAL.
        for (size_t i = 0; i < r.Items.size(); ++i) {
          const uint32_t id = NewId();
          channels_[id] = ISO15765_LOGICAL;
          Put(data, id);
        }
        break;
      }
      case CMD_BATCH_FREE_15765: {
        wire::BatchFreeRequest r;
        if (!(valid = Read(f, len, r))) break;
        // IDs that are not open are ignored and the result stays no error.
        for (uint32_t id : r.ChannelIDs) channels_.erase(id);
        break;
      }
      case CMD_START_PERIODIC:
        if ((valid = Fits<wire::PeriodicRequest>(f, len))) Put(data, NewId());
        break;
      case CMD_START_FILTER:
        if ((valid = Fits<wire::FilterRequest>(f, len))) Put(data, NewId());
        break;
      case CMD_STOP_PERIODIC:
      case CMD_STOP_FILTER:
        valid = Fits<wire::StopRequest>(f, len);
        break;
      case CMD_SET_PROG_VOLTAGE:
        valid = Fits<wire::ProgVoltageRequest>(f, len);
        break;
      case CMD_SET_DOIP_PIN_OPTION:
        valid = Fits<wire::ValuePairRequest>(f, len);
        break;
      case CMD_SET_DOIP_ROUTE_OPTION:
      case CMD_DEVICE_23:
        valid = Fits<wire::ValueRequest>(f, len);
        break;
      case CMD_QUEUE_MSGS: {
        wire::QueueMsgsRequest r;
        if (!(valid = Read(f, len, r))) break;
        for (const wire::MsgView& m : r.Msgs) {
          // With echo off no records are made, yet the count below still reports every decoded
          // message.
          if (!echo_) break;  // queued messages are echoed when asked for
          RxRecord echo;
          echo.channel = r.ChannelID;
          echo.protocol = m.head.ProtocolID;
          // This counter is shared with the FAST_INIT answer, so timestamps rise across both.
          echo.timestamp = timestamp_++;
          echo.data.assign(m.data, m.data + m.head.DataLength);
          rx.push_back(std::move(echo));
        }
        Put(data, static_cast<uint32_t>(r.Msgs.size()));
        break;
      }
      case CMD_IOCTL:
        valid = Ioctl(f, len, data);
        break;
      case CMD_READ_PIN_VOLTAGE: {
        wire::ValueRequest r;
        if (!(valid = Read(f, len, r))) break;
        const auto set = pinVoltage_.find(r.Value);
        // A pin with no set voltage reads 12000 plus its number, e.g. pin 16 gives 12016.
        Put(data, set != pinVoltage_.end() ? set->second : 12000 + r.Value);
        break;
      }
      case CMD_READ_PROG_VOLTAGE:
        if ((valid = Fits<wire::ValueRequest>(f, len))) Put(data, 5000);
        break;
      case CMD_SET_DOIP_PULL_UP: {
        wire::ValuePairRequest r;
        // The reply is the sum of the two values, wrapping as an unsigned 32-bit number.
        if ((valid = Read(f, len, r))) Put(data, r.First + r.Second);
        break;
      }
      case CMD_GET_DEVICE_CONFIG: {
        wire::ConfigListRequest r;
        if (!(valid = Read(f, len, r))) break;
        Put(data, static_cast<uint32_t>(r.Pairs.size()));
        for (const wire::ConfigPair& p : r.Pairs) {
          Put(data, p.Parameter);
          // Each parameter comes back with itself plus 100, e.g. parameter 3 gives the words 3 and
          // 103.
          Put(data, p.Parameter + 100);
        }
        break;
      }
      case CMD_GET_DEVICE_INFO: {
        wire::ParamListRequest r;
        if (!(valid = Read(f, len, r))) break;
        Put(data, static_cast<uint32_t>(r.Params.size()));
        for (const wire::ParamEntry& p : r.Params) {
          Put(data, p.Parameter);
          Put(data, p.Parameter + 1);
          // Each entry is answered with three words: the parameter, the parameter plus 1, and 1.
          Put(data, 1);
        }
        break;
      }
      default:
        // An unknown command keeps `valid` true, so this result is not replaced below.
        result = ERR_NOT_SUPPORTED;
        break;
    }
    // A body that does not fit replaces any result with ERR_INVALID_MSG and drops data built so
    // far.
    if (!valid) {
      result = ERR_INVALID_MSG;
      data.clear();
    }
  }
  reply.clear();
  Put(reply, result);
  Put(reply, 0);  // bytes 20..23 are not read by the PC side
  reply.insert(reply.end(), data.begin(), data.end());
  return true;
}

// The parameters are checked against the IoctlID's layout before the switch, so the DecodeRequest
// calls below, whose results are not checked, read a layout already known to fit.
bool VciServices::Ioctl(const uint8_t* f, size_t len, std::vector<uint8_t>& data) {
  // The IoctlID says how the parameters behind it are laid out.
  wire::IoctlRequest<wire::RestBytes> head;
  if (!Read(f, len, head) || !IoctlParamsFit(head.IoctlID, head.Params.Bytes)) return false;
  const std::vector<uint8_t>& params = head.Params.Bytes;
  wire::ConfigListRequest list;
  switch (head.IoctlID) {
    case GET_CONFIG:
      wire::DecodeRequest(params.data(), params.size(), list);
      Put(data, static_cast<uint32_t>(list.Pairs.size()));
      for (const wire::ConfigPair& p : list.Pairs) {
        auto c = config_.find(p.Parameter);
        Put(data, p.Parameter);
        // A parameter never set reads 500000.
        Put(data, c != config_.end() ? c->second : 500000);
      }
      break;
    case SET_CONFIG:
      wire::DecodeRequest(params.data(), params.size(), list);
      // config_ is one table for every channel, so a value set through one channel reads back
      // through any other.
      for (const wire::ConfigPair& p : list.Pairs) config_[p.Parameter] = p.Value;
      break;
    case FIVE_BAUD_INIT:
      // The data is a word of 2 followed by two 0x08 bytes.
      Put(data, 2);
      data.push_back(0x08);
      data.push_back(0x08);
      break;
    case FAST_INIT: {
      // The answer message of the ECU.
      const uint8_t answer[] = {0xC1, 0xEF, 0x8F};
      wire::MsgFields m;
      m.ProtocolID = ISO14230;
      m.Timestamp = timestamp_++;
      m.DataLength = sizeof answer;
      m.ExtraDataIndex = sizeof answer;
      wire::AppendMsg(data, m, answer);
      break;
    }
    case START_REPEAT_MESSAGE:
      Put(data, NewId());
      break;
    case QUERY_REPEAT_MESSAGE:
      Put(data, 1);
      break;
    case GET_DATALENGTH_IN_FIRST_PTMSG:
      Put(data, 0);
      break;
    // Any other ioctl is answered with no error and no data.
    default:
      break;
  }
  return true;
}

}  // namespace korvain::vcisim
