/*
 * Keeps a per-thread chain of watches: each constructor makes itself the thread's current watch
 * and remembers the previous one, and its destructor restores that one. Tell records an exchange
 * into the current watch only, or drops it when there is none.
 */
#include "cloud/ExchangeWatch.h"

namespace korvain::cloud {

namespace {
thread_local ExchangeWatch* tWatch = nullptr;
}  // namespace

ExchangeWatch::ExchangeWatch() : outer_(tWatch) { tWatch = this; }

ExchangeWatch::~ExchangeWatch() { tWatch = outer_; }

void ExchangeWatch::Tell(const platform::HttpExchange::Request& request,
                         const platform::HttpExchange::Result& result) noexcept {
  ExchangeWatch* watch = tWatch;
  if (!watch) return;
  try {
    watch->last_.url = request.url;
  } catch (...) {
    watch->last_.url.clear();  // without memory for the address: the rest still counts
  }
  watch->last_.maxHead = request.maxHead;
  watch->last_.maxBody = request.maxBody;
  watch->last_.end = result.end;
  watch->last_.status = result.head.status;
  ++watch->exchanges_;
}

}  // namespace korvain::cloud
