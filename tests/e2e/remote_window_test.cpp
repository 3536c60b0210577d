// Remote sessions from window to window, each PC's main window a process of
// its own (korvain-window-driver) in the remote lab's namespaces, with the
// real relay libraries, discovery services, Echoport, the VCI simulators,
// the relay server and the mapping double (https, a test CA):
//  - through the relay server: the workshop window keeps its relay client
//    logged in with the VCI's persistent code (kept in its protected file)
//    and no other action; the technician window refuses a wrong code
//    ("Password error") and leaves its loopback adapter down; with the right
//    code it reaches the workshop's VCI (a J2534 version read at
//    169.254.100.1 on the technician's PC), switches its service to relay
//    mode (17, then 16), and records start and end at the mapping double;
//    with remote assistance switched off on the workshop PC, no login of its
//    reaches the relay server;
//  - a member of the service's group in the installed layout: the
//    technician's window runs as that user with the adapter tool of a
//    DESTDIR install; before the installation's rights step its session
//    goes no further than the adapter step (which it reports), after it the
//    session switches the adapter on and off again, and a user outside the
//    group cannot run the tool; the member's language is kept across a
//    restart and is not another member's;
//  - over the LAN: a listen port below the range changes nothing; the
//    technician's window listens, the workshop's connects, and the
//    technician's PC reaches the workshop's VCI; closing either window ends
//    the session on the other;
//  - J2534 over the network: the technician's PC has a VCI of its own; its
//    window joins it to the workshop's VCI, a message injected on either
//    simulator arrives on the other, and closing either window ends the
//    session on the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "OtherUser.h"
#include "RemoteLab.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Registry.h"
#include "support/Netns.h"
#include "wire/CompanionHandOver.h"
#include "wire/DriverPackages.h"
#include "wire/Endpoints.h"
#include "wire/SharedAreas.h"

