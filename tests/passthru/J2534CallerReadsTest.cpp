// A caller whose request is the only one in flight reads the link itself
// until its reply is in: received messages that arrive meanwhile reach the
// callback (on that caller's thread) once and in order, other requests made
// meanwhile are answered, and a close from such a callback ends the link.
#include <algorithm>
#include <set>

#include "J2534Fixture.h"

using namespace korvain;
using namespace korvain::test;

namespace {

// The thread of every callback batch, with the batch's timestamps.
struct CallbackThreads {
  std::mutex mu;
  std::vector<std::thread::id> threads;
  void Hook() {
    CallbackHook() = [this](uint32_t, PASSTHRU_MSG*, uint32_t) {
      std::lock_guard<std::mutex> g(mu);
      threads.push_back(std::this_thread::get_id());
    };
  }
  size_t On(std::thread::id id) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<size_t>(std::count(threads.begin(), threads.end(), id));
  }
};

std::vector<uint32_t> Stamps(uint32_t channel) {
  std::vector<uint32_t> out;
  for (const auto& b : Inbox().Batches())
    if (b.channel == channel)
      for (const auto& m : b.msgs) out.push_back(m.Timestamp);
  return out;
}

std::vector<uint32_t> Sequence(uint32_t n) {
  std::vector<uint32_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// The device open with the recording callback and one CAN channel.
class CallerReads : public J2534Test {
 protected:
  void SetUp() override {
    J2534Test::SetUp();
    StartSim();
    Lib().RegistCallBack(&RecordingCallback);
    OpenOk();
    ch = ConnectCan();
  }
  uint32_t ch = 0;
  CallbackThreads seen;
};

}  // namespace

// Every reply comes late while messages flow in frames of their own: the
// requesting thread reads them before its reply and delivers them itself.
TEST_F(CallerReads, CallerReadingItsReplyDeliversFlowingMessagesOnceInOrder) {
  seen.Hook();
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i)
    sim->Services().ScriptReply(frame::CMD_READ_VERSION, 0, Text("V" + std::to_string(i)), 3);
  constexpr uint32_t kFrames = 400, kPerFrame = 5;
  std::atomic<bool> injecting{true};
  std::thread injector([&] {
    for (uint32_t f = 0; f < kFrames; ++f) {
      std::vector<RxRecord> recs;
      for (uint32_t i = 0; i < kPerFrame; ++i)
        recs.push_back(RxRecord{ch, CAN, f * kPerFrame + i, 0, 0, {static_cast<uint8_t>(i), 7}});
      sim->Inject(recs, kPerFrame);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    injecting = false;
  });
  for (int i = 0; i < kRequests; ++i) {
    char fw[80] = "", dll[80], api[80];
    ASSERT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
    EXPECT_EQ(std::string(fw), "V" + std::to_string(i));
  }
  injector.join();
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == kFrames * kPerFrame; }));
  EXPECT_EQ(Stamps(ch), Sequence(kFrames * kPerFrame));
  // The requesting thread read the link itself and delivered some batches.
  EXPECT_GT(seen.On(std::this_thread::get_id()), 0u);
  EXPECT_TRUE(Lib().ScoketIsOpen());
}

// While one caller reads the link for its late reply, requests of other
// threads queue behind it, go out as its reply comes and are answered.
TEST_F(CallerReads, RequestsWhileAnotherCallerReadsAreAnswered) {
  seen.Hook();
  sim->Services().ScriptReply(frame::CMD_READ_VERSION, 0, Text("FIRST"), 300);
  const size_t before = sim->Requests().size();
  std::thread::id firstThread;
  std::string first;
  std::thread a([&] {
    firstThread = std::this_thread::get_id();
    char fw[80] = "", dll[80], api[80];
    EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
    first = fw;
  });
  // Its request is out: its caller holds the reader token until the reply.
  ASSERT_TRUE(sim->WaitForRequest(frame::CMD_READ_VERSION, 5000));
  ASSERT_TRUE(sim->Inject({RxRecord{ch, CAN, 1, 0, 0, {1}}}));
  constexpr int kOthers = 6;
  std::vector<std::thread> others;
  std::vector<uint32_t> values(kOthers, 0);
  for (int t = 0; t < kOthers; ++t)
    others.emplace_back([&, t] {
      SCONFIG set{0x3000u + t, 100u + t}, get{0x3000u + t, 0};
      SCONFIG_LIST setList{1, &set}, getList{1, &get};
      EXPECT_EQ(Lib().Ioctl(ch, SET_CONFIG, &setList, nullptr), STATUS_NOERROR);
      EXPECT_EQ(Lib().Ioctl(ch, GET_CONFIG, &getList, nullptr), STATUS_NOERROR);
      values[t] = get.Value;
    });
  for (auto& t : others) t.join();
  a.join();
  EXPECT_EQ(first, "FIRST");
  for (int t = 0; t < kOthers; ++t) EXPECT_EQ(values[t], 100u + t);
  // The message that came during the first request reached the callback on
  // that request's thread.
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 1; }));
  EXPECT_EQ(seen.On(firstThread), 1u);
  auto reqs = sim->Requests();
  ASSERT_EQ(reqs.size(), before + 1 + 2 * kOthers);
  for (uint32_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].msgId, i);
  char fw[80], dll[80], api[80];
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
}

