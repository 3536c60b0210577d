/*
 * Writes trace text to one file at a time under the mutex `m_`. Start opens the first file and
 * turns `on_` on; Write and WriteRaw append through PutLocked, which translates line ends and
 * counts characters, and a finishing Write calls FinishLocked to flush and rotate once the count
 * reaches the limit. When no new file can be opened, the trace goes off and the folder is
 * released, so later writes find no file and return at once.
 */
#include "passthru/trace/TraceWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/SysInfo.h"
#include "platform/UserFolder.h"

namespace korvain::passthru::trace {

namespace {

// Tries per file: a new name every millisecond while the current one exists.
constexpr int kNameTries = 200;
// The files hold message bytes: the user's alone.
constexpr mode_t kFileMode = 0600;

}  // namespace

TraceWriter::TraceWriter(std::string namePrefix) : prefix_(std::move(namePrefix)) {}

TraceWriter::~TraceWriter() { Stop(); }

bool TraceWriter::Start(platform::CheckedFile folder, const std::string& executablePath) {
  std::lock_guard<std::mutex> g(m_);
  // Start on a running writer closes its current file first, so a restart never leaks the open
  // FILE.
  CloseLocked();
  folder_ = std::move(folder);
  if (!folder_.valid()) return false;
  count_ = 0;
  if (!OpenFileLocked()) {
    folder_ = platform::CheckedFile();
    return false;
  }
  const std::string head = "Executable Path: " + executablePath + "\n\n";
  PutLocked(head.data(), head.size());
  std::fflush(file_);
  // On() becomes true only once a file is open and its head is written.
  on_.store(true);
  return true;
}

void TraceWriter::Stop() {
  std::lock_guard<std::mutex> g(m_);
  CloseLocked();
  folder_ = platform::CheckedFile();
}

std::string TraceWriter::FileNameAt(const platform::LocalTime& t) const {
  char name[96];
  std::snprintf(name, sizeof name, "_%4d_%02d_%02d_%02d_%02d_%02d_%03d.log", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return prefix_ + name;
}

bool TraceWriter::OpenFileLocked() {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    // Waiting a millisecond moves Now() to a new millisecond, so FileNameAt yields a new name;
    // after 200 taken names the open fails.
    if (attempt > 0) platform::SleepMs(1);
    const std::string file = FileNameAt(platform::Now());
    const int fd =
        platform::OpenOwnFileAt(folder_.fd(), file, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
    if (fd < 0) {
      // Only a taken name is retried; any other open error ends the attempt at once.
      if (errno == EEXIST) continue;
      return false;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
      ::close(fd);
      return false;
    }
    file_ = f;
    path_ = folder_.path() + "/" + file;
    count_ = 0;
    return true;
  }
  return false;
}

void TraceWriter::CloseLocked() {
  // `on_` is cleared before the file closes, so callers testing On() stop building blocks, and
  // Write still checks `file_` under the lock.
  on_.store(false);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void TraceWriter::PutLocked(const char* p, size_t n) {
  // "\n" becomes CR LF; runs without a newline go out in one piece.
  const char* end = p + n;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = nl ? nl : end;
    if (stop > p) std::fwrite(p, 1, stop - p, file_);
    if (!nl) break;
    std::fwrite("\r\n", 1, 2, file_);
    p = nl + 1;
  }
  // The count is of the text before translation: "ab\ncd" adds 5 although 6 bytes reach the file.
  count_ += n;
}

void TraceWriter::FinishLocked() {
  std::fflush(file_);
  // Blocks are never split, so a file can pass the limit: with limit 100 and count 120 after a
  // block, the file is replaced only then.
  if (count_ < limit_) return;
  std::fclose(file_);
  file_ = nullptr;
  if (!OpenFileLocked()) {  // off for the rest of the load
    on_.store(false);
    folder_ = platform::CheckedFile();
  }
}

void TraceWriter::Write(const std::string& text, bool finish) {
  std::lock_guard<std::mutex> g(m_);
  if (!file_) return;
  PutLocked(text.data(), text.size());
  if (finish) FinishLocked();
}

void TraceWriter::WriteRaw(const std::string& text) {
  std::lock_guard<std::mutex> g(m_);
  if (!file_) return;
  // The cut is applied before translation, so a 2000-character text writes 1023 characters plus
  // one CR per newline.
  PutLocked(text.data(), std::min(text.size(), kMaxRawLine));
  std::fflush(file_);
}

std::string TraceWriter::CurrentPath() const {
  std::lock_guard<std::mutex> g(m_);
  return file_ ? path_ : std::string();
}

size_t TraceWriter::Count() const {
  std::lock_guard<std::mutex> g(m_);
  return count_;
}

void TraceWriter::SetRotateLimit(size_t characters) {
  std::lock_guard<std::mutex> g(m_);
  // Zero becomes 1, so every finishing Write then rotates the file.
  limit_ = characters ? characters : 1;
}

}  // namespace korvain::passthru::trace
