// A pass-through library for tests of programs that load one: it exports
// the 22 entry points of Korvain-W9_0500.so (one build leaves out
// PassThruSelect), records every call as a line of text, hands out channel
// and filter ids, and fires the registered callback when the test asks.
//
// Like the real library it has one device lock: every entry point and every
// callback runs under it.  With the probe on, every entry point first fires
// a callback on another thread and waits up to a second for it: a caller
// that holds a lock its own callback needs shows up as "blocked <name>".
//
// The test reaches the control functions below by loading the same file
// (dlopen gives the loaded copy, whose state the program under test shares).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
typedef uint32_t (*RecordingLogFn)(char* out, uint32_t size);
typedef void (*RecordingClearFn)(void);
// `count` messages of `dataLength` bytes (byte i of message m is m + i) on
// `channel`; false when no callback is registered.
typedef bool (*RecordingFireFn)(uint32_t channel, uint32_t count, uint32_t dataLength);
// Every later call of the entry point `name` returns `status`.
typedef void (*RecordingSetResultFn)(const char* name, uint32_t status);
typedef void (*RecordingSetProbeFn)(int on);
}

namespace korvain::test {

class RecordingPassThru {
 public:
  explicit RecordingPassThru(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    log_ = reinterpret_cast<RecordingLogFn>(::dlsym(handle_, "RecordingJ2534_Log"));
    clear_ = reinterpret_cast<RecordingClearFn>(::dlsym(handle_, "RecordingJ2534_Clear"));
    fire_ = reinterpret_cast<RecordingFireFn>(::dlsym(handle_, "RecordingJ2534_Fire"));
    setResult_ =
        reinterpret_cast<RecordingSetResultFn>(::dlsym(handle_, "RecordingJ2534_SetResult"));
    setProbe_ = reinterpret_cast<RecordingSetProbeFn>(::dlsym(handle_, "RecordingJ2534_SetProbe"));
  }
  ~RecordingPassThru() {
    if (handle_) ::dlclose(handle_);
  }
  RecordingPassThru(const RecordingPassThru&) = delete;
  RecordingPassThru& operator=(const RecordingPassThru&) = delete;

  bool loaded() const { return handle_ && log_ && clear_ && fire_ && setResult_ && setProbe_; }

  std::vector<std::string> Calls() const {
    std::string text(1 << 20, '\0');
    text.resize(log_(&text[0], static_cast<uint32_t>(text.size())));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Calls whose line starts with `prefix`.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : Calls())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  void Clear() { clear_(); }
  bool Fire(uint32_t channel, uint32_t count, uint32_t dataLength) {
    return fire_(channel, count, dataLength);
  }
  void SetResult(const std::string& name, uint32_t status) { setResult_(name.c_str(), status); }
  void SetProbe(bool on) { setProbe_(on ? 1 : 0); }

 private:
  void* handle_ = nullptr;
  RecordingLogFn log_ = nullptr;
  RecordingClearFn clear_ = nullptr;
  RecordingFireFn fire_ = nullptr;
  RecordingSetResultFn setResult_ = nullptr;
  RecordingSetProbeFn setProbe_ = nullptr;
};

}  // namespace korvain::test
