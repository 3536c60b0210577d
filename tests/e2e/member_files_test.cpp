// What a member of the service's group writes with the installed programs.
//
// The build is installed under DESTDIR as a package installs it; the PC's
// root, the installation and everything else of the test belong to root.
// The service and the doubles run as root (the VCI simulator behind a veth
// pair, so the service finds it; the web API and file storage double with a
// test CA); the member (nobody, with nogroup standing for korvain) runs, in a
// clean environment and from a folder of its own, the main window (the
// window driver beside the installed program, with the installed libraries)
// through the settings page (system log, automatic start), an e-mail login,
// the diagnosis host (its module set in the member's folder, the brand module
// downloaded and run) and the workshop's persistent code, then the relay,
// J2534, WiFi, cloud and mailbox tools, then the window once more.  The trees
// before and after show that nothing the member wrote lies outside the
// member's own folders (its folder of the PC, its home, its temporary and
// run-time folders) and the mailbox, the group's place; and each file is
// found where the README's table puts it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/Registry.h"
#include "support/Netns.h"
#include "support/ScopedEnv.h"
#include "wire/DriverPackages.h"

namespace {

using korvain::test::BinPath;
using korvain::test::PollUntil;
using korvain::test::ReadFile;

constexpr uid_t kMember = korvain::test::kNobody;
constexpr const char* kSn = "W9CC2412A00000A1";
constexpr const char* kVciAddress = "169.254.42.2";
constexpr const char* kCloud = "127.0.42.1";
constexpr const char* kLogin = "member@example.org";
constexpr const char* kPassword = "pw-Zq8x-member";
constexpr int kWaitMs = 60000;
// The language the member keeps, in the member's folder of the PC.
constexpr const char* kLanguageValues =
    "registry/HKEY_CURRENT_USER/Software/Settings/Korvain/.values";

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// What one entry of a tree looked like.
struct Entry {
  mode_t mode = 0;
  uid_t uid = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const Entry& o) const {
    return mode == o.mode && uid == o.uid && size == o.size && mtimeNs == o.mtimeNs;
  }
};
using Tree = std::map<std::string, Entry>;

void Walk(const std::string& dir, Tree& tree) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    tree[path] = {st.st_mode, st.st_uid, st.st_size,
                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    if (S_ISDIR(st.st_mode)) Walk(path, tree);
  }
  ::closedir(d);
}

