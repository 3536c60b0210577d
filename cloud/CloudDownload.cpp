// Cloudtalker: the local VCI table and the file download on a worker thread.
//
// A download writes into a temporary file beside the target and renames it
// to the target only when a 200 answer's whole body has arrived, so an
// error page or a cut transfer never leaves a file that looks complete.
// The file name is always the caller's; nothing the server sends names it.
// The body is stored as it came (no content coding is asked for or undone),
// up to the size cap; the download ends at its deadline, or at once when the
// object is destroyed.  A temporary file that a killed process left behind is
// removed when the same target is downloaded again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cloud/CloudSettings.h"
#include "cloud/Cloudtalker.h"
#include "cloud/CloudtalkerImpl.h"
#include "cloud/TextCodec.h"
#include "cloud/UrlParts.h"
#include "platform/HttpExchange.h"
#include "platform/Leftovers.h"

namespace {

using korvain::platform::HttpExchange;

constexpr const char* kAgent = "DownloadFile";
constexpr int kMaxRedirects = 5;
constexpr size_t kWriteBuffer = 64 * 1024;

// The download address split into "host[:port]" and the path without its
// leading '/'.  Only https addresses parse; anything else gives two empty
// texts (the worker then ends with DOWNLOAD_ERR_CONNECT).
void SplitDownloadUrl(const std::string& url, std::string& host, std::string& path) {
  const korvain::cloud::UrlParts parts = korvain::cloud::UrlParts::Parse(url);
  if (!parts.valid || !parts.https()) {
    host.clear();
    path.clear();
    return;
  }
  host = parts.HostAndPort();
  path = parts.path.substr(1);
}

constexpr const char* kPartInfix = ".part-";

// A file written through a buffer, under a temporary name beside its target
// ("TARGET.part-PID-N") until Commit renames it; removed by the destructor
// when not committed.
class PartFile {
 public:
  explicit PartFile(const std::string& target) : target_(target), buffer_() {}
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Open() {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
      char suffix[64];
      std::snprintf(suffix, sizeof(suffix), "%s%d-%u", kPartInfix, static_cast<int>(::getpid()),
                    counter.fetch_add(1));
      const std::string name = target_ + suffix;
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd_ >= 0) {
        temp_ = name;
        buffer_.reserve(kWriteBuffer);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  bool Write(const char* data, size_t length) {
    if (buffer_.size() + length > kWriteBuffer && !Flush()) return false;
    if (length >= kWriteBuffer) return WriteAll(data, length);
    buffer_.insert(buffer_.end(), data, data + length);
    written_ += length;
    return true;
  }
  bool Commit() {
    if (!Flush()) return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }
  uint64_t written() const { return written_; }

 private:
  bool Flush() {
    if (buffer_.empty()) return true;
    const bool ok = WriteAll(buffer_.data(), buffer_.size(), false);
    buffer_.clear();
    return ok;
  }
  bool WriteAll(const char* data, size_t length, bool count = true) {
    if (count) written_ += length;
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
  std::vector<char> buffer_;
  uint64_t written_ = 0;
};

// The process id in a temporary file name "NAME.part-PID-N" of `name`; 0
// when `entry` is no such name.
int PartOwner(const std::string& entry, const std::string& name) {
  const std::string prefix = name + kPartInfix;
  if (entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* p = entry.c_str() + prefix.size();
  long pid = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9' && pid < 1000000000; ++p) pid = pid * 10 + (*p - '0');
  if (p == digits || *p != '-' || !p[1]) return 0;
  for (++p; *p; ++p)
    if (*p < '0' || *p > '9') return 0;
  return static_cast<int>(pid);
}

// Removes the temporary files of `target` that processes which no longer
// exist left behind (a download killed while it ran).  Running downloads of
// this and of other processes keep theirs.
void RemoveLeftoverParts(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  korvain::platform::RemoveLeftovers(
      fd, korvain::platform::LeftoverKind::kFile, [&name](const std::string& entry) {
        return korvain::platform::LeftoverOwner{PartOwner(entry, name), 0};
      });
  ::close(fd);
}

bool PathIsSafe(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The status of a download whose exchange ended early: the step it ended in.
uint32_t FailedStep(const HttpExchange::Result& result) {
  switch (result.end) {
    case HttpExchange::End::kSetup:  // the CA file, the proxy setting
      return DOWNLOAD_ERR_OPEN;
    case HttpExchange::End::kLookup:
    case HttpExchange::End::kConnect:
    case HttpExchange::End::kProxy:
      return DOWNLOAD_ERR_CONNECT;
    case HttpExchange::End::kTls:
    case HttpExchange::End::kSend:
      return DOWNLOAD_ERR_SEND;
    case HttpExchange::End::kDeadline:
    case HttpExchange::End::kIdle:
    case HttpExchange::End::kCancelled:
      // Time ran out, or the object went, in one of the steps.
      if (!result.connected) return DOWNLOAD_ERR_CONNECT;
      if (!result.secured) return DOWNLOAD_ERR_SEND;
      return DOWNLOAD_ERR_RECEIVE;
    default:
      return DOWNLOAD_ERR_RECEIVE;
  }
}

// The whole download; its final status (1 to 7).  Ends early when `cancel`
// is set; `cap` (0: none) bounds the body below the setting's own bound.
uint32_t RunDownload(const std::string& hostText, const std::string& pathText,
                     const std::string& filePath, const std::atomic<bool>* cancel, uint64_t cap) {
  using korvain::cloud::CloudSettings;
  const auto deadline =
      HttpExchange::Clock::now() + std::chrono::milliseconds(CloudSettings::DownloadDeadlineMs());
  uint64_t maxBytes = CloudSettings::DownloadMaxBytes();
  if (cap > 0 && cap < maxBytes) maxBytes = cap;

  korvain::cloud::UrlParts where = korvain::cloud::UrlParts::Parse("https://" + hostText + "/");
  if (!where.valid || where.path != "/") return DOWNLOAD_ERR_CONNECT;
  where.path = "/" + pathText;
  RemoveLeftoverParts(filePath);

  for (int hop = 0;; ++hop) {
    if (!PathIsSafe(where.path)) return DOWNLOAD_ERR_REQUEST;
    PartFile file(filePath);
    std::string location;
    bool fileFailed = false;
    HttpExchange::Request request;
    request.url = where.Text();
    request.userAgent = kAgent;
    request.caFile = CloudSettings::CaFile();
    // The system's default proxy, as the host asks for it.
    request.systemProxy = true;
    request.deadline = deadline;
    request.idle = std::chrono::milliseconds(CloudSettings::DownloadTimeoutMs());
    request.maxBody = maxBytes;
    request.cancel = [cancel] { return cancel && cancel->load(); };
    request.onHead = [&](const HttpExchange::Head& head) {
      if (head.status >= 300 && head.status < 400) {
        location = head.Value("Location");
        return false;
      }
      if (head.status != 200) return false;
      if (!file.Open()) {
        fileFailed = true;
        return false;
      }
      return true;
    };
    request.onBody = [&](const char* data, size_t length) {
      if (file.Write(data, length)) return true;
      fileFailed = true;
      return false;
    };
    const HttpExchange::Result result = HttpExchange::Run(request);

    if (fileFailed) return DOWNLOAD_ERR_FILE;
    const int status = result.head.status;
    if (status >= 300 && status < 400) {
      // Follow to another https address (never to plain HTTP) a few times,
      // within the one deadline.
      if (hop >= kMaxRedirects || location.empty()) return DOWNLOAD_ERR_RECEIVE;
      if (location[0] == '/') {
        where.path = location;
      } else {
        const korvain::cloud::UrlParts next = korvain::cloud::UrlParts::Parse(location);
        if (!next.valid || !next.https()) return DOWNLOAD_ERR_RECEIVE;
        where = next;
      }
      continue;
    }
    if (status != 0 && status != 200) return DOWNLOAD_ERR_RECEIVE;
    if (!result.ok()) return FailedStep(result);
    // Only a 200 answer is the file (a whole answer always has a status).
    if (status != 200) return DOWNLOAD_ERR_RECEIVE;
    if (result.head.contentLength >= 0 &&
        file.written() != static_cast<uint64_t>(result.head.contentLength))
      return DOWNLOAD_ERR_RECEIVE;
    if (!file.Commit()) return DOWNLOAD_ERR_FILE;
    return DOWNLOAD_DONE;
  }
}

// The worker: the download's end into `*word`.
void DownloadWorker(const std::wstring& path, const std::wstring& host, const std::string& filePath,
                    uint32_t* word, const std::atomic<bool>* cancel, uint64_t cap) {
  korvain::cloud::StoreStatus(word, DOWNLOAD_RUNNING);
  uint32_t result = DOWNLOAD_ERR_RECEIVE;
  try {
    result = RunDownload(korvain::cloud::WideToUtf8(host), korvain::cloud::WideToUtf8(path),
                         filePath, cancel, cap);
  } catch (...) {
    result = DOWNLOAD_ERR_RECEIVE;
  }
  if (result == DOWNLOAD_DONE) {
    korvain::cloud::ExchangeStatus(word, DOWNLOAD_RUNNING, DOWNLOAD_DONE);
  } else {
    korvain::cloud::StoreStatus(word, result);
  }
}

}  // namespace

void Cloudtalker::AddVci(std::string sn, std::string text1, std::string text2) {
  try {
    if (!impl_) return;
    CloudtalkerImpl::VciEntry entry;
    entry.status = 1;
    entry.text1 = std::move(text1);
    entry.text2 = std::move(text2);
    std::lock_guard<std::mutex> guard(impl_->tableMutex);
    impl_->vciTable.emplace(std::move(sn), std::move(entry));
  } catch (...) {
  }
}

void Cloudtalker::DelVci(const char* sn) {
  try {
    if (!impl_) return;
    std::lock_guard<std::mutex> guard(impl_->tableMutex);
    if (!sn) {
      impl_->vciTable.clear();
      return;
    }
    impl_->vciTable.erase(sn);
  } catch (...) {
  }
}

bool Cloudtalker::SetVCIStatus_SN(std::string sn, int status) {
  try {
    if (!impl_) return false;
    std::lock_guard<std::mutex> guard(impl_->tableMutex);
    const auto found = impl_->vciTable.find(sn);
    if (found == impl_->vciTable.end()) return false;
    found->second.status = status;
    return true;
  } catch (...) {
    return false;
  }
}

bool Cloudtalker::DownloadFile(const char* sn, const char* swCode, const char* filePath) {
  return DownloadFile(sn, swCode, filePath, 0);
}

bool Cloudtalker::DownloadFile(const char* sn, const char* swCode, const char* filePath,
                               uint64_t maxBytes) {
  try {
    if (!impl_ || !sn || !swCode || !filePath) return false;
    {
      std::lock_guard<std::mutex> guard(impl_->tableMutex);
      if (impl_->vciTable.find(sn) == impl_->vciTable.end()) return false;
    }
    std::string address;
    if (keyGetValue(sn, swCode, "url", address) != 0) return false;
    return DownloadFile(address, filePath, maxBytes);
  } catch (...) {
    return false;
  }
}

bool Cloudtalker::DownloadFile(std::string url, std::string filePath) {
  return DownloadFile(std::move(url), std::move(filePath), 0);
}

bool Cloudtalker::DownloadFile(std::string url, std::string filePath, uint64_t maxBytes) {
  try {
    if (!impl_ || url.empty() || filePath.empty()) return false;
    std::string host, path;
    SplitDownloadUrl(url, host, path);
    const std::wstring wideHost = korvain::cloud::CharToWide(host.c_str(), 0);
    const std::wstring widePath = korvain::cloud::CharToWide(path.c_str(), 0);

    std::lock_guard<std::mutex> guard(impl_->threadMutex);
    uint32_t* status = &impl_->downloadStatus;
    // Claim the status word: a download that runs keeps it, and a second
    // call is refused instead of sharing the word and the worker.
    const uint32_t previous = korvain::cloud::LoadStatus(status);
    if (previous == DOWNLOAD_RUNNING) return false;
    if (!korvain::cloud::ExchangeStatus(status, previous, DOWNLOAD_RUNNING)) return false;
    if (impl_->downloadThread.joinable()) impl_->downloadThread.join();
    impl_->cancel.store(false);
    try {
      impl_->downloadThread = std::thread(DownloadWorker, widePath, wideHost, filePath, status,
                                          &impl_->cancel, maxBytes);
    } catch (...) {
      // No thread: nothing started, the status is as before.
      korvain::cloud::StoreStatus(status, previous);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void Cloudtalker::CancelDownload() {
  if (impl_) impl_->cancel.store(true);
}

unsigned int Cloudtalker::GetDownloadFileStatus() {
  return impl_ ? korvain::cloud::LoadStatus(&impl_->downloadStatus) : DOWNLOAD_IDLE;
}

void Cloudtalker::ThreadDownloadFile(std::wstring path, std::wstring host, std::string filePath,
                                     unsigned int* status) {
  static_assert(sizeof(unsigned int) == sizeof(uint32_t), "the status word is 32 bits");
  if (!status) return;
  DownloadWorker(path, host, filePath, reinterpret_cast<uint32_t*>(status),
                 impl_ ? &impl_->cancel : nullptr, 0);
}
