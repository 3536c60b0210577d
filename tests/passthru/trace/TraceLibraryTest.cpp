// The trace of the real library: loaded by path with the trace folder present
// or absent, driven against the simulated VCI on 127.0.5.x.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "TempRoot.h"
#include "TestProcess.h"
#include "passthru/J2534Loader.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "tests/passthru/trace/TraceFiles.h"
#include "tools/vci-sim/DeviceLinkServer.h"

namespace korvain::test {
namespace {

// Passed through platform::UserWindowsPath in SetUp, which gives the folder the library looks for
// under this test's temporary root.
constexpr const char* kFolder = "C:\\ProgramData\\passThru5log";

// Counts messages handed to the registered callback, which the library may call on another thread
// while PollUntil reads it; SetUp resets it because it is shared by every test in the process.
std::atomic<uint32_t> g_delivered{0};
void CountingCallback(uint32_t, PASSTHRU_MSG*, uint32_t n) { g_delivered += n; }

class TraceLibraryTest : public ::testing::Test {
 protected:
  // The timeouts are set in the environment before any test calls Load.
  void SetUp() override {
    ::setenv("KORVAIN_SETTING_PASSTHRUREPLYTIMEOUTMS", "3000", 1);
    ::setenv("KORVAIN_SETTING_PASSTHRUSEEDTIMEOUTMS", "3000", 1);
    folder = platform::UserWindowsPath(kFolder);
    g_delivered = 0;
  }
  // A test that stopped early may leave device 1 open: it is closed and the callback cleared
  // before the unload, and the simulator is stopped only after the library is gone.
  void TearDown() override {
    if (lib.Handle()) {
      lib.Close(1);
      lib.RegistCallBack(nullptr);
    }
    Unload();
    if (sim) sim->Stop();
  }

  // An ASSERT inside this helper returns only from Load, not from the test, so the test keeps
  // running with the library unloaded.
  void Load() {
    path = BinPath("Korvain-W9_0500.so");
    std::string error;
    ASSERT_TRUE(lib.Load(path, &error)) << error;
  }
  // Unloads the library; the trace file is closed by then.
  void Unload() {
    lib.Unload();
    if (!path.empty()) {
      // With RTLD_NOLOAD, dlopen returns null when the object is no longer mapped, so this checks
      // that the unload really happened.
      EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
  }

  // The simulator on an address of 127.0.5.x derived from the test's name.
  std::string StartSim(vcisim::Fault fault = vcisim::Fault::None, bool echo = false) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    unsigned h = 0;
    for (char c : std::string(info->name())) h = h * 31 + static_cast<unsigned char>(c);
    for (int i = 0; i < 254; ++i) {
      const std::string address = "127.0.5." + std::to_string(1 + (h + i) % 254);
      vcisim::ServerOptions o;
      o.bindAddress = address;
      o.fault = fault;
      o.echo = echo;
      sim = std::make_unique<vcisim::DeviceLinkServer>(o);
      if (sim->Start()) return "IP=" + address;
    }
    ADD_FAILURE() << "no free loopback address";
    return "";
  }

  // Declared first, so it is destroyed after the library and simulator members.
  TempRoot root;
  std::string folder;
  std::string path;
  passthru::J2534Loader lib;
  std::unique_ptr<vcisim::DeviceLinkServer> sim;
};

TEST_F(TraceLibraryTest, CallsAndDeliveriesAreTracedInOneFile) {
  // The folder must exist before Load, because the trace decides at load whether to run; that is
  // why one file exists right after loading.
  ASSERT_TRUE(platform::MakeDirs(folder));
  Load();
  auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);

  const std::string name = StartSim(vcisim::Fault::None, /*echo=*/true);
  lib.RegistCallBack(CountingCallback);
  uint32_t device = 0, channel = 0;
  ASSERT_EQ(lib.Open(name.c_str(), &device), STATUS_NOERROR);
  ASSERT_EQ(lib.Connect(device, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &channel),
            STATUS_NOERROR);
  uint8_t data[] = {0x00, 0x00, 0x07, 0xE0, 0x3E};
  PASSTHRU_MSG msg{};
  msg.ProtocolID = CAN;
  msg.DataBuffer = data;
  msg.DataLength = sizeof data;
  msg.DataBufferSize = sizeof data;
  uint32_t n = 1;
  ASSERT_EQ(lib.QueueMsgs(channel, &msg, &n), STATUS_NOERROR);
  // The echoing simulator sends the queued frame back, and the callback's count shows a delivery
  // reached the application.
  ASSERT_TRUE(PollUntil([] { return g_delivered.load() >= 1; }));
  uint32_t voltage = 0;
  ASSERT_EQ(lib.Ioctl(0, READ_PROG_VOLTAGE, nullptr, &voltage), STATUS_NOERROR);
  EXPECT_TRUE(lib.ScoketIsOpen());
  ASSERT_EQ(lib.Close(device), STATUS_NOERROR);
  Unload();

