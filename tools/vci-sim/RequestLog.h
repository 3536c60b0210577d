// Log of the requests the simulator decoded: the latest kMaxEntries are kept
// in memory for tests and, when a file is given, every one is written as a
// line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvain::vcisim {

struct LoggedRequest {
  uint32_t command = 0;
  uint32_t msgId = 0;
  std::vector<uint8_t> frame;  // the whole plain frame, head included
};

class RequestLog {
 public:
  static constexpr size_t kMaxEntries = 100000;

  ~RequestLog();
  bool OpenFile(const std::string& path);
  // Whether requests are kept in memory for Snapshot (on by default); a
  // simulator whose requests nobody reads back keeps none, so answering
  // never grows its memory.
  void KeepInMemory(bool keep) { keep_ = keep; }
  void Add(const std::vector<uint8_t>& plainFrame);
  std::vector<LoggedRequest> Snapshot() const;
  void Clear();
  // Called with every request as it is logged, on the connection's thread
  // (for measurements that need the moment a request arrived).
  void SetObserver(std::function<void(const LoggedRequest&)> observer);

 private:
  mutable std::mutex m_;
  std::deque<LoggedRequest> entries_;
  std::FILE* file_ = nullptr;
  std::function<void(const LoggedRequest&)> observer_;
  bool keep_ = true;
};

const char* CommandName(uint32_t command);

}  // namespace korvain::vcisim