bool Below(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> Files(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class MemberFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, another user)";
    ASSERT_TRUE(pcNs_.ok() && vciNs_.ok()) << "cannot make the network namespaces";
    const std::string id = std::to_string(::getpid());
    ASSERT_TRUE(korvain::test::VethPair("kmp" + id, pcNs_.name(), "kmv" + id, vciNs_.name()));
    ASSERT_TRUE(korvain::test::LinkUp(pcNs_.name(), "kmp" + id, "169.254.42.5/16"));
    ASSERT_TRUE(korvain::test::LinkUp(vciNs_.name(), "kmv" + id, std::string(kVciAddress) + "/16"));
    // Unprivileged ICMP echo, as a Debian system allows it (the internet check).
    ASSERT_TRUE(Sh("ip netns exec " + pcNs_.name() +
                   " sh -c 'echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range'"));

    all_ = temp_.path();
    pc_ = all_ + "/pc";
    own_ = pc_ + "/users/" + std::to_string(kMember);
    home_ = all_ + "/home";
    tmp_ = all_ + "/tmp";
    run_ = all_ + "/run-user";
    cwd_ = all_ + "/cwd";
    out_ = all_ + "/out";
    ASSERT_TRUE(Sh("chmod 0755 " + Quote(all_) + " && mkdir -p " + Quote(pc_ + "/etc") + " " +
                   Quote(out_) + " " + Quote(all_ + "/keys")));
    Install();
    Doubles();
    PcRoot();
    Start(pcNs_.name(), {program_ + "/libexec/korvain/KorvainService"}, "service");
    ASSERT_TRUE(PollUntil(
        [&] {
          return ReadFile(pc_ + "/run/shm/KorvainVciShareMemory").find(kSn) != std::string::npos;
        },
        30000))
        << ReadFile(out_ + "/service.out");
  }
  void TearDown() override {
    for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) korvain::test::StopChild(*it, 5000);
  }

  // The runtime and the test tools, as a package installs them; the window
  // driver stands beside the installed program (the same window).
  void Install() {
    const std::string build = KORVAIN_BUILD_DIR;
    for (const char* component : {"runtime", "testtools"})
      ASSERT_TRUE(Sh("flock " + Quote(build + "/install.lock") +
                     " env DESTDIR=" + Quote(all_ + "/installed") + " " +
                     Quote(KORVAIN_CMAKE_COMMAND) + " --install " + Quote(build) +
                     " --prefix /opt/korvain --component " + component + " >/dev/null"));
    program_ = all_ + "/installed/opt/korvain";
    ASSERT_TRUE(Sh("cp " + Quote(BinPath("korvain-window-driver")) + " " +
                   Quote(program_ + "/bin/") + " && chmod 0755 " +
                   Quote(program_ + "/bin/korvain-window-driver")));
  }

  // The VCI, the web API and file storage with the advertising pack, the
  // diagnosis modules (signed by the publisher) and the member's account.
  void Doubles() {
    const std::string bin = program_ + "/bin", keys = all_ + "/keys", store = all_ + "/store";
    ASSERT_TRUE(Sh(Quote(bin + "/make-test-ca.sh") + " " + Quote(all_ + "/ca") + " " + kCloud +
                   " >/dev/null 2>&1 && chmod -R a+rX " + Quote(all_ + "/ca")));
    ASSERT_TRUE(Sh(Quote(bin + "/companion-sign") + " keygen " + Quote(keys + "/publisher.pem") +
                   " " + Quote(keys + "/publisher.pub") + " >/dev/null && chmod 0755 " +
                   Quote(keys) + " && chmod 0644 " + Quote(keys + "/publisher.pub")));
    const std::string standIn = Quote(BinPath("diag-module-standin.so"));
    ASSERT_TRUE(Sh("mkdir -p " + Quote(store + "/Bmw/Bmw") + " " +
                   Quote(store + "/LUMBRANO_QUENDA/Release") + " && cp " + standIn + " " +
                   Quote(store + "/Bmw/Bmw/Diag.dll") + " && cp " + standIn + " " +
                   Quote(store + "/LUMBRANO_QUENDA/Release/Vistamoor.dll") + " && cp " + standIn +
                   " " + Quote(store + "/LUMBRANO_QUENDA/Release/Tallowy.dll") +
                   " && echo 1.0.0 > " + Quote(store + "/Bmw/Version.ini")));
    const std::string art = all_ + "/art", ads = all_ + "/ads";
    ASSERT_TRUE(Sh(Quote(BinPath("korvain-artgen")) + " " + Quote(art) + " >/dev/null && mkdir " +
                   Quote(ads) + " && cp " + Quote(art + "/image/AD_1_en.png") + " " +
                   Quote(ads + "/www.korvain.example@a#1.png") + " && cp " +
                   Quote(art + "/image/AD_2_en.png") + " " +
                   Quote(ads + "/www.korvain.example@b#2.png") + " && cd " + Quote(ads) +
                   " && 7zz a -tzip " + Quote(all_ + "/tu_en.zip") + " . >/dev/null"));
    Start(vciNs_.name(),
          {bin + "/vci-sim", "--bind", kVciAddress, "--discovery", "--sn", kSn, "--wifi"}, "vci");
    Start(pcNs_.name(),
          {bin + "/cloud-server", "--cert", all_ + "/ca/server.pem", "--key",
           all_ + "/ca/server.key", "--bind", kCloud, "--port", "8443", "--ad-pack",
           "en=" + all_ + "/tu_en.zip", "--diag-modules", store, "--signing-key",
           keys + "/publisher.pem", "--user", std::string(kLogin) + ":" + kPassword},
          "cloud");
    ASSERT_TRUE(PollUntil(
        [&] { return ReadFile(out_ + "/cloud.out").find("listening") != std::string::npos; },
        20000))
        << ReadFile(out_ + "/cloud.out");
  }

  // The PC's root: its settings, the J2534 driver package recorded as
  // installed (so the diagnosis entry asks nothing), and the member's own
  // folder of this PC, where the member has put the diagnosis module set.
  void PcRoot() {
    const std::string url = std::string("https://") + kCloud + ":8443";
    std::ofstream(pc_ + "/etc/korvain.conf")
        << "ServiceGroup = nogroup\n"
        << "ServiceProgramDir = " << program_ << "/libexec/korvain\n"
        << "CloudApiUrl = " << url << "\nCloudCaFile = " << all_ << "/ca/ca.pem\n"
        << "MappingServiceUrl = " << url << "\nMappingCaFile = " << all_ << "/ca/ca.pem\n"
        << "CloudWebHost = " << kCloud << "\nInternetCheckHost = " << kCloud << "\n"
        << "FileStorageHost = " << kCloud << ":8443\nTechnicianServiceHost = " << kCloud
        << ":8443\n"
        << "PublisherKeyFile = " << all_ << "/keys/publisher.pub\n";
    korvain::test::ScopedEnv env;
    env.Set("KORVAIN_ROOT", pc_);
    using korvain::platform::RegHive;
    using korvain::platform::Registry;
    const std::string key = korvain::wire::DriverPackageKey("J2534_0404");
    ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, key));
    ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, key, korvain::wire::kDriverInstallPath,
                                    "C:\\J2534"));

    const std::string set = own_ + "/data/Diagnosis/Tarnuvo/DLL";
    ASSERT_TRUE(Sh("mkdir -p " + Quote(set)));
    for (const char* library : {"Wirepal", "Sharewick", "Tallowy", "Vistamoor"}) {
      const std::string file = set + "/" + library + ".dll";
      ASSERT_TRUE(Sh("cp " + Quote(BinPath("diag-module-standin.so")) + " " + Quote(file) + " && " +
                     Quote(program_ + "/bin/companion-sign") + " sign " +
                     Quote(all_ + "/keys/publisher.pem") + " " + Quote(file) + " >/dev/null"));
    }
    const std::string member = std::to_string(kMember) + ":" + std::to_string(kMember);
    for (const std::string& folder : {home_, tmp_, run_, cwd_})
      ASSERT_TRUE(Sh("mkdir -p " + Quote(folder) + " && chown " + member + " " + Quote(folder) +
                     " && chmod 0700 " + Quote(folder)));
    ASSERT_TRUE(Sh("chmod 0755 " + Quote(cwd_) + " " + Quote(pc_ + "/users") + " && chown -R " +
                   member + " " + Quote(own_) + " && chmod -R go-rwx " + Quote(own_)));
  }

  // Starts `argv` as root in namespace `ns` with the PC's root; its output
  // in out/NAME.out.
  void Start(const std::string& ns, std::vector<std::string> argv, const std::string& name) {
    procs_.push_back(korvain::test::Spawn(korvain::test::InNetns(ns, std::move(argv)),
                                          out_ + "/" + name + ".out", {"KORVAIN_ROOT=" + pc_}));
  }

  // `argv` run by the member in the PC's namespace, in a clean environment
  // of its own; its pid (output in out/NAME.out).
  pid_t AsMember(const std::vector<std::string>& argv, const std::string& name) {
    std::vector<std::string> args{"/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(kMember),
                                  "--regid=" + std::to_string(kMember),
                                  "--clear-groups",
                                  "/usr/bin/env",
                                  "-i",
                                  "-C",
                                  cwd_,
                                  "PATH=/usr/bin:/bin",
                                  "HOME=" + home_,
                                  "TMPDIR=" + tmp_,
                                  "XDG_RUNTIME_DIR=" + run_,
                                  "KORVAIN_ROOT=" + pc_,
                                  "QT_QPA_PLATFORM=offscreen",
                                  "LD_LIBRARY_PATH=" + program_ + "/lib/korvain",
                                  "KORVAIN_DIAG_LOG=" + tmp_ + "/diagnosis.log"};
    for (const std::string& option : korvain::test::SanitizerOptionsFor(out_ + "/sanitizer"))
      args.push_back(option);
    args.insert(args.end(), argv.begin(), argv.end());
    const pid_t pid = korvain::test::Spawn(korvain::test::InNetns(pcNs_.name(), args),
                                           out_ + "/" + name + ".out", {}, 0644);
    procs_.push_back(pid);
    return pid;
  }
  // A tool of the installation run by the member to its end; its output.
  std::string Tool(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program_ + "/bin/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string label = name + "." + std::to_string(++tools_);
    korvain::test::ReapChild(AsMember(argv, label), kWaitMs);
    return ReadFile(out_ + "/" + label + ".out");
  }

  // The member's window: commands in, its lines out.
  struct Window {
    std::string commands, out;
    size_t seen = 0;
  };
  Window Open(const std::string& name) {
    Window w{out_ + "/" + name + ".commands", out_ + "/" + name + ".out"};
    std::ofstream(w.commands).flush();
    ::chmod(w.commands.c_str(), 0644);
    AsMember({program_ + "/bin/korvain-window-driver", w.commands}, name);
    return w;
  }
  static void Do(const Window& w, const std::string& command) {
    std::ofstream(w.commands, std::ios::app) << command << "\n";
  }
  // Waits for a line that starts with `text` after what was seen so far.
  static bool Next(Window& w, const std::string& text, int ms = kWaitMs) {
    size_t at = std::string::npos;
    PollUntil(
        [&] {
          const std::string said = ReadFile(w.out);
          for (at = said.find(text, w.seen); at != std::string::npos; at = said.find(text, at + 1))
            if (at == 0 || said[at - 1] == '\n') return true;
          return false;
        },
        ms, 50);
    if (at == std::string::npos) return false;
    w.seen = at + text.size();
    return true;
  }

  korvain::test::TempRoot temp_;
  korvain::test::Netns pcNs_{"kmf-pc"}, vciNs_{"kmf-vci"};
  std::string all_, pc_, own_, home_, tmp_, run_, cwd_, out_, program_;
  std::vector<pid_t> procs_;
  int tools_ = 0;
};