namespace {

using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::ReadFile;
using korvain::test::RemoteLab;

constexpr const char* kSn = "W9CC2412A00000E2";
constexpr const char* kTechSn = "W9CC2412A00000F7";  // the technician's own VCI
constexpr const char* kCode = "246810";
constexpr const char* kMapping = "10.13.2.2";  // the relay namespace's address towards the workshop
constexpr int kWaitMs = 60000;

// The number of times `text` occurs in `all`.
size_t Count(const std::string& all, const std::string& text) {
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

class RemoteWindows : public ::testing::Test {
 protected:
  struct Window {
    RemoteLab::Proc proc;
    std::string commands;
    size_t seen = 0;  // output read up to here
  };

  // A VCI simulator at 169.254.100.1 in namespace `ns` that logs the
  // requests it decodes and takes control commands ("inject", "channels")
  // from a FIFO the test writes.
  struct Sim {
    RemoteLab::Proc proc;
    int control = -1;
    std::string requests;
  };

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (netns)";
    ASSERT_TRUE(lab_.ok()) << "cannot make the network namespaces";
    // The technician's PC reaches the relay namespace's other address too.
    ASSERT_TRUE(RemoteLab::Sh("ip -n " + lab_.tech() + " route add 10.13.2.0/24 via 10.13.1.2"));
    ca_ = lab_.TechRoot() + "/../ca";
    ASSERT_TRUE(RemoteLab::Sh("'" + BinPath("make-test-ca.sh") + "' '" + ca_ + "' " + kMapping));
    for (const std::string& root : {lab_.TechRoot(), lab_.ShopRoot()}) Settings(root);
    // The debug lines of the relay keeper tell when it has made its passes.
    ::setenv("QT_LOGGING_RULES", "korvain.remote.debug=true", 1);

    shopVci_ = StartSim(lab_.vci(), "shop-vci", kSn, true);
    relay_ = lab_.Start(lab_.relay(), "", "relay-server", {"--bind", "0.0.0.0", "-v"});
    mapping_ = lab_.Start(lab_.relay(), "", "mapping-double",
                          {"--bind", "0.0.0.0", "--port", "8443", "--ip", kMapping, "--cert",
                           ca_ + "/server.pem", "--key", ca_ + "/server.key"});
    ASSERT_TRUE(lab_.Says(relay_, "listening", 20000)) << ReadFile(relay_.out);
    ASSERT_TRUE(lab_.Says(mapping_, "listening", 20000)) << ReadFile(mapping_.out);

    // The workshop PC: its service, the VCI's persistent code kept from
    // before in the user's protected folder, its window.
    lab_.Start(lab_.shop(), lab_.ShopRoot(), "KorvainService", {});
    const std::string folder = lab_.ShopRoot() + "/users/0";
    ASSERT_TRUE(RemoteLab::Sh("mkdir -p -m 0700 '" + folder + "'"));
    const std::string codeFile = folder + "/longTimeCode.ini";
    std::ofstream(codeFile) << "[" << kSn << "]\r\nlongTimeCode=" << kCode << "\r\n";
    ASSERT_EQ(::chmod(codeFile.c_str(), 0600), 0);
    ASSERT_TRUE(PollUntil(
        [&] { return lab_.Description(lab_.ShopRoot()).find(kSn) != std::string::npos; }, 30000));
    shop_ = Open(lab_.shop(), lab_.ShopRoot());
  }
  void TearDown() override {
    for (Sim* sim : {&shopVci_, &techVci_})
      if (sim->control >= 0) ::close(sim->control);
  }

  // The technician's PC: its service and its window, and either the
  // loopback adapter (installed; the window switches it off at its start)
  // or a VCI of its own.
  void StartTechnician(bool ownVci) {
    if (ownVci) {
      ASSERT_TRUE(lab_.AddTechnicianVci());
      techVci_ = StartSim(lab_.techVci(), "tech-vci", kTechSn, false);
    } else {
      const std::string echoport = lab_.TechRoot() + "/program/Echoport";
      ASSERT_TRUE(RemoteLab::Sh("cp '" + BinPath("Echoport") + "' '" + echoport + "'"));
      std::string out;
      ASSERT_EQ(lab_.Run(lab_.tech(), lab_.TechRoot(), echoport, {"-i", "4"}, &out), 0) << out;
    }
    lab_.Start(lab_.tech(), lab_.TechRoot(), "KorvainService", {});
    tech_ = Open(lab_.tech(), lab_.TechRoot());
  }

  Sim StartSim(const std::string& ns, const std::string& name, const std::string& sn, bool echo) {
    Sim sim;
    const std::string dir = lab_.TechRoot() + "/..";
    const std::string fifo = dir + "/" + name + ".control";
    sim.requests = dir + "/" + name + ".requests";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write: the open does not wait for the simulator, and its
    // input stays open while the test holds it.
    sim.control = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<std::string> args{"-c",
                                  "exec \"$0\" \"$@\" < '" + fifo + "'",
                                  BinPath("vci-sim"),
                                  "--bind",
                                  "169.254.100.1",
                                  "--discovery",
                                  "--sn",
                                  sn,
                                  "--wifi",
                                  "--control",
                                  "--log",
                                  sim.requests};
    if (echo) args.push_back("--echo");
    sim.proc = lab_.Start(ns, "", "/bin/sh", args);
    return sim;
  }
  static void Control(const Sim& sim, const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(::write(sim.control, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The first CAN channel the simulator has open (0: none yet).
  unsigned CanChannel(const Sim& sim) {
    Control(sim, "channels");
    unsigned channel = 0;
    PollUntil(
        [&] {
          const std::string out = ReadFile(sim.proc.out);
          const size_t at = out.rfind("channels ");
          if (at == std::string::npos) return false;
          const size_t can = out.find("/0x5", at);
          if (can == std::string::npos) return false;
          const size_t start = out.rfind(' ', can) + 1;
          channel = static_cast<unsigned>(std::stoul(out.substr(start, can - start)));
          return true;
        },
        5000);
    return channel;
  }
  static size_t Queued(const Sim& sim) { return Count(ReadFile(sim.requests), "CMD_QUEUE_MSGS"); }

  // Every server of the program on the lab's addresses, so nothing waits
  // for a name look-up; the adapter tool from the PC's own program folder
  // unless `programDir` names another; then `more` lines.
  void Settings(const std::string& root, const std::string& programDir = "",
                const std::string& more = "") {
    ASSERT_TRUE(RemoteLab::Sh("mkdir -p '" + root + "/etc'"));
    std::ofstream(root + "/etc/korvain.conf")
        << "MappingServiceUrl = https://" << kMapping << ":8443\n"
        << "MappingCaFile = " << ca_ << "/ca.pem\n"
        << "CloudWebHost = " << kMapping << "\n"
        << "CloudApiUrl = https://" << kMapping << ":9\n"
        << "InternetCheckHost = " << kMapping << "\n"
        << "ServiceProgramDir = " << (programDir.empty() ? root + "/program" : programDir) << "\n"
        << more;
  }

  // The PC's window; with `asUser` (setpriv's options and the program that
  // runs the window's with its arguments) run as that user from `programs`,
  // a folder that user reaches holding a copy of the window's program and
  // its libraries (the build tree may lie where only root can enter).
  Window Open(const std::string& ns, const std::string& root,
              const std::vector<std::string>& asUser = {}, const std::string& programs = "") {
    Window w;
    w.commands = root + "/driver.commands";
    std::ofstream(w.commands).flush();
    if (asUser.empty()) {
      w.proc = lab_.Start(ns, root, "korvain-window-driver", {w.commands});
    } else {
      std::vector<std::string> args = asUser;
      args.push_back("HOME=" + root);
      for (const std::string& option : korvain::test::SanitizerOptionsFor(programs))
        args.push_back(option);
      args.insert(args.end(), {programs + "/korvain-window-driver", w.commands});
      w.proc = lab_.Start(ns, root, "/usr/bin/setpriv", args);
    }
    EXPECT_TRUE(lab_.Says(w.proc, "ready", 30000)) << ReadFile(w.proc.out);
    return w;
  }

  static void Do(const Window& w, const std::string& command) {
    std::ofstream(w.commands, std::ios::app) << command << "\n";
  }
  // Waits for `text` in the window's output after what was seen so far and
  // moves past it.
  bool Next(Window& w, const std::string& text, int ms = kWaitMs) {
    size_t at = std::string::npos;
    PollUntil(
        [&] {
          at = ReadFile(w.proc.out).find(text, w.seen);
          return at != std::string::npos;
        },
        ms, 50);
    if (at == std::string::npos) return false;
    w.seen = at + text.size();
    return true;
  }
  // The technician enters the serial number and `code` and confirms.
  void Connect(const std::string& code) {
    Do(tech_, std::string("type lineEdit_Num_RemoteVIC ") + kSn);
    Do(tech_, "click Btn_Remote_Connect");
    Do(tech_, "type lineEdit_Passcode " + code);
    Do(tech_, "click Btn__Verification_Confirm");
  }
  // The same with the right code, up to the session page: the adapter
  // step, then relay mode (17, then 16).
  void ConnectAndGetTheSession() {
    Connect(kCode);
    ASSERT_TRUE(Next(tech_, "echoport -e")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "mailbox-write 17")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "mailbox-write 16")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "page 7")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "toast connection established successfully"))
        << ReadFile(tech_.proc.out);
  }
  bool AdapterUp() {
    const std::string links =
        korvain::test::CommandOutput("ip -n " + lab_.tech() + " -o link show");
    for (size_t at = links.find("korvainq"); at != std::string::npos;
         at = links.find("korvainq", at + 1)) {
      const size_t start = links.rfind('\n', at) + 1;
      const std::string line = links.substr(start, links.find('\n', at) - start);
      if (line.find(",UP") != std::string::npos || line.find("<UP") != std::string::npos)
        return true;
    }
    return false;
  }
  std::string Logins() { return "client " + std::string(kSn) + " logged in"; }
  // The command byte of a PC's service mailbox.
  static int MailboxCommand(const std::string& pcRoot) {
    const std::string area = ReadFile(pcRoot + "/run/shm/KorvainVciShareMemoryFunc");
    return area.empty() ? -1 : static_cast<unsigned char>(area[0]);
  }
  // How often the workshop's relay client has logged in so far.
  size_t ShopLogins() { return Count(ReadFile(relay_.out), Logins()); }
  void Quit(Window& w) {
    Do(w, "quit");
    EXPECT_TRUE(Next(w, "ended", 30000)) << ReadFile(w.proc.out);
  }

