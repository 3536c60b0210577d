#include "relay/common/QuorvexLogger.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "platform/SysInfo.h"
#include "platform/UserFolder.h"

namespace korvain::relay {

namespace {
constexpr size_t kLineBuffer = 8192;
constexpr const char* kFolder = "C:\\ProgramData\\Quorvex";
// The sessions of the user's programs are the user's alone.
constexpr mode_t kFileMode = 0600;

std::mutex gInstallMutex;
std::shared_ptr<QuorvexLogger> gLog;

std::shared_ptr<QuorvexLogger> Current() {
  std::lock_guard<std::mutex> guard(gInstallMutex);
  return gLog;
}

int64_t Now100ns() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 10000000 + static_cast<int64_t>(tv.tv_usec) * 10;
}
}  // namespace

std::string QuorvexLogger::Folder() { return platform::UserWindowsPath(kFolder); }

QuorvexLogger::~QuorvexLogger() {
  if (file_) std::fclose(file_);
}

std::shared_ptr<QuorvexLogger> QuorvexLogger::Create(const char* prefix) {
  std::shared_ptr<QuorvexLogger> log(new QuorvexLogger());
  log->created100ns_ = Now100ns();
  // The user's own folder, held open: never made here.
  const platform::CheckedFile folder = platform::OpenUserWindowsFolder(kFolder, false);
  if (!folder.valid()) return log;  // no such folder: no log
  // The file is always a new one: when a file of that millisecond exists
  // already, wait for the next millisecond.
  for (int attempt = 0; attempt < 20 && !log->file_; ++attempt) {
    const platform::LocalTime t = platform::Now();
    char name[96];
    std::snprintf(name, sizeof(name), "%s%4d_%02d_%02d_%02d_%02d_%02d_%03d.log", prefix, t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    const int fd =
        platform::OpenOwnFileAt(folder.fd(), name, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
    if (fd < 0) {
      if (errno != EEXIST) break;
      platform::SleepMs(1);
      continue;
    }
    log->file_ = ::fdopen(fd, "w");
    if (!log->file_) ::close(fd);
    log->path_ = folder.path() + "/" + name;
  }
  return log;
}

void QuorvexLogger::OpenNew(const char* prefix) {
  std::shared_ptr<QuorvexLogger> log = Create(prefix);
  Install(log->isOpen() ? log : nullptr);
}

void QuorvexLogger::Install(std::shared_ptr<QuorvexLogger> log) {
  std::shared_ptr<QuorvexLogger> old;
  {
    std::lock_guard<std::mutex> guard(gInstallMutex);
    old = std::move(gLog);
    gLog = std::move(log);
  }
  // `old` goes here, or with the last writer still holding it.
}

std::string QuorvexLogger::CurrentPath() {
  std::shared_ptr<QuorvexLogger> log = Current();
  return log ? log->path_ : std::string();
}

void QuorvexLogger::Write(const char* operation, const char* format, ...) {
  std::shared_ptr<QuorvexLogger> log = Current();
  if (!log) return;
  char message[kLineBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);  // longer messages are cut
  va_end(args);
  log->WriteLine(operation, message);
}

void QuorvexLogger::WriteLine(const char* operation, const char* message) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!file_) return;
  const int64_t now = Now100ns();
  const time_t seconds = static_cast<time_t>(now / 10000000);
  struct tm local;
  ::localtime_r(&seconds, &local);
  std::snprintf(timePrefix_, sizeof(timePrefix_), "[%02d:%02d:%02d.%03d|%04X]", local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>((now / 10000) % 1000),
                platform::CurrentThreadId() & 0xFFFFu);
  char line[kLineBuffer];
  std::snprintf(line, sizeof(line), "%s  %-33s  %s", timePrefix_, operation, message);
  std::fputs(line, file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace korvain::relay
