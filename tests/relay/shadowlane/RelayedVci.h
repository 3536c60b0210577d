// A VCI reached through the relay server, as a controlling side sees it:
// the workshop side logged in as the client of the VCI's serial number,
// answering the device frames that arrive in type-19 frames for
// 169.254.100.1:38881 with the simulator's answers (vci-sim's VciServices).
// It opens the device link on type 17 with a seed of its own, records every
// request it decoded and every frame type it saw, and can send received
// messages, ping frames and raw frames on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/WorkshopStandIn.h"
#include "tools/vci-sim/VciServices.h"
#include "wire/Bytes.h"
#include "wire/DeviceFrame.h"
#include "wire/DeviceMessages.h"
#include "wire/FrameCodec.h"
#include "wire/FrameStream.h"
#include "wire/RelayFrame.h"

namespace korvain::test {

struct RelayedVciOptions {
  bool sendSeed = true;           // answer type 17 with a seed
  bool holdQueueReplies = false;  // keep queue replies back until the next other reply
  uint32_t silentCommand = 0;     // never answer this command (0: answer all)
  std::string user = "shop";      // the workshop side's user name
};

class RelayedVci {
 public:
  using Options = RelayedVciOptions;

  RelayedVci() = default;
  ~RelayedVci() { Stop(); }

  bool Start(const std::string& serverIp, uint16_t port, const std::string& sn, uint32_t key,
             Options options = Options()) {
    options_ = options;
    if (!link_.Connect(serverIp, port, sn, key, options.user)) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    link_.Close();
  }

  vcisim::VciServices& Services() { return services_; }
  WorkshopStandIn& Link() { return link_; }

  // Requests decoded so far (plain frames, head included).
  std::vector<std::vector<uint8_t>> Requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }
  std::vector<std::vector<uint8_t>> Requests(uint32_t command) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : Requests())
      if (wire::ReadLE32(r.data() + frame::kOffCommand) == command) out.push_back(r);
    return out;
  }
  // Relay frames of `type` seen (types 17, 18, 19, 1, ...).
  size_t Seen(uint8_t type) {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_[type];
  }
  std::vector<WorkshopStandIn::Frame> Frames(uint8_t type) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<WorkshopStandIn::Frame> out;
    for (const auto& f : frames_)
      if (f.type == type) out.push_back(f);
    return out;
  }

  // Sends received messages for `channel` in one CMD_RX_MSGS frame.
  void Inject(uint32_t channel, uint32_t count, uint32_t dataLength, uint32_t protocol = 5) {
    std::vector<uint8_t> body;
    for (uint32_t m = 0; m < count; ++m) {
      wire::RxRecord r;
      r.channel = channel;
      r.protocol = protocol;
      r.timestamp = m;
      r.data.resize(dataLength);
      for (uint32_t i = 0; i < dataLength; ++i) r.data[i] = static_cast<uint8_t>(m + i);
      wire::AppendRxRecord(body, r);
    }
    SendDevice(frame::BuildFrame(frame::CMD_RX_MSGS, 0, body));
  }

  // A plain device frame, sealed with the device link's codec.
  void SendDevice(std::vector<uint8_t> plain) {
    std::lock_guard<std::mutex> guard(mutex_);
    codec_.Encode(plain.data(), plain.size());
    SendData(plain);
  }

 private:
  void SendData(const std::vector<uint8_t>& bytes) {
    link_.SendAddress(relay::RELAY_MSG_TCP_DATA, relay::kVciAddress, relay::kVciPort,
                      std::string(bytes.begin(), bytes.end()));
  }

  void Run() {
    while (!stop_) {
      WorkshopStandIn::Frame f;
      if (!link_.Take([](const WorkshopStandIn::Frame&) { return true; }, &f, 50)) continue;
      std::lock_guard<std::mutex> guard(mutex_);
      ++seen_[f.type];
      frames_.push_back(f);
      if (f.type == relay::RELAY_MSG_TCP_OPEN && options_.sendSeed) {
        const uint32_t seed = 0x5EED0000u + (++opens_);
        codec_ = frame::FrameCodec(seed);
        stream_ = frame::FrameStream(frame::kMaxFrameLength);
        std::vector<uint8_t> bytes(4);
        wire::WriteLE32(bytes.data(), seed);
        SendData(bytes);
      } else if (f.type == relay::RELAY_MSG_TCP_DATA) {
        stream_.Append(reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size());
        std::vector<uint8_t> request;
        while (stream_.Next(codec_, request) == frame::FrameStream::Result::Frame) Answer(request);
      }
    }
  }

  void Answer(const std::vector<uint8_t>& request) {
    requests_.push_back(request);
    const frame::MsgHead head = frame::MsgHead::Read(request.data());
    if (head.Command == options_.silentCommand) return;
    std::vector<uint8_t> body;
    std::vector<wire::RxRecord> rx;
    uint32_t delayMs = 0;
    if (!services_.Answer(request, body, rx, delayMs)) return;
    std::vector<uint8_t> reply = frame::BuildFrame(head.Command, head.MsgId, body);
    codec_.Encode(reply.data(), reply.size());
    if (head.Command == frame::CMD_QUEUE_MSGS && options_.holdQueueReplies) {
      held_.push_back(reply);
      return;
    }
    for (const auto& h : held_) SendData(h);  // in front of the next other reply
    held_.clear();
    SendData(reply);
  }

  Options options_;
  WorkshopStandIn link_;
  vcisim::VciServices services_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  frame::FrameCodec codec_;
  frame::FrameStream stream_{frame::kMaxFrameLength};
  uint32_t opens_ = 0;
  std::vector<std::vector<uint8_t>> requests_;
  std::map<uint8_t, size_t> seen_;
  std::vector<WorkshopStandIn::Frame> frames_;
  std::deque<std::vector<uint8_t>> held_;
};

}  // namespace korvain::test
