#include "tools/vci-sim/VciServices.h"

#include <cstring>
#include <string>

#include "passthru/J2534.h"
#include "wire/DeviceFrame.h"

namespace korvain::vcisim {

using namespace korvain::frame;

namespace {

uint32_t U32(const uint8_t* f, size_t len, size_t off) {
  return off + 4 <= len ? ReadLE32(f + off) : 0;
}

void Put(std::vector<uint8_t>& d, uint32_t v) { AppendLE32(d, v); }

// A request list: a u32 count at `countAt`, then that many entries of
// `stride` bytes.  Calls `fn(offset)` for every entry that lies in the frame.
template <class F>
void EachEntry(const uint8_t* f, size_t len, size_t countAt, size_t stride, F fn) {
  const uint32_t n = U32(f, len, countAt);
  for (uint64_t i = 0, off = countAt + 4; i < n && off + stride <= len; ++i, off += stride)
    fn(static_cast<size_t>(off));
}

}  // namespace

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
  delayMs = 0;
  const uint8_t* f = req.data();
  const size_t len = req.size();
  const uint32_t cmd = ReadLE32(f + kOffCommand);
  if (cmd == CMD_CLOSE) return false;
  std::lock_guard<std::mutex> g(m_);
  uint32_t result = STATUS_NOERROR;
  std::vector<uint8_t> data;

  auto it = scripted_.find(cmd);
  if (it != scripted_.end() && !it->second.empty()) {
    result = it->second.front().result;
    data = std::move(it->second.front().data);
    delayMs = it->second.front().delayMs;
    it->second.pop_front();
  } else {
    switch (cmd) {
      case CMD_READ_VERSION:
        data.assign(firmware_.begin(), firmware_.end());
        data.push_back(0);
        break;
      case CMD_CONNECT: {
        const uint32_t id = NewId();
        channels_[id] = U32(f, len, 16);
        Put(data, id);
        break;
      }
      case CMD_LOGICAL_CONNECT: {
        const uint32_t phys = U32(f, len, 16);
        if (!channels_.count(phys)) {
          result = ERR_INVALID_CHANNEL_ID;
          break;
        }
        const uint32_t id = NewId();
        channels_[id] = U32(f, len, 20);
        Put(data, id);
        break;
      }
      case CMD_DISCONNECT:
      case CMD_LOGICAL_DISCONNECT:
        if (!channels_.erase(U32(f, len, 16))) result = ERR_INVALID_CHANNEL_ID;
        break;
      case CMD_BATCH_CREATE_15765: {
        // The new identifiers follow the result directly, from offset 24.
        const uint32_t n = U32(f, len, 20);
        if (24 + 36ull * n > len) {
          result = ERR_INVALID_MSG;
          break;
        }
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t id = NewId();
          channels_[id] = ISO15765_LOGICAL;
          Put(data, id);
        }
        break;
      }
      case CMD_BATCH_FREE_15765:
        EachEntry(f, len, 16, 4, [&](size_t off) { channels_.erase(U32(f, len, off)); });
        break;
      case CMD_START_PERIODIC:
      case CMD_START_FILTER:
        Put(data, NewId());
        break;
      case CMD_STOP_PERIODIC:
      case CMD_STOP_FILTER:
      case CMD_SET_PROG_VOLTAGE:
      case CMD_SET_DOIP_PIN_OPTION:
      case CMD_SET_DOIP_ROUTE_OPTION:
      case CMD_DEVICE_23:
        break;
      case CMD_QUEUE_MSGS: {
        const uint32_t channel = U32(f, len, 16);
        const uint32_t n = U32(f, len, 20);
        size_t off = 24;
        uint32_t taken = 0;
        wire::MsgFields m;
        for (; taken < n && off <= len && wire::ReadMsg(f + off, len - off, m); ++taken) {
          const uint8_t* data = f + off + wire::kMsgHeadSize;
          if (echo_) {
            RxRecord r;
            r.channel = channel;
            r.protocol = m.ProtocolID;
            r.timestamp = timestamp_++;
            r.data.assign(data, data + m.DataLength);
            rx.push_back(std::move(r));
          }
          off += wire::kMsgHeadSize + m.DataLength;
        }
        Put(data, taken);
        break;
      }
      case CMD_IOCTL:
        Ioctl(f, len, result, data);
        break;
      case CMD_READ_PIN_VOLTAGE: {
        const uint32_t pin = U32(f, len, 16);
        const auto set = pinVoltage_.find(pin);
        Put(data, set != pinVoltage_.end() ? set->second : 12000 + pin);
        break;
      }
      case CMD_READ_PROG_VOLTAGE:
        Put(data, 5000);
        break;
      case CMD_SET_DOIP_PULL_UP:
        Put(data, U32(f, len, 16) + U32(f, len, 20));
        break;
      case CMD_GET_DEVICE_CONFIG:
        Put(data, U32(f, len, 16));
        EachEntry(f, len, 16, 8, [&](size_t off) {
          const uint32_t p = U32(f, len, off);
          Put(data, p);
          Put(data, p + 100);
        });
        break;
      case CMD_GET_DEVICE_INFO:
        Put(data, U32(f, len, 16));
        EachEntry(f, len, 16, 12, [&](size_t off) {
          const uint32_t p = U32(f, len, off);
          Put(data, p);
          Put(data, p + 1);
          Put(data, 1);
        });
        break;
      default:
        result = ERR_NOT_SUPPORTED;
        break;
    }
  }
  reply.clear();
  Put(reply, result);
  Put(reply, 0);  // bytes 20..23 are not read by the PC side
  reply.insert(reply.end(), data.begin(), data.end());
  return true;
}

void VciServices::Ioctl(const uint8_t* f, size_t len, uint32_t& result,
                        std::vector<uint8_t>& data) {
  const uint32_t id = U32(f, len, 20);
  switch (id) {
    case GET_CONFIG:
      Put(data, U32(f, len, 24));
      EachEntry(f, len, 24, 8, [&](size_t off) {
        const uint32_t p = U32(f, len, off);
        auto c = config_.find(p);
        Put(data, p);
        Put(data, c != config_.end() ? c->second : 500000);
      });
      break;
    case SET_CONFIG:
      EachEntry(f, len, 24, 8,
                [&](size_t off) { config_[U32(f, len, off)] = U32(f, len, off + 4); });
      break;
    case FIVE_BAUD_INIT:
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
    default:
      break;
  }
  (void)result;
}

}  // namespace korvain::vcisim
