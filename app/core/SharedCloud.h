// The main window's one cloud client.  The pages and their background jobs
// call it through with(), which holds the client's lock for the call, so
// calls from different threads never mix.  That lock may be held across a
// network exchange, so nothing the GUI thread does often, and nothing the VCI
// monitor does, waits for it: a download's status and its cancel read the
// client's own atomic status word and cancel flag, addVci() and
// setVciStatus() use the client's own table lock, and the monitor's firmware
// check asks the cloud through a client of its own.
//
// The client downloads one file at a time and keeps one status word for it.
// Pages download through download(), never through with(): a download is
// started only while no other holds the status word (one claimed here and
// not yet given back, or one still running), and its holder alone reads the
// word until it gives it back.  So a second download fails at once instead
// of reading, and taking for its own, the progress of the first.  The claim
// has a small lock of its own; only starting a download by serial number,
// which first asks the cloud for the file's address, takes the client's lock.
//
// A job that asks the cloud from a worker that teardown does not wait for
// (an account call, the firmware page's questions: their exchanges may sit
// in a name lookup or behind a slow server until their own deadline) takes a
// Calls handle by value: it shares the client and its lock, so the client
// lives until the last such call has returned, whenever the window goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "cloud/Cloudtalker.h"

namespace korvain::app {

class SharedCloud {
  struct Core {
    std::mutex lock;  // the client's calls through with()
    Cloudtalker cloud;
  };

 public:
  SharedCloud() : core_(std::make_shared<Core>()), cloud_(&core_->cloud) {}
  // A download still running ends at once, even while calls left behind
  // keep the client.
  ~SharedCloud() { cloud_->CancelDownload(); }
  SharedCloud(const SharedCloud&) = delete;
  SharedCloud& operator=(const SharedCloud&) = delete;

  // Runs `call(cloudtalker)` under the client's lock and returns its result.
  template <class Call>
  auto with(Call&& call) -> decltype(call(std::declval<Cloudtalker&>())) {
    std::lock_guard<std::mutex> guard(core_->lock);
    return std::forward<Call>(call)(*cloud_);
  }

  // with() for a job that may outlive this object: copies share the client.
  class Calls {
   public:
    template <class Call>
    auto with(Call&& call) const -> decltype(call(std::declval<Cloudtalker&>())) {
      std::lock_guard<std::mutex> guard(core_->lock);
      return std::forward<Call>(call)(core_->cloud);
    }

   private:
    friend class SharedCloud;
    explicit Calls(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };
  Calls calls() const { return Calls(core_); }

  // One started download, holding the client's status word until destroyed
  // (before the client itself).
  class Download {
   public:
    ~Download() {
      std::lock_guard<std::mutex> guard(owner_.claimLock_);
      owner_.downloadHeld_ = false;
    }
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // DOWNLOAD_RUNNING, DOWNLOAD_DONE or the failed step (Cloudtalker.h).
    // Never waits for the client's lock.
    unsigned int status() { return owner_.cloud_->GetDownloadFileStatus(); }
    // Ends this download at once; status() turns to a failed step when its
    // worker has let go of the file.  Never waits for the client's lock.
    void cancel() { owner_.cloud_->CancelDownload(); }

   private:
    friend class SharedCloud;
    explicit Download(SharedCloud& owner) : owner_(owner) {}
    SharedCloud& owner_;
  };

  // The latest package of `swCode` for the VCI `sn` (one of the client's
  // table) into `path`.  Null, with nothing started, when the status word is
  // held or the client refuses (unknown VCI, no address, a download running).
  // `maxBytes` (0: the client's own bound) caps the file as it arrives: a
  // longer one ends the download with a failed step and leaves no file.
  std::unique_ptr<Download> download(const std::string& sn, const std::string& swCode,
                                     const std::string& path, uint64_t maxBytes = 0) {
    // The address is asked of the cloud: under the client's lock.
    return start([&](Cloudtalker& c) {
      std::lock_guard<std::mutex> guard(core_->lock);
      return c.DownloadFile(sn.c_str(), swCode.c_str(), path.c_str(), maxBytes);
    });
  }
  // The file at https address `url` into `path`, capped as above; null as
  // above.  Starts the client's worker only (the client guards that itself):
  // no network exchange on the caller's thread, and no wait for the client's
  // lock.
  std::unique_ptr<Download> downloadUrl(const std::string& url, const std::string& path,
                                        uint64_t maxBytes = 0) {
    return start([&](Cloudtalker& c) { return c.DownloadFile(url, path, maxBytes); });
  }

  // Enters the VCI `sn` into the client's table (Cloudtalker::AddVci; the
  // table has a lock of its own, no network): never waits for the client's
  // lock.
  void addVci(const std::string& sn, const std::string& text1, const std::string& text2) {
    cloud_->AddVci(sn, text1, text2);
  }

  // Marks the VCI `sn` in the client's table (the table has a lock of its
  // own; no network): never waits for the client's lock.
  bool setVciStatus(const std::string& sn, int status) {
    return cloud_->SetVCIStatus_SN(sn, status);
  }

 private:
  // Claims the status word, starts, and gives the claim back when the start
  // fails.
  template <class Start>
  std::unique_ptr<Download> start(Start&& startDownload) {
    {
      std::lock_guard<std::mutex> guard(claimLock_);
      if (downloadHeld_ || cloud_->GetDownloadFileStatus() == DOWNLOAD_RUNNING) return nullptr;
      downloadHeld_ = true;
    }
    std::unique_ptr<Download> held(new Download(*this));
    if (!startDownload(*cloud_)) return nullptr;  // the claim goes with `held`
    return held;
  }

  std::mutex claimLock_;       // the status word's claim
  bool downloadHeld_ = false;  // under claimLock_
  const std::shared_ptr<Core> core_;
  Cloudtalker* const cloud_;  // core_'s
};

}  // namespace korvain::app
