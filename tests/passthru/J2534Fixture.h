// Shared fixture of the library tests: the library loaded by path (as an
// application does), a private KORVAIN_ROOT and the simulated VCI running in
// the test process on a loopback address of its own (127.0.1.x).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"
#include "passthru/J2534Loader.h"
#include "platform/SharedArea.h"
#include "tools/vci-sim/DeviceLinkServer.h"
#include "wire/DeviceFrame.h"

namespace korvain::test {

using vcisim::DeviceLinkServer;
using vcisim::Fault;
using vcisim::RxRecord;

inline passthru::J2534Loader& Lib() {
  static passthru::J2534Loader lib;
  if (!lib.Handle()) {
    std::string error;
    const std::string path = BinPath("Korvain-W9_0500.so");
    if (!lib.Load(path, &error)) ADD_FAILURE() << "cannot load " << path << ": " << error;
  }
  return lib;
}

// Received batches as the callback saw them.
struct Batch {
  uint32_t channel;
  std::vector<PASSTHRU_MSG> msgs;
  std::vector<std::vector<uint8_t>> data;
};

class Received {
 public:
  void Add(uint32_t channel, const PASSTHRU_MSG* m, uint32_t n) {
    Batch b{channel, {}, {}};
    for (uint32_t i = 0; i < n; ++i) {
      b.msgs.push_back(m[i]);
      b.data.emplace_back(m[i].DataBuffer, m[i].DataBuffer + m[i].DataLength);
    }
    std::lock_guard<std::mutex> g(mu_);
    total_ += n;
    batches_.push_back(std::move(b));
  }
  size_t Total() const {
    std::lock_guard<std::mutex> g(mu_);
    return total_;
  }
  std::vector<Batch> Batches() const {
    std::lock_guard<std::mutex> g(mu_);
    return batches_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    batches_.clear();
    total_ = 0;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Batch> batches_;
  size_t total_ = 0;
};

inline Received& Inbox() {
  static Received r;
  return r;
}
// Extra work a test wants done inside the callback.
inline std::function<void(uint32_t, PASSTHRU_MSG*, uint32_t)>& CallbackHook() {
  static std::function<void(uint32_t, PASSTHRU_MSG*, uint32_t)> f;
  return f;
}
inline void RecordingCallback(uint32_t channel, PASSTHRU_MSG* m, uint32_t n) {
  Inbox().Add(channel, m, n);
  if (CallbackHook()) CallbackHook()(channel, m, n);
}

class J2534Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Lib().Handle(), nullptr);
    ::setenv("KORVAIN_SETTING_PASSTHRUREPLYTIMEOUTMS", "3000", 1);
    ::setenv("KORVAIN_SETTING_PASSTHRUSEEDTIMEOUTMS", "3000", 1);
    Inbox().Clear();
    CallbackHook() = nullptr;
    Lib().RegistCallBack(nullptr);
  }
  // The device closed first (its receive thread ends), then the callback
  // and its hook, which may hold references to the test's locals.
  void TearDown() override {
    Lib().Close(1);
    Lib().RegistCallBack(nullptr);
    CallbackHook() = nullptr;
    if (sim) sim->Stop();
  }

  // Starts the simulator on the first free address of 127.0.1.x, starting
  // from one derived from the test's name.
  void StartSim(Fault fault = Fault::None, bool echo = false) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + info->name();
    unsigned h = 0;
    for (char c : name) h = h * 31 + static_cast<unsigned char>(c);
    for (int i = 0; i < 254; ++i) {
      address = "127.0.1." + std::to_string(1 + (h + i) % 254);
      vcisim::ServerOptions o;
      o.bindAddress = address;
      o.fault = fault;
      o.echo = echo;
      sim = std::make_unique<DeviceLinkServer>(o);
      if (sim->Start()) return;
    }
    FAIL() << "no free loopback address";
  }

  std::string OpenName() const { return "IP=" + address; }
  uint32_t Open() {
    uint32_t id = 0;
    const uint32_t r = Lib().Open(OpenName().c_str(), &id);
    if (r == STATUS_NOERROR) {
      EXPECT_EQ(id, 1u);
    }
    return r;
  }
  void OpenOk() { ASSERT_EQ(Open(), STATUS_NOERROR); }

  uint32_t ConnectCan() {
    uint32_t ch = 0;
    RESOURCE_STRUCT res{1, 0, nullptr};
    EXPECT_EQ(Lib().Connect(1, CAN, 0, 500000, res, &ch), STATUS_NOERROR);
    return ch;
  }

  void WriteDescription(const std::string& text) {
    auto area = platform::SharedArea::OpenOrCreate("Global\\KorvainVciShareMemory", 1024,
                                                   platform::SharedArea::Writers::OwnerOnly);
    ASSERT_TRUE(area);
    std::memset(area->data(), 0, 1024);
    std::memcpy(area->data(), text.data(), std::min<size_t>(text.size(), 1023));
  }

  // Requests the simulator logged with `command`.
  std::vector<vcisim::LoggedRequest> Logged(uint32_t command) const {
    std::vector<vcisim::LoggedRequest> out;
    for (auto& r : sim->Requests())
      if (r.command == command) out.push_back(r);
    return out;
  }
  static uint32_t At(const std::vector<uint8_t>& f, size_t off) {
    return wire::ReadLE32(f.data() + off);
  }

  static std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  }

  TempRoot root;
  std::unique_ptr<DeviceLinkServer> sim;
  std::string address;
};

}  // namespace korvain::test
