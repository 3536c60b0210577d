// The private state of a Cloudtalker.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct CloudtalkerImpl {
  struct VciEntry {
    int32_t status = 1;
    std::string text1;
    std::string text2;
  };

  std::string baseUrl;
  // The main program calls the table from several threads.
  std::mutex tableMutex;
  std::map<std::string, VciEntry> vciTable;
  // Read and written only through the __atomic built-ins: the worker gets
  // its address as an unsigned int*.
  uint32_t downloadStatus = 0xFFFFFFFFu;
  // Guards downloadThread between DownloadFile and the destructor.
  std::mutex threadMutex;
  std::thread downloadThread;
  // Set by the destructor before it joins, and by CancelDownload: the running
  // download ends.  Cleared when the next download starts.
  std::atomic<bool> cancel{false};
};

namespace korvain::cloud {

inline uint32_t LoadStatus(const uint32_t* status) {
  return __atomic_load_n(status, __ATOMIC_ACQUIRE);
}
inline void StoreStatus(uint32_t* status, uint32_t value) {
  __atomic_store_n(status, value, __ATOMIC_RELEASE);
}
// Sets `*status` to `desired` only when it holds `expected`.
inline bool ExchangeStatus(uint32_t* status, uint32_t expected, uint32_t desired) {
  return __atomic_compare_exchange_n(status, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

}  // namespace korvain::cloud
