#include "service/ServiceLog.h"

#include <cstdarg>

#include "platform/RootPath.h"
#include "platform/SysInfo.h"

namespace korvain::service {

ServiceLog& ServiceLog::Instance() {
  static ServiceLog log;
  return log;
}

ServiceLog::~ServiceLog() {
  if (file_) std::fclose(file_);
}

std::string ServiceLog::DefaultPath() { return platform::MapWindowsPath(kWindowsPath); }

void ServiceLog::Open(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  if (file_) std::fclose(file_);
  path_ = path;
  file_ = std::fopen(path.c_str(), "we");
  count_ = 0;
}

bool ServiceLog::IsOpen() {
  std::lock_guard<std::mutex> g(lock_);
  return file_ != nullptr;
}

uint32_t ServiceLog::Count() {
  std::lock_guard<std::mutex> g(lock_);
  return count_;
}

void ServiceLog::Write(const char* format, ...) {
  std::lock_guard<std::mutex> g(lock_);
  if (!file_) return;
  char message[kMaxMessage + 1];
  va_list ap;
  va_start(ap, format);
  const int wanted = std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (wanted < 0) message[0] = '\0';
  // vsnprintf reports the length it wanted; the text kept is what fits.
  const platform::LocalTime t = platform::Now();
  const int written = std::fprintf(file_, "[%02d:%02d:%02d:%03d] %s\n", t.hour, t.minute, t.second,
                                   t.millisecond, message);
  std::fflush(file_);
  if (written > 0) count_ += static_cast<uint32_t>(written);
  if (count_ > kEmptyAbove) {
    std::fclose(file_);
    file_ = std::fopen(path_.c_str(), "we");
    count_ = 0;
  }
}

}  // namespace korvain::service
