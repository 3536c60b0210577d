// What the simulated VCI answers: one reply per request, in the layouts the
// J2534 library expects (result at 16, data from 24), with a small state of
// channels, filters, periodic messages and configuration values.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "wire/DeviceMessages.h"

namespace korvain::vcisim {

// A received message to send to the PC (one record of a CMD_RX_MSGS frame).
using wire::RxRecord;

class VciServices {
 public:
  // A scripted answer for the next request with `command`: result and the
  // data placed from offset 24.
  void ScriptReply(uint32_t command, uint32_t result, std::vector<uint8_t> data,
                   uint32_t delayMs = 0);
  void SetEcho(bool on) { echo_ = on; }
  void SetFirmwareVersion(const std::string& v);
  // The voltage CMD_READ_PIN_VOLTAGE reports for `pin` (default 12000 + pin,
  // a switched-on vehicle).
  void SetPinVoltage(uint32_t pin, uint32_t millivolts);

  // Plain request frame -> reply body (from offset 16).  Returns false when no
  // reply is due (CMD_CLOSE).  Messages the VCI "receives" in answer (echo of
  // queued messages) are appended to `rx`.
  // `delayMs` is how long the VCI takes before it answers.
  bool Answer(const std::vector<uint8_t>& request, std::vector<uint8_t>& replyBody,
              std::vector<RxRecord>& rx, uint32_t& delayMs);

  // Channels the PC opened (physical, logical and batch) with their protocol.
  std::map<uint32_t, uint32_t> Channels() const;

 private:
  uint32_t NewId() { return nextId_++; }
  // A CMD_IOCTL request's reply data; false when its parameters are not
  // what its IoctlID lays out.
  bool Ioctl(const uint8_t* f, size_t len, std::vector<uint8_t>& data);

  mutable std::mutex m_;
  struct Scripted {
    uint32_t result;
    std::vector<uint8_t> data;
    uint32_t delayMs;
  };
  std::map<uint32_t, std::deque<Scripted>> scripted_;
  std::map<uint32_t, uint32_t> channels_;    // id -> protocol
  std::map<uint32_t, uint32_t> config_;      // parameter -> value
  std::map<uint32_t, uint32_t> pinVoltage_;  // pin -> millivolts
  uint32_t nextId_ = 5;
  uint32_t timestamp_ = 1000;
  bool echo_ = false;
  std::string firmware_ = "VCI-SIM 1.0.0";
};

}  // namespace korvain::vcisim
