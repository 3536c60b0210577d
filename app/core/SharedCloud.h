// The main window's one cloud client.  The VCI monitor, the pages and their
// background jobs all call it: every call goes through with(), which holds
// the client's lock for the call, so calls from different threads never mix.
//
// The client downloads one file at a time and keeps one status word for it.
// Pages download through download(), never through with(): a download is
// started only while no other holds the status word (one claimed here and
// not yet given back, or one still running), and its holder alone reads the
// word until it gives it back.  So a second download fails at once instead
// of reading, and taking for its own, the progress of the first.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cloud/Cloudtalker.h"

namespace korvain::app {

class SharedCloud {
 public:
  SharedCloud() : cloud_(std::make_unique<Cloudtalker>()) {}

  // Runs `call(cloudtalker)` under the client's lock and returns its result.
  template <class Call>
  auto with(Call&& call) -> decltype(call(std::declval<Cloudtalker&>())) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::forward<Call>(call)(*cloud_);
  }

  // One started download, holding the client's status word until destroyed
  // (before the client itself).
  class Download {
   public:
    ~Download() {
      std::lock_guard<std::mutex> guard(owner_.lock_);
      owner_.downloadHeld_ = false;
    }
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // DOWNLOAD_RUNNING, DOWNLOAD_DONE or the failed step (Cloudtalker.h).
    unsigned int status() {
      return owner_.with([](Cloudtalker& c) { return c.GetDownloadFileStatus(); });
    }
    // Ends this download at once; status() turns to a failed step when its
    // worker has let go of the file.
    void cancel() {
      owner_.with([](Cloudtalker& c) { c.CancelDownload(); });
    }

   private:
    friend class SharedCloud;
    explicit Download(SharedCloud& owner) : owner_(owner) {}
    SharedCloud& owner_;
  };

  // The latest package of `swCode` for the VCI `sn` (one of the client's
  // table) into `path`.  Null, with nothing started, when the status word is
  // held or the client refuses (unknown VCI, no address, a download running).
  std::unique_ptr<Download> download(const std::string& sn, const std::string& swCode,
                                     const std::string& path) {
    return start(
        [&](Cloudtalker& c) { return c.DownloadFile(sn.c_str(), swCode.c_str(), path.c_str()); });
  }
  // The file at https address `url` into `path`; null as above.
  std::unique_ptr<Download> downloadUrl(const std::string& url, const std::string& path) {
    return start([&](Cloudtalker& c) { return c.DownloadFile(url, path); });
  }

 private:
  template <class Start>
  std::unique_ptr<Download> start(Start&& startDownload) {
    std::lock_guard<std::mutex> guard(lock_);
    if (downloadHeld_ || cloud_->GetDownloadFileStatus() == DOWNLOAD_RUNNING) return nullptr;
    if (!startDownload(*cloud_)) return nullptr;
    downloadHeld_ = true;
    return std::unique_ptr<Download>(new Download(*this));
  }

  std::mutex lock_;
  bool downloadHeld_ = false;  // under lock_
  std::unique_ptr<Cloudtalker> cloud_;
};

}  // namespace korvain::app