  RemoteLab lab_;
  std::string ca_;
  RemoteLab::Proc relay_, mapping_;
  Sim shopVci_, techVci_;
  Window shop_, tech_;
};

TEST_F(RemoteWindows, RelaySessionFromWindowToWindow) {
  StartTechnician(false);
  // The workshop window gives the kept code back to the VCI, shows it, and
  // its keeper logs in to the relay server.
  ASSERT_TRUE(Next(shop_, std::string("text Edit_Remote_AuthCode=") + kCode))
      << ReadFile(shop_.proc.out);
  ASSERT_TRUE(lab_.Says(relay_, Logins(), kWaitMs)) << ReadFile(relay_.out);
  ASSERT_TRUE(Next(tech_, "enabled Btn_Remote_Connect 1")) << ReadFile(tech_.proc.out);

  {
    SCOPED_TRACE("wrong code");
    Connect("111111");
    ASSERT_TRUE(Next(tech_, "echoport -e")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "echoport -d")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "toast Password error")) << ReadFile(tech_.proc.out);
    EXPECT_TRUE(lab_.Says(relay_, std::string("controller ") + kSn + " login result 2", 5000));
    EXPECT_TRUE(PollUntil([&] { return !AdapterUp(); }, 10000)) << "the adapter stayed up";
  }

  {
    SCOPED_TRACE("right code");
    ASSERT_NO_FATAL_FAILURE(ConnectAndGetTheSession());
    EXPECT_TRUE(lab_.Says(mapping_, std::string("record start ") + kSn + " authorized"))
        << ReadFile(mapping_.out);
    EXPECT_TRUE(AdapterUp());
    // The workshop window shows the session too.
    EXPECT_TRUE(Next(shop_, "page 7")) << ReadFile(shop_.proc.out);

    std::string out;
    const int code = lab_.Run(lab_.tech(), lab_.TechRoot(), "j2534-probe",
                              {"--name", "IP=169.254.100.1", "--script", "version"}, &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("firmware \"VCI-SIM 1.0.0\""), std::string::npos) << out;

    Do(tech_, "click Btn_Remote_End");
    Do(tech_, "click Btn_Exit_Remote_Confirm");
    ASSERT_TRUE(Next(tech_, "echoport -d")) << ReadFile(tech_.proc.out);
    EXPECT_TRUE(Next(tech_, "mailbox-write 17")) << ReadFile(tech_.proc.out);
    EXPECT_TRUE(Next(tech_, "page 1")) << ReadFile(tech_.proc.out);
    EXPECT_TRUE(lab_.Says(mapping_, std::string("record end ") + kSn + " authorized"))
        << ReadFile(mapping_.out);
    EXPECT_TRUE(PollUntil([&] { return !AdapterUp(); }, 10000)) << "the adapter stayed up";
  }

  {
    SCOPED_TRACE("remote assistance off");
    // The workshop side is back to waiting for a technician.
    ASSERT_TRUE(Next(shop_, "page 1")) << ReadFile(shop_.proc.out);
    ASSERT_TRUE(PollUntil([&] { return Count(ReadFile(relay_.out), Logins()) >= 2; }, kWaitMs))
        << ReadFile(relay_.out);
    Do(shop_, "click Btn_Disable_Remote");
    ASSERT_TRUE(Next(shop_, "text Btn_Disable_Remote=Remote On")) << ReadFile(shop_.proc.out);
    // Two passes of the keeper with the switch off: a login it had begun
    // before has ended by then.
    const std::string off = "relay keeper: remote assistance off";
    ASSERT_TRUE(Next(shop_, off) && Next(shop_, off)) << ReadFile(shop_.proc.out);
    const size_t logins = Count(ReadFile(relay_.out), Logins());
    ASSERT_TRUE(Next(shop_, off) && Next(shop_, off)) << ReadFile(shop_.proc.out);
    EXPECT_EQ(Count(ReadFile(relay_.out), Logins()), logins) << ReadFile(relay_.out);

    Do(shop_, "click Btn_Disable_Remote");
    ASSERT_TRUE(Next(shop_, "text Btn_Disable_Remote=Remote Off")) << ReadFile(shop_.proc.out);
    EXPECT_TRUE(
        PollUntil([&] { return Count(ReadFile(relay_.out), Logins()) == logins + 1; }, kWaitMs))
        << ReadFile(relay_.out);
  }

  // Both windows close cleanly.
  for (Window* w : {&tech_, &shop_}) {
    Do(*w, "quit");
    EXPECT_TRUE(Next(*w, "ended", 20000)) << ReadFile(w->proc.out);
  }
}