// A callback that runs on a reading caller's thread closes the device: the
// request ends with the link, nothing hangs, and the device opens again.
TEST_F(CallerReads, CloseFromCallbackOnTheReadingCallersThread) {
  sim->Services().ScriptReply(frame::CMD_READ_VERSION, 0, Text("LATE"), 300);
  std::atomic<uint32_t> closeResult{99};
  const auto me = std::this_thread::get_id();
  std::atomic<bool> onMe{false};
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    if (closeResult != 99) return;
    onMe = std::this_thread::get_id() == me;
    closeResult = Lib().Close(1);
  };
  std::thread injector([&] {
    if (sim->WaitForRequest(frame::CMD_READ_VERSION, 5000))
      sim->Inject({RxRecord{ch, CAN, 1, 0, 0, {1}}});
  });
  char fw[80] = "", dll[80], api[80];
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), ERR_DEVICE_NOT_CONNECTED);
  injector.join();
  EXPECT_EQ(closeResult, STATUS_NOERROR);
  EXPECT_TRUE(onMe);
  EXPECT_TRUE(PollUntil([] { return !Lib().ScoketIsOpen(); }));
  CallbackHook() = nullptr;
  OpenOk();
  EXPECT_EQ(Lib().ReadVersion(1, fw, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(fw, "VCI-SIM 1.0.0");
}

// One reader at a time: while the receive thread is inside a callback with
// messages of its poll still to deliver, another thread's request does not
// read the link (it would move the bytes those messages are delivered
// from); it is answered once the receive thread reads again.
TEST_F(CallerReads, RequestDuringADeliveryWaitsForTheReceiveThread) {
  std::atomic<int> calls{0};
  std::thread requester;
  std::atomic<uint32_t> result{99};
  std::string version;
  CallbackHook() = [&](uint32_t, PASSTHRU_MSG*, uint32_t) {
    {
      std::lock_guard<std::mutex> g(seen.mu);
      seen.threads.push_back(std::this_thread::get_id());
    }
    if (calls++ != 0) return;
    requester = std::thread([&] {
      char fw[80] = "", dll[80], api[80];
      result = Lib().ReadVersion(1, fw, dll, api);
      version = fw;
    });
    // The request went out and its reply follows at once; give a wrong
    // second reader the time to take it.
    EXPECT_TRUE(sim->WaitForRequest(frame::CMD_READ_VERSION, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  std::vector<RxRecord> recs;
  for (uint32_t i = 0; i < 250; ++i) {
    RxRecord r{ch, CAN, i, 0, 0, std::vector<uint8_t>(40)};
    for (size_t k = 0; k < 40; ++k) r.data[k] = static_cast<uint8_t>(i + k);
    recs.push_back(r);
  }
  ASSERT_TRUE(sim->Inject(recs, recs.size()));  // one frame: delivered in place
  ASSERT_TRUE(PollUntil([] { return Inbox().Total() == 250; }));
  ASSERT_TRUE(PollUntil([&] { return result != 99; }));
  requester.join();
  EXPECT_EQ(result, STATUS_NOERROR);
  EXPECT_EQ(version, "VCI-SIM 1.0.0");
  uint32_t n = 0;
  for (const auto& b : Inbox().Batches())
    for (size_t i = 0; i < b.msgs.size(); ++i, ++n) {
      ASSERT_EQ(b.msgs[i].Timestamp, n);
      for (size_t k = 0; k < 40; ++k) ASSERT_EQ(b.data[i][k], static_cast<uint8_t>(n + k)) << n;
    }
  // Every batch came on the one thread that read them.
  std::lock_guard<std::mutex> g(seen.mu);
  EXPECT_EQ(std::set<std::thread::id>(seen.threads.begin(), seen.threads.end()).size(), 1u);
}