TEST_F(MemberFiles, PagesAndProgramsWriteOnlyInTheUsersFoldersAndTheGroupsPlaces) {
  Tree before;
  Walk(all_, before);

  {
    SCOPED_TRACE("the window's pages");
    Window w = Open("window");
    ASSERT_TRUE(Next(w, "ready", 30000)) << ReadFile(w.out);
    ASSERT_TRUE(Next(w, std::string("text Lable_VCIID=") + kSn)) << ReadFile(w.out);
    Do(w, "click Btn_Setting");
    ASSERT_TRUE(Next(w, "page 21")) << ReadFile(w.out);
    Do(w, "switch syslog 1");
    Do(w, "switch autostart 1");
    ASSERT_TRUE(Next(w, "switched autostart")) << ReadFile(w.out);

    Do(w, "click vci_btnLogin");
    Do(w, std::string("type lnEdit_LogInEmail ") + kLogin);
    Do(w, std::string("type lnEdit_AuthCodeEmail ") + kPassword);
    Do(w, "click cBox_RemberPW");
    Do(w, "click Btn_UserLogInEmail");
    ASSERT_TRUE(Next(w, "toast Login Success")) << ReadFile(w.out);

    // The entry page, then a click on the first tile once the internet check
    // (an ICMP echo) has answered and the tiles are built: asked again until
    // the module set loads (a busy machine may miss the echo's bound).
    const std::string modules = tmp_ + "/diagnosis.log";
    ASSERT_TRUE(PollUntil(
        [&] {
          Do(w, "click Btn_Korvain");
          Do(w, "tile 1");
          return PollUntil(
              [&] { return ReadFile(modules).find("Wirepal.dll") != std::string::npos; }, 3000);
        },
        kWaitMs, 0))
        << ReadFile(w.out);
    // The brand module is downloaded, loaded and run; its end brings the
    // tiles back.
    ASSERT_TRUE(PollUntil(
        [&] { return ReadFile(modules).find("ClearStackWid") != std::string::npos; }, kWaitMs))
        << ReadFile(w.out) << ReadFile(modules);

    // The workshop side keeps the VCI's code before it switches to a
    // temporary one (a click while the page still reads the VCI is passed).
    Do(w, "click Btn_Remote");
    ASSERT_TRUE(Next(w, "page 1\n")) << ReadFile(w.out);
    ASSERT_TRUE(PollUntil(
        [&] {
          Do(w, "click Btn_SetAuthCode");
          return Next(w, "toast Successfully modified", 2000);
        },
        kWaitMs, 0))
        << ReadFile(w.out);
    Do(w, "quit");
    ASSERT_TRUE(Next(w, "ended", 30000)) << ReadFile(w.out);
  }
  // The settings page opened: no language kept for a member who chose none.
  EXPECT_FALSE(Exists(own_ + "/registry")) << ReadFile(own_ + "/" + kLanguageValues);

  {
    SCOPED_TRACE("the programs");
    EXPECT_NE(
        Tool("j2534-probe", {"--name", std::string("IP=") + kVciAddress, "--script", "version"})
            .find("firmware \"VCI-SIM 1.0.0\""),
        std::string::npos);
    Tool("linkrover-cli", {"lookup"});
    Tool("linkhaven-cli",
         {"connect", "127.0.42.9", "V2A0E2E000000001", "tech", "123456", "--seconds", "1"});
    Tool("linkharbor-cli", {"serve", "24000", "tech", "--seconds", "1"});
    Tool("shadowlane-cli", {"127.0.42.9", kSn, "tech", "123456", "--seconds", "1"});
    EXPECT_EQ(Tool("airtuner-cli", {"get-wifi", kVciAddress}).find("failed"), std::string::npos);
    Tool("cloudtalker-cli",
         {"--api", std::string("https://") + kCloud + ":8443", "--ca", all_ + "/ca/ca.pem",
          "download", std::string("https://") + kCloud + ":8443/dl/good?size=10",
          tmp_ + "/download.bin"});
    Tool("korvain-mailbox", {"list"});
  }

  {
    SCOPED_TRACE("the window again");
    Window w = Open("window-again");
    ASSERT_TRUE(Next(w, "ready", 30000)) << ReadFile(w.out);
    ASSERT_TRUE(Next(w, std::string("text Lable_VCIID=") + kSn)) << ReadFile(w.out);
    // The other language chosen, and the restart it asks for confirmed.
    Do(w, "click Btn_Setting");
    ASSERT_TRUE(Next(w, "page 21")) << ReadFile(w.out);
    Do(w, "language 0");
    Do(w, "confirm");
    ASSERT_TRUE(Next(w, "confirmed")) << ReadFile(w.out);
    ASSERT_TRUE(Next(w, "ended", 30000)) << ReadFile(w.out);
  }

  Tree after;
  Walk(all_, after);
  // The member's own: its folder of this PC, its home, its temporary and
  // run-time folders; the group's: the service's mailbox.  Root's programs
  // change their own: the service its run-time folder, the doubles their
  // outputs.  The folder the member's programs ran in stays as it was.
  const std::vector<std::string> members{own_, home_, tmp_, run_};
  const std::string mailbox = pc_ + "/run/shm/KorvainVciShareMemoryFunc";
  const auto membersPlace = [&](const std::string& path) {
    for (const std::string& folder : members)
      if (Below(path, folder)) return true;
    return path == mailbox;
  };
  const auto rootsOwn = [&](const std::string& path) {
    return Below(path, out_) || Below(path, pc_ + "/run");
  };
  std::vector<std::string> outside;
  for (const auto& [path, entry] : after) {
    const auto was = before.find(path);
    const bool changed = was == before.end() || !(was->second == entry);
    if (changed && !membersPlace(path) && (entry.uid == kMember || !rootsOwn(path)))
      outside.push_back(path + (entry.uid == kMember ? " (the member's)" : ""));
  }
  for (const auto& [path, entry] : before)
    if (!after.count(path) && !membersPlace(path) && !rootsOwn(path))
      outside.push_back(path + " (removed)");
  EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);

  // Each in its place (README, "What the programs write, and where").
  const std::string state = own_ + "/state", data = own_ + "/data", cache = own_ + "/cache";
  for (const std::string& folder : {own_, data, state, cache})
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  for (const char* prefix : {"Linkrover", "Linkhaven", "Linkharbor"})
    EXPECT_FALSE(Files(state + "/Quorvex", prefix).empty()) << prefix;
  EXPECT_GE(Files(state + "/Quorvex", "Linkrover").size(), 2u) << "the window's and the tool's";
  for (const char* prefix : {"passThru5log_", "Shadowlane_"})
    EXPECT_FALSE(Files(state + "/passThru5log", prefix).empty()) << prefix;
  for (const char* folder : {"passThru4log", "PDULogger"})
    EXPECT_EQ(ModeOf(state + "/" + folder), 0700u) << folder;
  for (const char* link : {"passThru4log", "passThru5log", "PDULogger", "Quorvex"}) {
    char target[4096] = {};
    const std::string path = home_ + "/Desktop/KorvainLogs/" + link + ".lnk";
    EXPECT_GT(::readlink(path.c_str(), target, sizeof target - 1), 0) << path;
    EXPECT_EQ(std::string(target), state + "/" + link);
  }
  EXPECT_NE(ReadFile(home_ + "/.config/autostart/Korvain.desktop").find("Exec="),
            std::string::npos);
  EXPECT_EQ(Files(cache + "/AdVer", "www.korvain.example@").size(), 2u);
  const std::string diagnosis = data + "/Diagnosis/Tarnuvo";
  for (const std::string file :
       {"/Bmw/Diag.dll", "/Bmw/Diag.dll.sig", "/DLL/Vistamoor_Down.dll", "/DLL/Tallowy_Down.dll",
        "/DLL/VehVersion.ini", "/DLL/VehNewestVersion.ini"})
    EXPECT_TRUE(Exists(diagnosis + file)) << file;
  EXPECT_EQ(ModeOf(data + "/Tarnuvo/bmw"), 0700u);
  for (const char* file : {"UserConfig.ini", "longTimeCode.ini"}) {
    EXPECT_EQ(ModeOf(own_ + "/" + file), 0600u) << file;
    EXPECT_FALSE(ReadFile(own_ + "/" + file).empty()) << file;
  }
  EXPECT_NE(ReadFile(own_ + "/longTimeCode.ini").find(std::string("[") + kSn + "]"),
            std::string::npos);
  EXPECT_NE(ReadFile(own_ + "/" + kLanguageValues).find("\tlanguage\tzh\n"), std::string::npos);
  EXPECT_EQ(ReadFile(tmp_ + "/download.bin").size(), 10u);
  // The J2534 library's device marker is the service's file, held by the
  // member's library without a change.
  const std::string marker = pc_ + "/run/locks/korvainW9VciLock";
  EXPECT_EQ(ModeOf(marker), 0644u);
  EXPECT_TRUE(before.count(marker) && after.count(marker) && before[marker] == after[marker]);
}

}  // namespace