// The technician is a member of the service's group (nobody, with nogroup
// standing for korvain) and the adapter tool comes from the runtime as a
// package installs it.  Root installed the adapter and left it up.
TEST_F(RemoteWindows, GroupMemberRunsRelaySessionsInTheInstalledLayout) {
  // setpriv keeps root's rights up to its own exec: the user's programs are
  // started through env, which runs as the user alone.
  const std::vector<std::string> member{"--reuid=65534", "--regid=65534", "--clear-groups",
                                        "/usr/bin/env"};
  const std::string all = lab_.TechRoot() + "/..";
  const std::string dest = all + "/installed";
  // Under the lock of the installs from this build (tests/install/check-install.sh).
  const std::string build = KORVAIN_BUILD_DIR;
  ASSERT_TRUE(RemoteLab::Sh("flock '" + build + "/install.lock' env DESTDIR='" + dest +
                            "' '" KORVAIN_CMAKE_COMMAND "' --install '" + build +
                            "' --prefix /opt/korvain --component runtime"));
  const std::string folder = dest + "/opt/korvain/" KORVAIN_SERVICE_INSTALL_DIR;
  const std::string echoport = folder + "/Echoport";
  struct stat st {};
  ASSERT_EQ(::stat(echoport.c_str(), &st), 0) << echoport;
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "only root and the group may run it";
  std::string out;
  ASSERT_EQ(lab_.Run(lab_.tech(), lab_.TechRoot(), echoport, {"-i", "4"}, &out), 0) << out;
  ASSERT_TRUE(AdapterUp());

  // The member's PC: its service (root), whose mailbox the group writes;
  // the window of the member, who owns the PC's root.
  Settings(lab_.TechRoot(), folder, "ServiceGroup = nogroup\n");
  ASSERT_TRUE(RemoteLab::Sh("chmod 0755 '" + all + "' '" + ca_ + "' && chown -R 65534:65534 '" +
                            lab_.TechRoot() + "'"));
  const std::string programs = all + "/member-programs";
  ASSERT_TRUE(korvain::test::CopyBuiltPrograms(programs, {"korvain-window-driver"}));
  lab_.Start(lab_.tech(), lab_.TechRoot(), "KorvainService", {});
  tech_ = Open(lab_.tech(), lab_.TechRoot(), member, programs);
  ASSERT_TRUE(Next(shop_, std::string("text Edit_Remote_AuthCode=") + kCode))
      << ReadFile(shop_.proc.out);
  ASSERT_TRUE(lab_.Says(relay_, Logins(), kWaitMs)) << ReadFile(relay_.out);
  ASSERT_TRUE(Next(tech_, "enabled Btn_Remote_Connect 1")) << ReadFile(tech_.proc.out);

  {
    SCOPED_TRACE("before the rights step");
    Connect(kCode);
    ASSERT_TRUE(Next(tech_, "echoport -e")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "toast enable netcard failure")) << ReadFile(tech_.proc.out);
    // A command after the toast: the set-up's end has been handled by then.
    Do(tech_, "type lineEdit_Passcode ");
    ASSERT_TRUE(Next(tech_, "typed lineEdit_Passcode")) << ReadFile(tech_.proc.out);
    const std::string said = ReadFile(tech_.proc.out);
    EXPECT_EQ(said.find("mailbox-write"), std::string::npos) << said;
    EXPECT_EQ(said.find("page 7"), std::string::npos) << said;
    EXPECT_TRUE(AdapterUp()) << "the adapter root left up changed";
  }

  // The installation's rights step (README, "Install on a PC").
  ASSERT_TRUE(RemoteLab::Sh("chgrp nogroup '" + echoport + "' && chmod 0750 '" + echoport +
                            "' && setcap cap_net_admin+ep '" + echoport + "'"));
  {
    SCOPED_TRACE("a user outside the group");
    EXPECT_NE(lab_.Run(lab_.tech(), "", "/usr/bin/setpriv",
                       {"--reuid=65533", "--regid=65533", "--clear-groups", "/usr/bin/env",
                        echoport, "-d"},
                       &out),
              0)
        << out;
    EXPECT_TRUE(AdapterUp());
  }

  {
    SCOPED_TRACE("after the rights step");
    // The member switches the adapter, and only that.
    std::vector<std::string> install = member;
    install.insert(install.end(), {echoport, "-i", "3"});
    EXPECT_EQ(lab_.Run(lab_.tech(), "", "/usr/bin/setpriv", install, &out), 255) << out;
    EXPECT_EQ(korvain::test::CommandOutput("ip -n " + lab_.tech() + " -o link show korvainq0001"),
              "");
    std::vector<std::string> off = member;
    off.insert(off.end(), {echoport, "-d"});
    ASSERT_EQ(lab_.Run(lab_.tech(), "", "/usr/bin/setpriv", off, &out), 0) << out;
    ASSERT_FALSE(AdapterUp());
    ASSERT_NO_FATAL_FAILURE(ConnectAndGetTheSession());
    EXPECT_TRUE(AdapterUp());
    const int code = lab_.Run(lab_.tech(), lab_.TechRoot(), "j2534-probe",
                              {"--name", "IP=169.254.100.1", "--script", "version"}, &out);
    EXPECT_EQ(code, 0) << out;

    Do(tech_, "click Btn_Remote_End");
    Do(tech_, "click Btn_Exit_Remote_Confirm");
    ASSERT_TRUE(Next(tech_, "echoport -d")) << ReadFile(tech_.proc.out);
    EXPECT_TRUE(Next(tech_, "page 1")) << ReadFile(tech_.proc.out);
    EXPECT_TRUE(PollUntil([&] { return !AdapterUp(); }, 10000)) << "the adapter stayed up";
    const std::string said = ReadFile(tech_.proc.out);
    EXPECT_EQ(said.find("disable netcard failure"), std::string::npos) << said;
  }

  // The member's language: kept in the member's own folder across the
  // restart, and not another member's.
  {
    SCOPED_TRACE("the member's language");
    Do(tech_, "click Btn_Setting");
    Do(tech_, "language 0");
    Do(tech_, "confirm");
    ASSERT_TRUE(Next(tech_, "confirmed")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "ended")) << ReadFile(tech_.proc.out);
    // The program starts again (exit code 100) in the member's language.
    tech_ = Open(lab_.tech(), lab_.TechRoot(), member, programs);
    EXPECT_TRUE(Next(tech_, "language zh")) << ReadFile(tech_.proc.out);
    // Another member (uid 65533) still has the default (LC_ALL=C: English).
    const std::vector<std::string> other{"--reuid=65533", "--regid=65534", "--clear-groups",
                                         "/usr/bin/env", "LC_ALL=C"};
    Window second = Open(lab_.tech(), lab_.TechRoot(), other, programs);
    EXPECT_TRUE(Next(second, "language en")) << ReadFile(second.proc.out);
    Quit(second);
  }
  for (Window* w : {&tech_, &shop_}) Quit(*w);
}