  files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  int bare = 0;
  const std::string text = ReadWhole(files[0]);
  // Called only to count bare "\n" endings; its lines are discarded.
  SplitCrLf(text, &bare);
  EXPECT_EQ(bare, 0);
  const auto lines = ParseTrace(text);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Executable Path: " + platform::ExecutablePath());
  EXPECT_FALSE(lines[1].prefixed);
  EXPECT_EQ(lines[1].text, "");

  // Entry and exit blocks in call order (the delivery may come anywhere
  // after the queue call).
  std::vector<std::string> order;
  for (size_t i = 2; i < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].prefixed) << lines[i].text;
    if (lines[i].label == "<-ReadMsgs") continue;
    if (order.empty() || order.back() != lines[i].label) order.push_back(lines[i].label);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"->Open", "<-Open", "->Connect", "<-Connect", "->QueueMsgs",
                                      "<-QueueMsgs", "->Ioctl", "<-Ioctl", "->ScoketIsOpen",
                                      "<-ScoketIsOpen", "->Close", "<-Close"}));
  EXPECT_EQ(TextsOf(lines, "<-Open"),
            (std::vector<std::string>{"DeviceID=0x00000001", "return(0x00000000)=STATUS_NOERROR"}));
  EXPECT_EQ(TextsOf(lines, "->Connect")[0],
            "ProtocolID(0x5)=CAN,Flags=0x0,BaudRate=500000,ResourceStruct(1)=[]");
  char id[32];
  std::snprintf(id, sizeof id, "ChannelID=0x%08X", channel);
  EXPECT_EQ(TextsOf(lines, "<-Connect")[0], id);
  EXPECT_EQ(TextsOf(lines, "->QueueMsgs").back(), "0x00 0x00 0x07 0xE0 0x3E");
  EXPECT_EQ(TextsOf(lines, "<-Ioctl"),
            (std::vector<std::string>{"voltage=5000mV", "return(0x00000000)=STATUS_NOERROR"}));
  const auto delivered = TextsOf(lines, "<-ReadMsgs");
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered[0], "NumMsgs=1");
  EXPECT_EQ(delivered.back(), "return(0x00000000)=STATUS_NOERROR");
  for (const auto& l : lines) {
    if (l.label == "<-ReadMsgs" || l.label == "->QueueMsgs" || l.label == "<-QueueMsgs") {
      EXPECT_EQ(l.id, channel);
    }
    if (l.label == "->Connect" || l.label == "->Close") {
      EXPECT_EQ(l.id, 1u);
    }
    // Calls that take no device or channel ID are traced with 0xFFFFFFFF.
    if (l.label == "->Open" || l.label == "->ScoketIsOpen") {
      EXPECT_EQ(l.id, 0xFFFFFFFFu);
    }
  }
}

TEST_F(TraceLibraryTest, LongTraceSwitchesFilesBetweenCalls) {
  ASSERT_TRUE(platform::MakeDirs(folder));
  Load();
  const std::string name = StartSim();
  uint32_t device = 0, channel = 0;
  ASSERT_EQ(lib.Open(name.c_str(), &device), STATUS_NOERROR);
  ASSERT_EQ(lib.Connect(device, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &channel),
            STATUS_NOERROR);
  // One message of 200,000 bytes dumps about a million characters.
  std::vector<uint8_t> data(200000, 0x5A);
  PASSTHRU_MSG msg{};
  msg.ProtocolID = CAN;
  msg.DataBuffer = data.data();
  msg.DataLength = static_cast<uint32_t>(data.size());
  msg.DataBufferSize = msg.DataLength;
  int calls = 0;
  // At about a million characters per call and a ten-million-character limit, rotation comes after
  // about ten calls. The range 9 to 11 leaves room for the header and the other blocks, and the
  // cap of 30 stops a run where rotation never happens.
  while (TraceFilesIn(folder).size() < 2 && calls < 30) {
    uint32_t n = 1;
    ASSERT_EQ(lib.QueueMsgs(channel, &msg, &n), STATUS_NOERROR);
    ++calls;
  }
  EXPECT_GE(calls, 9);
  EXPECT_LE(calls, 11);
  uint32_t count = 0;
  // This is the first call after the rotation, so its entry block must open the second file.
  ASSERT_EQ(lib.ScanForDevices(&count), STATUS_NOERROR);
  const auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 2u);
  // The old file ends with the exit block of the call that filled it; the
  // new one starts with the next call and has no executable path.
  const auto first = ParseTrace(ReadWhole(files[0]));
  EXPECT_EQ(first.back().label, "<-QueueMsgs");
  EXPECT_EQ(first.back().text, "return(0x00000000)=STATUS_NOERROR");
  const auto second = ParseTrace(ReadWhole(files[1]));
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(second[0].prefixed);
  EXPECT_EQ(second[0].label, "->ScanForDevices");
}

