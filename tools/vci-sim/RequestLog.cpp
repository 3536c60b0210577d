/*
 * Records decoded requests. Add reads each frame's head, appends the request to a bounded
 * in-memory deque when keeping is on, writes a line when a file is open, and then calls the
 * observer. One mutex guards the entries, the file and the observer; the observer is copied under
 * it and called after it is released, so an observer may call Snapshot or Clear without
 * deadlocking.
 */
#include "tools/vci-sim/RequestLog.h"

#include "wire/DeviceFrame.h"

namespace korvain::vcisim {

using namespace korvain::frame;

// Gives a command code's constant name for log lines; any other value gives "unknown".
const char* CommandName(uint32_t c) {
  switch (c) {
    case CMD_SET_PROG_VOLTAGE:
      return "CMD_SET_PROG_VOLTAGE";
    case CMD_READ_VERSION:
      return "CMD_READ_VERSION";
    case CMD_READ_PIN_VOLTAGE:
      return "CMD_READ_PIN_VOLTAGE";
    case CMD_GET_DEVICE_CONFIG:
      return "CMD_GET_DEVICE_CONFIG";
    case CMD_SET_DOIP_PULL_UP:
      return "CMD_SET_DOIP_PULL_UP";
    case CMD_SET_DOIP_PIN_OPTION:
      return "CMD_SET_DOIP_PIN_OPTION";
    case CMD_SET_DOIP_ROUTE_OPTION:
      return "CMD_SET_DOIP_ROUTE_OPTION";
    case CMD_READ_PROG_VOLTAGE:
      return "CMD_READ_PROG_VOLTAGE";
    case CMD_GET_DEVICE_INFO:
      return "CMD_GET_DEVICE_INFO";
    case CMD_DEVICE_23:
      return "CMD_DEVICE_23";
    case CMD_CLOSE:
      return "CMD_CLOSE";
    case CMD_CONNECT:
      return "CMD_CONNECT";
    case CMD_DISCONNECT:
      return "CMD_DISCONNECT";
    case CMD_RX_MSGS:
      return "CMD_RX_MSGS";
    case CMD_START_PERIODIC:
      return "CMD_START_PERIODIC";
    case CMD_STOP_PERIODIC:
      return "CMD_STOP_PERIODIC";
    case CMD_START_FILTER:
      return "CMD_START_FILTER";
    case CMD_STOP_FILTER:
      return "CMD_STOP_FILTER";
    case CMD_IOCTL:
      return "CMD_IOCTL";
    case CMD_QUEUE_MSGS:
      return "CMD_QUEUE_MSGS";
    case CMD_LOGICAL_CONNECT:
      return "CMD_LOGICAL_CONNECT";
    case CMD_LOGICAL_DISCONNECT:
      return "CMD_LOGICAL_DISCONNECT";
    case CMD_BATCH_CREATE_15765:
      return "CMD_BATCH_CREATE_15765";
    case CMD_BATCH_FREE_15765:
      return "CMD_BATCH_FREE_15765";
    default:
      return "unknown";
  }
}

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

// The earlier file is closed first, so when the new path cannot be opened file_ stays null and no
// further lines are written.
bool RequestLog::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> g(m_);
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void RequestLog::Add(const std::vector<uint8_t>& f) {
  // A frame shorter than the head is neither kept, written nor passed to the observer.
  if (f.size() < kHeadSize) return;
  const auto head = MsgHead::Read(f.data());
  std::function<void(const LoggedRequest&)> observer;
  {
    std::lock_guard<std::mutex> g(m_);
    if (keep_) {
      // The oldest entry is dropped once the deque is full, so it never holds more than
      // kMaxEntries (100000).
      if (entries_.size() >= kMaxEntries) entries_.pop_front();
      entries_.push_back(LoggedRequest{head.Command, head.MsgId, f});
    }
    if (file_) {
      std::fprintf(file_, "request msgId=%u command=0x%08X %s length=%u\n", head.MsgId,
                   head.Command, CommandName(head.Command), head.TotalLength);
      // Each line is flushed at once, so the file is complete up to the latest request even if the
      // process ends without the destructor.
      std::fflush(file_);
    }
    observer = observer_;
  }
  if (observer) observer(LoggedRequest{head.Command, head.MsgId, f});
}

void RequestLog::SetObserver(std::function<void(const LoggedRequest&)> observer) {
  std::lock_guard<std::mutex> g(m_);
  observer_ = std::move(observer);
}

std::vector<LoggedRequest> RequestLog::Snapshot() const {
  std::lock_guard<std::mutex> g(m_);
  // The entries are copied under the lock, so the caller's vector is unaffected by later Add or
  // Clear calls.
  return {entries_.begin(), entries_.end()};
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> g(m_);
  entries_.clear();
}

}  // namespace korvain::vcisim