// Over the LAN: a listen port below the range switches nothing; the
// technician's window listens, the workshop's connects with its VCI's code,
// and the technician's PC drives the workshop's VCI; closing the workshop's
// window ends the session on the technician's side (the adapter off, relay
// mode off), and closing the technician's window ends it on the workshop's
// side.
TEST_F(RemoteWindows, LanSessionEndsWithEitherWindow) {
  ASSERT_NO_FATAL_FAILURE(StartTechnician(false));
  Do(tech_, "click Btn_Remote");
  Do(tech_, "click Btn_Remote_P2P");
  ASSERT_TRUE(Next(tech_, "page 20")) << ReadFile(tech_.proc.out);
  {
    SCOPED_TRACE("a port below the range");
    Do(tech_, "type lineEdit_ServerPort 4999");
    Do(tech_, "click Btn_Remote_Listen");
    ASSERT_TRUE(Next(tech_, "toast Ports between 5000 and 65535")) << ReadFile(tech_.proc.out);
    EXPECT_EQ(MailboxCommand(lab_.TechRoot()), korvain::wire::VCI_FUNC_RELAY_OFF);
    const std::string out = ReadFile(tech_.proc.out);
    EXPECT_EQ(out.find("echoport"), std::string::npos) << out;
    EXPECT_EQ(out.find("mailbox-write"), std::string::npos) << out;
    EXPECT_FALSE(AdapterUp());
  }
  for (const bool closeWorkshop : {true, false}) {
    SCOPED_TRACE(closeWorkshop ? "the workshop's window closes" : "the technician's closes");
    ASSERT_TRUE(Next(shop_, std::string("text Edit_Remote_AuthCode=") + kCode))
        << ReadFile(shop_.proc.out);
    Do(tech_, "type lineEdit_ServerPort 24000");
    Do(tech_, "click Btn_Remote_Listen");
    ASSERT_TRUE(Next(tech_, "echoport -e")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "mailbox-write 16")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "visible widget_Verification_5 1")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(PollUntil([&] { return AdapterUp(); }, 10000)) << "the adapter stayed down";

    Do(shop_, "click Btn_Remote");
    Do(shop_, "click Btn_Remote_P2P");
    ASSERT_TRUE(Next(shop_, "page 20")) << ReadFile(shop_.proc.out);
    Do(shop_, "type lineEdit_CServerAddr 10.13.3.1");
    Do(shop_, "type lineEdit_CServerPort 24000");
    Do(shop_, "click Btn_Remote_Conn");
    ASSERT_TRUE(Next(shop_, "page 7")) << ReadFile(shop_.proc.out);
    ASSERT_TRUE(Next(tech_, "page 7")) << ReadFile(tech_.proc.out);

    // The technician's PC drives the workshop's VCI: its answers and the
    // messages it echoes come back.
    std::string out;
    const int code =
        lab_.Run(lab_.tech(), lab_.TechRoot(), "j2534-probe",
                 {"--name", "IP=169.254.100.1", "--script", "full", "--messages", "4"}, &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("firmware \"VCI-SIM 1.0.0\""), std::string::npos) << out;
    EXPECT_NE(out.find("4 message(s)"), std::string::npos) << out;

    if (closeWorkshop) {
      // The monitor switches both back in its pass; the page follows it.
      Quit(shop_);
      EXPECT_TRUE(Next(tech_, "echoport -d")) << ReadFile(tech_.proc.out);
      EXPECT_TRUE(Next(tech_, "mailbox-write 17")) << ReadFile(tech_.proc.out);
      ASSERT_TRUE(Next(tech_, "page 20")) << ReadFile(tech_.proc.out);
      EXPECT_TRUE(PollUntil([&] { return !AdapterUp(); }, 10000)) << "the adapter stayed up";
      shop_ = Open(lab_.shop(), lab_.ShopRoot());
    } else {
      Quit(tech_);
      EXPECT_TRUE(Next(shop_, "page 20")) << ReadFile(shop_.proc.out);
      Quit(shop_);
    }
  }
}