TEST_F(TraceLibraryTest, FailedOpenHasNoDeviceIdLine) {
  ASSERT_TRUE(platform::MakeDirs(folder));
  Load();
  // A failed Open still writes an entry block: the ID pointer is printed as 16 upper-case hex
  // digits by Hex16, and no DeviceID line is written.
  uint32_t device = 0;
  // Nothing listens on this address's port.
  EXPECT_EQ(lib.Open("IP=127.0.5.254", &device), ERR_DEVICE_NOT_CONNECTED);
  const auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  const auto lines = ParseTrace(ReadWhole(files[0]));
  const auto in = TextsOf(lines, "->Open");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0], "pDeviceID=" + Hex16(&device));
  EXPECT_EQ(TextsOf(lines, "<-Open"),
            std::vector<std::string>{"return(0x00000008)=ERR_DEVICE_NOT_CONNECTED"});
}

TEST_F(TraceLibraryTest, NoFolderAtLoadMeansNoFileForTheWholeLoad) {
  // No MakeDirs before Load: the trace stays off for this whole load, even after the folder is
  // created.
  Load();
  uint32_t count = 0, device = 0;
  EXPECT_EQ(lib.ScanForDevices(&count), STATUS_NOERROR);
  // Made after the load: no effect until the library is loaded again.
  ASSERT_TRUE(platform::MakeDirs(folder));
  EXPECT_EQ(lib.Open("IP=127.0.5.254", &device), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(lib.ScanForDevices(&count), STATUS_NOERROR);
  EXPECT_TRUE(TraceFilesIn(folder).empty());
  Unload();
  EXPECT_TRUE(TraceFilesIn(folder).empty());

  // A second load finds the folder and starts the trace, which creates exactly one file.
  Load();  // now the folder is there
  EXPECT_EQ(lib.ScanForDevices(&count), STATUS_NOERROR);
  const auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(TextsOf(ParseTrace(ReadWhole(files[0])), "<-ScanForDevices").back(),
            "return(0x00000000)=STATUS_NOERROR");
}

TEST_F(TraceLibraryTest, FrameWithBadCheckWritesDecodeFailed) {
  ASSERT_TRUE(platform::MakeDirs(folder));
  Load();
  // CorruptCheck makes the simulator's replies fail their check, so Connect gives up with
  // ERR_DEVICE_NOT_CONNECTED.
  const std::string name = StartSim(vcisim::Fault::CorruptCheck);
  uint32_t device = 0, channel = 0;
  ASSERT_EQ(lib.Open(name.c_str(), &device), STATUS_NOERROR);
  EXPECT_EQ(lib.Connect(device, CAN, 0, 500000, RESOURCE_STRUCT{1, 0, nullptr}, &channel),
            ERR_DEVICE_NOT_CONNECTED);
  const auto files = TraceFilesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  const auto lines = ParseTrace(ReadWhole(files[0]));
  // Counts unprefixed "decode failed!" lines; WriteRaw writes them without the time and label
  // prefix, and exactly one is expected.
  size_t raw = 0;
  for (const auto& l : lines)
    if (!l.prefixed && l.text == "decode failed!") ++raw;
  EXPECT_EQ(raw, 1u);
  EXPECT_EQ(TextsOf(lines, "<-Connect").back(), "return(0x00000008)=ERR_DEVICE_NOT_CONNECTED");
}

}  // namespace
}  // namespace korvain::test
