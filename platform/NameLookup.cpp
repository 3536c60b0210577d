#include "platform/NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace korvain::platform {

namespace {

// A lookup under way, shared by its worker and its asker, who may leave
// before it ends.
struct PendingLookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;               // under lock
  std::vector<std::string> addresses;  // under lock
};

// The addresses of `host` for a stream connection, as numeric texts without
// repeats, in the resolver's order.
std::vector<std::string> Resolve(const std::string& host) {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return addresses;
  for (const addrinfo* a = result; a; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
        0)
      continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  ::freeaddrinfo(result);
  return addresses;
}

}  // namespace

bool NameLookup::IsNumeric(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

int NameLookup::Workers() { return lookupWorkers.load(); }

NameLookup::Result NameLookup::Find(const std::string& host, Clock::time_point deadline,
                                    const Cancel& cancel) {
  Result result;
  if (host.empty()) return result;
  if (IsNumeric(host)) {
    result.outcome = Outcome::kFound;
    result.addresses.push_back(host);
    return result;
  }
  const auto ended = [&]() -> bool {
    if (cancel && cancel()) {
      result.outcome = Outcome::kCancelled;
      return true;
    }
    if (Clock::now() >= deadline) {
      result.outcome = Outcome::kDeadline;
      return true;
    }
    return false;
  };

  // A slot before the worker starts (the process's one counter).
  std::atomic<int>& slots = lookupWorkers;
  for (;;) {
    if (ended()) return result;
    int taken = slots.load();
    if (taken < kMaxWorkers) {
      if (slots.compare_exchange_weak(taken, taken + 1)) break;
      continue;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(
        kCheckEvery, std::max<Clock::duration>(deadline - Clock::now(), Clock::duration(0))));
  }

  // The worker holds the lookup's state, a copy of the name and the slot:
  // nothing of the asker's, who may be gone when the lookup ends.
  auto pending = std::make_shared<PendingLookup>();
  std::atomic<int>* const slot = &slots;
  try {
    std::thread([pending, host, slot] {
      std::vector<std::string> found = Resolve(host);
      {
        std::lock_guard<std::mutex> guard(pending->lock);
        pending->addresses = std::move(found);
        pending->finished = true;
      }
      pending->done.notify_all();
      slot->fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    slots.fetch_sub(1);
    return result;
  }

  std::unique_lock<std::mutex> lock(pending->lock);
  while (!pending->finished) {
    if (ended()) return result;
    pending->done.wait_until(lock, std::min(Clock::now() + kCheckEvery, deadline));
  }
  if (!pending->addresses.empty()) {
    result.outcome = Outcome::kFound;
    result.addresses = std::move(pending->addresses);
  }
  return result;
}

}  // namespace korvain::platform