// J2534 over the network: the technician's PC drives the workshop's VCI
// through its own.  A message injected on either simulator arrives on the
// other; closing either window ends the session on the other side.
TEST_F(RemoteWindows, J2534OverTheNetworkEndsWithEitherWindow) {
  ASSERT_NO_FATAL_FAILURE(StartTechnician(true));
  ASSERT_TRUE(Next(tech_, std::string("text Lable_VCIID=") + kTechSn)) << ReadFile(tech_.proc.out);
  Do(tech_, "click Btn_Remote");
  size_t loginsBefore = 0;  // of the workshop windows before this one
  for (const bool closeWorkshop : {true, false}) {
    SCOPED_TRACE(closeWorkshop ? "the workshop's window closes" : "the technician's closes");
    ASSERT_TRUE(Next(shop_, std::string("text Edit_Remote_AuthCode=") + kCode))
        << ReadFile(shop_.proc.out);
    ASSERT_TRUE(PollUntil([&] { return ShopLogins() > loginsBefore; }, kWaitMs))
        << ReadFile(relay_.out);

    Do(tech_, std::string("type lineEdit_Num_RemoteVIC ") + kSn);
    Do(tech_, "click Btn_Shadowlane");
    Do(tech_, std::string("type lineEdit_Passcode ") + kCode);
    Do(tech_, "click Btn__Verification_Confirm");
    Do(tech_, "accept ShadowlaneConfigClass");
    ASSERT_TRUE(Next(tech_, "accepted ShadowlaneConfigClass")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "page 7")) << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(tech_, "toast connection established successfully"))
        << ReadFile(tech_.proc.out);
    ASSERT_TRUE(Next(shop_, "page 7")) << ReadFile(shop_.proc.out);

    if (closeWorkshop) {
      for (const bool fromWorkshop : {true, false}) {
        SCOPED_TRACE(fromWorkshop ? "injected on the workshop's VCI" : "on the technician's");
        const Sim& from = fromWorkshop ? shopVci_ : techVci_;
        const Sim& to = fromWorkshop ? techVci_ : shopVci_;
        const unsigned channel = CanChannel(from);
        ASSERT_NE(channel, 0u) << ReadFile(from.proc.out);
        const size_t before = Queued(to);
        Control(from, "inject " + std::to_string(channel) + " 1");
        EXPECT_TRUE(PollUntil([&] { return Queued(to) > before; }, 10000)) << ReadFile(to.requests);
      }
      Quit(shop_);
      EXPECT_TRUE(Next(tech_, "page 1")) << ReadFile(tech_.proc.out);
      loginsBefore = ShopLogins();
      shop_ = Open(lab_.shop(), lab_.ShopRoot());
    } else {
      Quit(tech_);
      EXPECT_TRUE(Next(shop_, "page 1")) << ReadFile(shop_.proc.out);
      Quit(shop_);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Driver packages of a member of the service's group in the installed layout
// (nobody, with nogroup standing for korvain): the service of a DESTDIR
// install runs as root on a root whose data folder and machine hive are
// root's; the member drives the driver page (korvain-drivers, the page
// without a window) against the web API double, which serves signed
// stand-in packages.  The member installs, switches off and uninstalls a
// package through the service and sees each change in the page's rows and
// the registry; packages whose signature names another package or archive
// (BMW's signed package offered as BENZ's among them), and a local archive
// without one, are refused with the reason; a user outside the group is
// told why.
namespace {

constexpr uid_t kOutsider = 65533;  // neither root nor in nogroup

class MemberDriverPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (another user, a network namespace)";
    std::string why;
    ASSERT_TRUE(korvain::test::EnterPrivateNetwork(false, &why)) << why;
    root_ = std::make_unique<korvain::test::TempRoot>();
    const std::string root = Root();
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // Under the lock of the installs from this build (tests/install/check-install.sh).
    const std::string build = KORVAIN_BUILD_DIR;
    const std::string dest = root + "/installed";
    ASSERT_TRUE(Sh("flock '" + build + "/install.lock' env DESTDIR='" + dest + "' '" +
                   KORVAIN_CMAKE_COMMAND "' --install '" + build +
                   "' --prefix /opt/korvain --component runtime"));
    const std::string service =
        dest + "/opt/korvain/" KORVAIN_SERVICE_INSTALL_DIR "/KorvainService";

    // The publisher's key, the web API double's certificates and packages:
    // Korvain_BMW and Korvain_VW signed as themselves, version 1.0.0;
    // Korvain_GM with the signature of BMW's package.
    ASSERT_TRUE(Sh("'" + BinPath("make-test-ca.sh") + "' '" + root + "/ca' 127.0.0.1"));
    ASSERT_TRUE(Sh("chmod 0755 '" + root + "/ca' && chmod 0644 '" + root + "/ca/ca.pem'"));
    ASSERT_TRUE(Sh("'" + BinPath("companion-sign") + "' keygen '" + root + "/publisher.pem' '" +
                   root + "/publisher.pub' && chmod 0644 '" + root + "/publisher.pub'"));
    const std::string maker = "'" + BinPath("make-driver-package.sh") + "' ";
    const auto signedAs = [&](const std::string& package) {
      return maker + "--signing-key '" + root + "/publisher.pem' --package " + package +
             " --version 1.0.0 ";
    };
    packages_ = root + "/packages";
    ASSERT_TRUE(Sh(signedAs("BMW") + "'" + packages_ + "/Korvain_BMW.zip' BMW_Probewell.exe"));
    ASSERT_TRUE(Sh(signedAs("VW") + "'" + packages_ + "/Korvain_VW.zip'"));
    ASSERT_TRUE(Sh(maker + "'" + packages_ + "/Korvain_GM.zip' && cp '" + packages_ +
                   "/Korvain_BMW.zip.sig' '" + packages_ + "/Korvain_GM.zip.sig'"));
    // A member's local archives: signed; another archive with that
    // signature; unsigned; BMW's signed package and signature as BENZ's.
    local_ = root + "/local";
    ASSERT_TRUE(Sh(signedAs("GM") + "'" + local_ + "/GM_mine.zip' && " + maker + "'" + local_ +
                   "/GM_other.zip' GM_other.exe && cp '" + local_ + "/GM_mine.zip.sig' '" + local_ +
                   "/GM_other.zip.sig' && cp '" + local_ + "/GM_mine.zip' '" + local_ +
                   "/GM_unsigned.zip' && cp '" + packages_ + "/Korvain_BMW.zip' '" + local_ +
                   "/BENZ_copy.zip' && cp '" + packages_ + "/Korvain_BMW.zip.sig' '" + local_ +
                   "/BENZ_copy.zip.sig' && chmod -R a+rX '" + local_ + "'"));

    ASSERT_TRUE(
        Sh("mkdir -p '" + root + "/etc' '" + root + "/C/Program Files (x86)/Korvain Serial'"));
    std::ofstream(root + "/etc/korvain.conf")
        << "ServiceGroup = nogroup\n"
        << "CloudApiUrl = https://127.0.0.1:8443\n"
        << "CloudCaFile = " << root << "/ca/ca.pem\n"
        << "PublisherKeyFile = " << root << "/publisher.pub\n";
    // The member's own folder below this root (its home's in the installed
    // layout), and the programs it runs from a folder it reaches.
    for (const uid_t uid : {korvain::test::kNobody, kOutsider}) {
      const std::string own = root + "/users/" + std::to_string(uid);
      ASSERT_TRUE(Sh("mkdir -p -m 0700 '" + own + "' && chown " + std::to_string(uid) + ":" +
                     std::to_string(uid) + " '" + own + "'"));
    }
    programs_ = root + "/member-programs";
    ASSERT_TRUE(korvain::test::CopyBuiltPrograms(programs_, {"korvain-drivers"}));

    cloud_ =
        korvain::test::Spawn({BinPath("cloud-server"), "--bind", "127.0.0.1", "--port", "8443",
                              "--cert", root + "/ca/server.pem", "--key", root + "/ca/server.key",
                              "--driver-packages", packages_, "--driver-version", "1.0.0"},
                             root + "/cloud.out");
    service_ = korvain::test::Spawn({service}, root + "/service.out");
    ASSERT_GT(cloud_, 0);
    ASSERT_GT(service_, 0);
    ASSERT_TRUE(PollUntil([&] {
      struct stat st {};
      return ::stat((root + "/run/" + korvain::wire::kServiceInboxSocket).c_str(), &st) == 0;
    })) << ReadFile(root + "/service.out");
    ASSERT_TRUE(PollUntil([&] {
      return ReadFile(root + "/cloud.out").find("listening") != std::string::npos;
    })) << ReadFile(root + "/cloud.out");
  }
  void TearDown() override {
    korvain::test::StopChild(service_, 10000);
    korvain::test::StopChild(cloud_, 10000);
  }

  std::string Root() const { return root_->path(); }
  static bool Sh(const std::string& command) { return RemoteLab::Sh(command); }
  // The driver page run by `uid` (a member unless said otherwise): its
  // toasts and rows, and whether the package ended as asked.
  korvain::test::RunResult Page(const std::vector<std::string>& command,
                                uid_t uid = korvain::test::kNobody) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> argv = {
        "/usr/bin/setpriv",         "--reuid=" + id, "--regid=" + id,
        "--clear-groups",           "/usr/bin/env",  "HOME=" + Root() + "/users/" + id,
        "QT_QPA_PLATFORM=offscreen"};
    for (const std::string& option : korvain::test::SanitizerOptionsFor(programs_))
      argv.push_back(option);
    argv.push_back(programs_ + "/korvain-drivers");
    argv.insert(argv.end(), command.begin(), command.end());
    return korvain::test::RunCaptured(argv);
  }
  std::string Value(const std::string& package, const std::string& name) const {
    std::string text;
    return korvain::platform::Registry::GetString(korvain::platform::RegHive::LocalMachine,
                                                  korvain::wire::DriverPackageKey(package), name,
                                                  text)
               ? text
               : "(missing)";
  }
  std::string Log() const {
    return ReadFile(Root() + "/C/Program Files (x86)/Korvain Serial/service.log");
  }
  // The page's row of `id` as it printed it, its words after the id joined
  // by single blanks.
  static std::string Row(const std::string& out, const std::string& id) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string word, row;
      if (!(words >> word) || word != id) continue;
      while (words >> word) row += (row.empty() ? "" : " ") + word;
      return row;
    }
    return "(no row)";
  }

  std::unique_ptr<korvain::test::TempRoot> root_;
  std::string packages_, local_, programs_;
  pid_t cloud_ = -1;
  pid_t service_ = -1;
};

