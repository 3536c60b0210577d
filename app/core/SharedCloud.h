// The main window's one cloud client.  The VCI monitor, the pages and their
// background jobs all call it: every call goes through with(), which holds
// the client's lock for the call, so calls from different threads never mix.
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

 private:
  std::mutex lock_;
  std::unique_ptr<Cloudtalker> cloud_;
};

}  // namespace korvain::app
