// ExchangeWatch: how the last exchange of a cloud call ended, for a program
// that runs the cloud library's code itself (cloudtalker-cli, which links
// korvain_cloudtalker) and says why a call got no answer.  A call's result
// cannot say it, and asking the server once more may meet another end (or
// repeat a POST).
//
// While a watch lives on a thread, every exchange that a CVqHttp request or
// the latest-version query of this build runs on that thread is recorded
// in it; the last one counts.  Other threads' exchanges (a download's
// worker) are not, and without a watch nothing is recorded.  A copy of the
// cloud code (the library, a program's own) has watches of its own: a
// program's watch sees its own copy's exchanges only.  Internal: not
// exported from Cloudtalker.so.
#pragma once

#include <cstdint>
#include <string>

#include "platform/HttpExchange.h"

namespace korvain::cloud {

class ExchangeWatch {
 public:
  // What an exchange asked for and how it ended.
  struct Seen {
    std::string url;
    uint64_t maxHead = 0;
    uint64_t maxBody = 0;
    platform::HttpExchange::End end = platform::HttpExchange::End::kSetup;
    int status = 0;  // the final head's status (0: none came)
  };

  // Watches the calling thread; a watch that was there is set aside until
  // this one goes.
  ExchangeWatch();
  ~ExchangeWatch();
  ExchangeWatch(const ExchangeWatch&) = delete;
  ExchangeWatch& operator=(const ExchangeWatch&) = delete;

  // Exchanges recorded so far.
  int exchanges() const { return exchanges_; }
  // The last one (meaningful once exchanges() > 0).
  const Seen& last() const { return last_; }

  // Called by the cloud code after each exchange it ran on this thread.
  static void Tell(const platform::HttpExchange::Request& request,
                   const platform::HttpExchange::Result& result) noexcept;

 private:
  ExchangeWatch* outer_;
  int exchanges_ = 0;
  Seen last_;
};

}  // namespace korvain::cloud