TEST_F(MemberDriverPackages, GroupMemberChangesDriverPackagesThroughTheService) {
  const std::string sn = "W9CC2412A00000E2";
  const std::string data = Root() + "/C/ProgramData/Korvain";
  {
    SCOPED_TRACE("install from the server");
    const auto run = Page({"--sn", sn, "install", "Korvain_BMW"});
    EXPECT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_EQ(Row(run.out, "Korvain_BMW"), "Installed installed 1.0.0 latest 1.0.0") << run.out;
    EXPECT_EQ(Value("BMW", "InstallPath"), "C:\\ProgramData\\Korvain\\BMW");
    EXPECT_EQ(Value("BMW", "InstallVersion"), "1.0.0");
    EXPECT_EQ(Value("BMW", "IsDisable"), "0");
    struct stat st {};
    ASSERT_EQ(::stat((data + "/BMW/BMW_Probewell.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the service's, which starts it";
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_NE(Log().find("driver package install from uid 65534 done: BMW"), std::string::npos)
        << Log();
  }
  {
    SCOPED_TRACE("signatures of other packages and archives, and none");
    auto run = Page({"--sn", sn, "install", "Korvain_GM"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("toast: Download failed\nThe package's signature is another package's"),
              std::string::npos)
        << run.out;
    run = Page({"install-local", local_ + "/GM_other.zip"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(
        run.out.find("toast: Unzip file failed\nThe package is not the one its signature names"),
        std::string::npos)
        << run.out;
    const std::string refused = "driver package install from uid 65534 refused at " + Root() +
                                "/run/" + korvain::wire::kServiceInboxSocket + ": ";
    EXPECT_NE(Log().find(refused + "the package is not the one its signature names (GM)"),
              std::string::npos)
        << Log();
    run = Page({"install-local", local_ + "/BENZ_copy.zip"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(
        run.out.find("toast: Unzip file failed\nThe package's signature is another package's"),
        std::string::npos)
        << run.out;
    EXPECT_NE(Log().find(refused + "the signature is another package's (BENZ: signed for BMW)"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Value("BENZ", "InstallPath"), "(missing)");
    EXPECT_FALSE(std::filesystem::exists(data + "/BENZ"));
    run = Page({"install-local", local_ + "/GM_unsigned.zip"});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("its signature beside it: " + local_ + "/GM_unsigned.zip.sig"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Value("GM", "InstallPath"), "(missing)");
    EXPECT_FALSE(std::filesystem::exists(data + "/GM"));
  }
  {
    SCOPED_TRACE("a signed local archive");
    const auto run = Page({"install-local", local_ + "/GM_mine.zip"});
    EXPECT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_EQ(Value("GM", "InstallPath"), "C:\\ProgramData\\Korvain\\GM");
    EXPECT_EQ(Value("GM", "InstallVersion"), "1.0.0") << "its signature's";
    EXPECT_EQ(Value("GM", "IsDisable"), "0");
  }
  {
    SCOPED_TRACE("a user outside the group");
    const auto run = Page({"--sn", sn, "install", "Korvain_VW"}, kOutsider);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("toast: Download failed\nOnly root and the members of the group "
                           "\"nogroup\" may change driver packages"),
              std::string::npos)
        << run.out;
    const auto off = Page({"disable", "Korvain_BMW"}, kOutsider);
    EXPECT_NE(off.out.find("Only root and the members of the group"), std::string::npos) << off.out;
    EXPECT_EQ(Value("BMW", "IsDisable"), "0");
    EXPECT_EQ(Value("VW", "InstallPath"), "(missing)");
  }
  {
    SCOPED_TRACE("switch off, uninstall");
    auto run = Page({"disable", "Korvain_BMW"});
    EXPECT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_EQ(Value("BMW", "IsDisable"), "1");
    EXPECT_EQ(Row(run.out, "Korvain_BMW"), "Disabled installed 1.0.0") << run.out;
    run = Page({"uninstall", "Korvain_BMW"});
    EXPECT_EQ(run.exitCode, 0) << run.out << Log();
    EXPECT_FALSE(std::filesystem::exists(data + "/BMW"));
    EXPECT_FALSE(korvain::platform::Registry::KeyExists(korvain::platform::RegHive::LocalMachine,
                                                        korvain::wire::DriverPackageKey("BMW")));
  }
  // Nothing of the hand-overs stays in the data folder.
  for (const auto& e : std::filesystem::directory_iterator(data))
    EXPECT_EQ(e.path().filename(), "GM") << e.path();
}

}  // namespace
