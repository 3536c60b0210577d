// Log of the requests the simulator decoded: kept in memory for tests and,
// when a file is given, written one line per request.
#pragma once

#include <cstdint>
#include <cstdio>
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
  ~RequestLog();
  bool OpenFile(const std::string& path);
  void Add(const std::vector<uint8_t>& plainFrame);
  std::vector<LoggedRequest> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex m_;
  std::vector<LoggedRequest> entries_;
  std::FILE* file_ = nullptr;
};

const char* CommandName(uint32_t command);

}  // namespace korvain::vcisim
