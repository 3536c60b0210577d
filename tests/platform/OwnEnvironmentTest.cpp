// A program's environment at start: as root, only a short list of a
// caller's variables stays (the display, the locale, Qt's platform and
// scale, the sanitizers', the project's own), the user's base folders
// become root's own, PATH is the fixed system path and the session bus
// root's own or none, whatever a member's environment said; as a member,
// only a base folder others may write is replaced.  Each run is a program
// of its own (the environment probe), started in a mount namespace where
// the machine's /root and /run are temporary folders.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "TestProcess.h"
#include "platform/OwnEnvironment.h"
#include "support/PrivateMounts.h"

namespace korvain::platform {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The variables `names` after the probe made its environment its own, run
// as `uid` with `given` as its whole environment ("~" at the start of a
// value is `home`), one "NAME=value" (or "NAME unset") per line; the
// machine's folders are those of `machine` (test::ReplaceMachineFolders),
// and `prepare` (when given) runs once they are, before the probe (its
// text, when not empty, is the reason it failed).  Empty with the reason
// in `why` when no such run can be had.
std::string After(const std::string& probe, uid_t uid, const std::string& machine,
                  const std::string& home, const Variables& given,
                  const std::vector<std::string>& names, std::string& why,
                  const std::function<std::string()>& prepare = {}) {
  std::string out;
  if (!test::InPrivateMounts(
          [&]() -> std::string {
            if (!test::ReplaceMachineFolders(machine, why)) return why;
            if (prepare) {
              const std::string failed = prepare();
              if (!failed.empty()) return failed;
            }
            if (uid != 0 && !test::BecomeUser(uid, uid)) return "not the member";
            ::clearenv();
            for (const auto& [name, value] : given)
              ::setenv(name.c_str(),
                       (value.rfind('~', 0) == 0 ? home + value.substr(1) : value).c_str(), 1);
            std::vector<std::string> argv = {probe};
            argv.insert(argv.end(), names.begin(), names.end());
            return test::RunCaptured(argv).out;
          },
          out, why))
    return std::string();
  return out;
}

std::string Lines(const Variables& expected) {
  std::string text;
  for (const auto& [name, value] : expected)
    text += name + (value == "unset" ? " unset" : "=" + value) + "\n";
  return text;
}

std::vector<std::string> Names(const Variables& variables) {
  std::vector<std::string> names;
  for (const auto& variable : variables) names.push_back(variable.first);
  return names;
}

// A unix socket made at `path` (left there once closed), owned by `uid`.
bool MakeSocket(const std::string& path, uid_t uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool made =
      fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return made && ::lchown(path.c_str(), uid, uid) == 0;
}

class OwnEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a member's folders and a mount namespace need root";
    ASSERT_EQ(::chmod(t_.c_str(), 0755), 0);
    // The member's home with its folders, and its link to a folder only
    // root may enter.
    for (const char* dir : {"", "/.config", "/.cache", "/.local", "/.local/share", "/.local/state",
                            "/run", "/plugins", "/fonts.d", "/bin"})
      ASSERT_EQ(::mkdir((home_ + dir).c_str(), 0700), 0) << dir;
    ASSERT_EQ(::mkdir((t_ + "/secret").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((t_ + "/secret").c_str(), (home_ + "/tmp").c_str()), 0);
    ASSERT_EQ(std::system(("chown -hR 65534:65534 '" + home_ + "'").c_str()), 0);
    // Root's home and the machine's run-time folders (/run/user/0).
    ASSERT_EQ(::mkdir(machine_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((machine_ + "/root").c_str(), 0700), 0);
    // The probe, where the member may run it too.
    std::filesystem::copy_file(test::BinPath("korvain-environment-probe"), probe_);
    ASSERT_EQ(::chmod(probe_.c_str(), 0755), 0);
  }

  // The folder `path` made with `mode` (as given, whatever the umask) for `uid`.
  static void Folder(const std::string& path, mode_t mode, uid_t uid) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
  }
  // A file with some text, owned by `uid`.
  static void File(const std::string& path, uid_t uid) {
    std::ofstream(path) << "cookie";
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
  }

  std::string Run(uid_t uid, const Variables& given, const std::vector<std::string>& names,
                  std::string& why, const std::function<std::string()>& prepare = {}) {
    return After(probe_, uid, machine_, home_, given, names, why, prepare);
  }

  test::TempRoot temp_;
  const std::string t_ = temp_.path();
  const std::string home_ = t_ + "/home";
  const std::string machine_ = t_ + "/machine";
  const std::string probe_ = t_ + "/korvain-environment-probe";
};

// Root started with a member's folders, or with the machine's own folders
// as its XDG folders, gets its own home, /run/user/0 and no TMPDIR; the
// library variables go, the display and Qt's platform stay.
TEST_F(OwnEnvironmentTest, RootGetsItsOwnFoldersWhateverItWasGiven) {
  const Variables kept = {{"DISPLAY", ":7"},
                          {"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"},
                          {"QT_QPA_PLATFORM", "offscreen"},
                          {"QT_SCALE_FACTOR", "2"},
                          {"KORVAIN_ROOT", "/srv/korvain"}};
  const Variables dropped = {
      {"FONTCONFIG_FILE", "~/fonts.conf"}, {"FONTCONFIG_PATH", "~/fonts.d"},
      {"QT_PLUGIN_PATH", "~/plugins"},     {"QT_QPA_PLATFORM_PLUGIN_PATH", "~/plugins"},
      {"QT_QPA_PLATFORMTHEME", "gtk3"},    {"XDG_DATA_DIRS", "~/.local/share:/usr/share"},
      {"XDG_CONFIG_DIRS", "~/.config"},    {"GTK_PATH", "~/plugins"},
      {"GIO_EXTRA_MODULES", "~/plugins"},  {"__EGL_VENDOR_LIBRARY_FILENAMES", "~/plugins/egl.json"},
      {"LIBGL_DRIVERS_PATH", "~/plugins"}, {"OPENSSL_CONF", "~/openssl.cnf"},
      {"SSLKEYLOGFILE", "~/keys"},         {"GCONV_PATH", "~/plugins"}};
  const Variables roots = {{"HOME", "/root"},
                           {"XDG_CONFIG_HOME", "/root/.config"},
                           {"XDG_DATA_HOME", "/root/.local/share"},
                           {"XDG_STATE_HOME", "/root/.local/state"},
                           {"XDG_CACHE_HOME", "/root/.cache"},
                           {"XDG_RUNTIME_DIR", "/run/user/0"},
                           {"TMPDIR", "unset"},
                           {"PATH", kRootPath}};
  const struct {
    const char* what;
    Variables given;
  } environments[] = {
      {"the member's folders",
       {{"HOME", "~"},
        {"XDG_CONFIG_HOME", "~/.config"},
        {"XDG_DATA_HOME", "~/.local/share"},
        {"XDG_STATE_HOME", "~/.local/state"},
        {"XDG_CACHE_HOME", "~/.cache"},
        {"XDG_RUNTIME_DIR", "~/run"},
        {"TMPDIR", "~/tmp"},
        {"PATH", "~/bin:/usr/bin:/bin"}}},
      {"the machine's folders",
       {{"HOME", "/root"},
        {"XDG_CONFIG_HOME", "/etc/xdg"},
        {"XDG_DATA_HOME", "/usr/share"},
        {"XDG_STATE_HOME", "/var/log"},
        {"XDG_CACHE_HOME", "/var/cache"},
        {"XDG_RUNTIME_DIR", "/run"},
        {"TMPDIR", "/tmp"},
        {"PATH", "/usr/bin:/bin"}}},
      {"nothing", {}},
  };
  for (const auto& e : environments) {
    SCOPED_TRACE(e.what);
    Variables given = e.given;
    given.insert(given.end(), kept.begin(), kept.end());
    given.insert(given.end(), dropped.begin(), dropped.end());
    Variables expected = roots;
    expected.insert(expected.end(), kept.begin(), kept.end());
    for (const auto& variable : dropped) expected.emplace_back(variable.first, "unset");
    std::string why;
    const std::string got = Run(0, given, Names(expected), why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines(expected));
  }
}

// Root keeps only its short list of a caller's variables: a planted
// variable of each kind is gone (or written as root's own), each kept one
// stays, values that would name a path where a name belongs go.
TEST_F(OwnEnvironmentTest, RootKeepsOnlyItsListOfTheCallersVariables) {
  const std::string bus = std::string("unix:path=") + home_ + "/bus";
  const struct {
    const char* name;
    std::string given;
    std::string expected;  // "unset": removed
  } cases[] = {
      // The caller's programs, buses, input method, loader and proxy.
      {"PATH", "~/bin:/usr/local/bin:/usr/bin:/bin", kRootPath},
      {"BROWSER", "~/bin/browser", "unset"},
      {"DEFAULT_BROWSER", "~/bin/browser", "unset"},
      {"DBUS_SESSION_BUS_ADDRESS", bus, kNoSessionBus},
      {"DBUS_SYSTEM_BUS_ADDRESS", bus, "unset"},
      {"DBUS_STARTER_ADDRESS", bus, "unset"},
      {"QT_IM_MODULE", "ibus", "unset"},
      {"IBUS_ADDRESS_FILE", "~/.config/ibus/bus/address", "unset"},
      {"IBUS_ADDRESS", bus, "unset"},
      {"GTK_IM_MODULE", "ibus", "unset"},
      {"XMODIFIERS", "@im=ibus", "unset"},
      {"LD_PRELOAD", "~/evil.so", "unset"},
      {"LD_LIBRARY_PATH", "~/lib", "unset"},
      {"http_proxy", "http://127.0.0.1:3128", "unset"},
      {"https_proxy", "http://127.0.0.1:3128", "unset"},
      {"FOO_PATH", "~/foo", "unset"},
      {"XDG_CURRENT_DESKTOP", "GNOME", "unset"},
      {"SUDO_UID", "0", "unset"},
      {"NOTIFY_SOCKET", "/run/systemd/notify", "unset"},
      {"ICEAUTHORITY", "~/.ICEauthority", "unset"},
      {"QT_QPA_PLATFORMTHEME", "gtk3", "unset"},
      // The zone: a name or a rule stays, a path goes.
      {"TZ", "Europe/Berlin", "Europe/Berlin"},
      {"TZ", ":Europe/Berlin", ":Europe/Berlin"},
      {"TZ", "CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
      {"TZ", "~/zone", "unset"},
      {"TZ", ":" + home_ + "/zone", "unset"},
      {"TZ", "../../../tmp/zone", "unset"},
      {"TZ", "Europe/../../tmp/zone", "unset"},
      // The locale and the terminal: names, never paths.
      {"LANG", "de_DE.UTF-8", "de_DE.UTF-8"},
      {"LANG", "~/locale", "unset"},
      {"LANGUAGE", "zh_CN:en", "zh_CN:en"},
      {"LC_ALL", "C.UTF-8", "C.UTF-8"},
      {"LC_MESSAGES", "~/messages", "unset"},
      {"LC_TIME", "en_DK%s", "unset"},
      {"TERM", "xterm-256color", "xterm-256color"},
      {"TERM", "../../tmp/terminal", "unset"},
      // Qt's platform, logging and scale; a scale only as numbers.
      {"QT_QPA_PLATFORM", "xcb", "xcb"},
      {"QT_LOGGING_RULES", "korvain.*=true", "korvain.*=true"},
      {"QT_SCALE_FACTOR", "1.5", "1.5"},
      {"QT_SCALE_FACTOR", "~/scale", "unset"},
      {"QT_SCREEN_SCALE_FACTORS", "1;1.5", "1;1.5"},
      {"QT_AUTO_SCREEN_SCALE_FACTOR", "0", "0"},
      {"QT_ENABLE_HIGHDPI_SCALING", "1", "1"},
      {"QT_FONT_DPI", "96", "96"},
      {"QT_FONT_DPI", "ninety", "unset"},
      {"QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough", "PassThrough"},
      {"QT_SCALE_FACTOR_ROUNDING_POLICY", "~/policy", "unset"},
      // The display, the sanitizers', the project's own.
      {"DISPLAY", ":7", ":7"},
      {"ASAN_OPTIONS", "detect_leaks=1", "detect_leaks=1"},
      {"LSAN_OPTIONS", "verbosity=1", "verbosity=1"},
      {"UBSAN_OPTIONS", "print_stacktrace=1", "print_stacktrace=1"},
      {"TSAN_OPTIONS", "halt_on_error=1", "halt_on_error=1"},
      {"MSAN_OPTIONS", "poison_in_dtor=1", "poison_in_dtor=1"},
      {"KORVAIN_ROOT", "/srv/korvain", "/srv/korvain"},
      {"KORVAIN_SETTING_SEVENZIPPROGRAM", "/bin/sh", "/bin/sh"},
  };
  // Runs of variables with one value each: a case goes to the first run
  // that does not name its variable yet.
  std::vector<std::vector<size_t>> runs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto run = runs.begin();
    for (; run != runs.end(); ++run) {
      bool named = false;
      for (const size_t j : *run) named = named || std::string(cases[j].name) == cases[i].name;
      if (!named) break;
    }
    if (run == runs.end())
      runs.push_back({i});
    else
      run->push_back(i);
  }
  for (const auto& run : runs) {
    Variables given, expected;
    for (const size_t i : run) {
      given.emplace_back(cases[i].name, cases[i].given);
      const std::string value = cases[i].expected.rfind('~', 0) == 0
                                    ? home_ + cases[i].expected.substr(1)
                                    : cases[i].expected;
      expected.emplace_back(cases[i].name, value);
    }
    std::string why;
    const std::string got = Run(0, given, Names(expected), why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines(expected));
  }
}

// Root that acts for another user (sudo names another user) takes none of
// the project's variables of the caller's: not the root, not a setting; the
// restart's mark, a process id, stays.  Root's own sudo changes nothing.
TEST_F(OwnEnvironmentTest, RootActingForAnotherUserTakesNoneOfTheProjectsVariables) {
  const Variables own = {{"KORVAIN_ROOT", "/srv/korvain"},
                         {"KORVAIN_SETTING_SEVENZIPPROGRAM", "/bin/sh"},
                         {"KORVAIN_SETTING_CLOUDAPIURL", "https://127.0.0.1:1/api"},
                         {"KORVAIN_RESTART_OF", "4242"}};
  const struct {
    const char* what;
    const char* sudoUid;
    bool taken;
  } cases[] = {
      {"sudo of another user", "65534", false},
      {"sudo of root", "0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Variables given = own;
    given.emplace_back("SUDO_UID", c.sudoUid);
    Variables expected;
    for (const auto& [name, value] : own)
      expected.emplace_back(name, c.taken || name == "KORVAIN_RESTART_OF" ? value : "unset");
    expected.emplace_back("SUDO_UID", "unset");
    std::string why;
    const std::string got = Run(0, given, Names(expected), why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines(expected));
  }
}

// Root's session bus is /run/user/0/bus only when that is root's own
// socket in root's own run-time folder; otherwise an address that reaches
// nothing, whatever the caller's said (unset, libdbus would start a bus or
// take the display's).
TEST_F(OwnEnvironmentTest, RootsSessionBusIsItsOwnOrNone) {
  const std::string rootsBus = "unix:path=/run/user/0/bus";
  const auto socketOf = [](uid_t uid) {
    return [uid]() -> std::string { return MakeSocket("/run/user/0/bus", uid) ? "" : "no socket"; };
  };
  const struct {
    const char* what;
    std::function<std::string()> prepare;
    std::string expected;
  } cases[] = {
      {"root's socket", socketOf(0), rootsBus},
      {"no socket", {}, kNoSessionBus},
      {"another user's socket", socketOf(test::kNobody), kNoSessionBus},
      {"a file of root's",
       []() -> std::string {
         std::ofstream("/run/user/0/bus") << "";
         return "";
       },
       kNoSessionBus},
      {"a link to root's socket",
       []() -> std::string {
         if (!MakeSocket("/run/user/0/real-bus", 0) ||
             ::symlink("/run/user/0/real-bus", "/run/user/0/bus") != 0)
           return "no link";
         return "";
       },
       kNoSessionBus},
      {"root's socket in a folder others may write",
       []() -> std::string {
         if (!MakeSocket("/run/user/0/bus", 0) || ::chmod("/run/user/0", 01777) != 0)
           return "no folder";
         return "";
       },
       kNoSessionBus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    // The machine's /run/user/0 is made afresh for each case.
    std::filesystem::remove_all(machine_ + "/run");
    const std::string got =
        Run(0, {{"DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=") + home_ + "/bus"}},
            {"DBUS_SESSION_BUS_ADDRESS"}, why, c.prepare);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, "DBUS_SESSION_BUS_ADDRESS=" + c.expected + "\n");
  }
}

// Root reads an authority file only where nobody but root and the owner of
// its folder can put one: not through a link, not in a folder others may
// write, not a file of a third user; and it never derives one from a HOME
// that does not count.  Root's own authority applies otherwise.
TEST_F(OwnEnvironmentTest, RootReadsAnAuthorityFileOnlyWhereNobodyElseCanPutOne) {
  const std::string sticky = t_ + "/sticky";
  Folder(sticky, 01777, test::kNobody);
  const std::string open = t_ + "/open";
  Folder(open, 0777, test::kNobody);
  const std::string run = t_ + "/run1000";  // a member's run-time folder
  Folder(run, 0700, test::kNobody);
  File(home_ + "/.Xauthority", test::kNobody);
  File(run + "/xauth", test::kNobody);
  File(run + "/roots", 0);
  File(run + "/third", 4242);
  File(sticky + "/xauth", test::kNobody);
  File(sticky + "/.Xauthority", test::kNobody);
  File(open + "/xauth", test::kNobody);
  ASSERT_EQ(::symlink((home_ + "/.Xauthority").c_str(), (run + "/link").c_str()), 0);
  ASSERT_EQ(::lchown((run + "/link").c_str(), test::kNobody, test::kNobody), 0);
  ASSERT_EQ(::symlink(run.c_str(), (t_ + "/run-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((run + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::chown((run + "/fifo").c_str(), test::kNobody, test::kNobody), 0);
  // Root's home in the mount namespace of the run is machine_/root.
  const std::string kept = "/root/.cache/korvain/xauthority-" + std::to_string(test::kNobody);
  File(machine_ + "/root/xauth", 0);
  const struct {
    const char* what;
    Variables given;
    std::string expected;
  } cases[] = {
      // Another user's file, or root's in another user's folder: root reads
      // its own copy of what passed, which that user cannot change.
      {"the member's own file", {{"XAUTHORITY", run + "/xauth"}}, kept},
      {"root's file in the member's folder", {{"XAUTHORITY", run + "/roots"}}, kept},
      {"the member's home's file, named", {{"XAUTHORITY", "~/.Xauthority"}}, kept},
      {"root's own file in root's folder", {{"XAUTHORITY", "/root/xauth"}}, "/root/xauth"},
      {"a link", {{"XAUTHORITY", run + "/link"}}, "unset"},
      {"a link on the way", {{"XAUTHORITY", t_ + "/run-link/xauth"}}, "unset"},
      {"a file in a sticky folder", {{"XAUTHORITY", sticky + "/xauth"}}, "unset"},
      {"a file in a folder others may write", {{"XAUTHORITY", open + "/xauth"}}, "unset"},
      {"a third user's file", {{"XAUTHORITY", run + "/third"}}, "unset"},
      {"not a regular file", {{"XAUTHORITY", run + "/fifo"}}, "unset"},
      {"a folder", {{"XAUTHORITY", run}}, "unset"},
      {"missing", {{"XAUTHORITY", run + "/none"}}, "unset"},
      {"relative", {{"XAUTHORITY", "xauth"}}, "unset"},
      {"with ..", {{"XAUTHORITY", run + "/../run1000/xauth"}}, "unset"},
      {"a sticky HOME, none named", {{"HOME", sticky}}, "unset"},
      {"HOME /tmp, none named", {{"HOME", "/tmp"}}, "unset"},
      {"the member's HOME, none named", {{"HOME", "~"}}, "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::string copy = machine_ + kept;
    std::filesystem::remove(copy);
    const std::string got = Run(0, c.given, {"XAUTHORITY"}, why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines({{"XAUTHORITY", c.expected}}));
    if (c.expected == kept) {
      // The copy holds what was read, and only root may read or change it.
      std::ifstream in(copy);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "cookie");
      struct stat st {};
      ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// The display stays as given when HOME or XDG_RUNTIME_DIR changes: no
// authority file is derived from the HOME given, and a compositor's socket
// named in the run-time folder given gets its full path.
TEST_F(OwnEnvironmentTest, TheDisplayStaysAsGiven) {
  const std::string sticky = t_ + "/sticky";
  Folder(sticky, 01777, test::kNobody);
  const struct {
    const char* what;
    uid_t uid;
    Variables given;
    Variables expected;
  } cases[] = {
      {"root, HOME /", 0, {{"HOME", "/"}}, {{"HOME", "/root"}, {"XAUTHORITY", "unset"}}},
      {"root, no HOME", 0, {}, {{"HOME", "/root"}, {"XAUTHORITY", "unset"}}},
      {"root, its own HOME", 0, {{"HOME", "/root"}}, {{"XAUTHORITY", "unset"}}},
      {"root, the compositor in the run-time folder given",
       0,
       {{"XDG_RUNTIME_DIR", "~/run"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {{"XDG_RUNTIME_DIR", "/run/user/0"}, {"WAYLAND_DISPLAY", home_ + "/run/wayland-1"}}},
      {"root, the compositor by its full path",
       0,
       {{"XDG_RUNTIME_DIR", "~/run"}, {"WAYLAND_DISPLAY", "/run/user/1000/wayland-1"}},
       {{"WAYLAND_DISPLAY", "/run/user/1000/wayland-1"}}},
      {"a member in a sticky home",
       test::kNobody,
       {{"HOME", sticky}},
       {{"HOME", "unset"}, {"XAUTHORITY", "unset"}}},
      {"a member in its own home",
       test::kNobody,
       {{"HOME", "~"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {{"HOME", home_}, {"XAUTHORITY", "unset"}, {"WAYLAND_DISPLAY", "wayland-1"}}},
      {"a member's authority file, named",
       test::kNobody,
       {{"HOME", sticky}, {"XAUTHORITY", sticky + "/xauth"}},
       {{"XAUTHORITY", sticky + "/xauth"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::string got = Run(c.uid, c.given, Names(c.expected), why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines(c.expected));
  }
}

// A member's own environment stays as it is, odd values and library
// variables included; only a base folder of the member's that others may
// write is replaced (by the member's home's folder, or removed).
TEST_F(OwnEnvironmentTest, AMembersEnvironmentChangesOnlyWhereOthersMayWrite) {
  const std::string sticky = t_ + "/sticky";
  Folder(sticky, 01777, test::kNobody);
  const Variables given = {{"HOME", "~"},
                           {"XDG_CONFIG_HOME", sticky},
                           {"XDG_CACHE_HOME", sticky + "/cache"},
                           {"XDG_DATA_HOME", "relative"},
                           {"XDG_STATE_HOME", "/var/log"},
                           {"XDG_RUNTIME_DIR", "~/run"},
                           {"TMPDIR", "/tmp"},
                           {"QT_PLUGIN_PATH", "~/plugins"},
                           {"FONTCONFIG_FILE", "~/fonts.conf"},
                           {"PATH", "~/bin:/usr/bin:/bin"},
                           {"BROWSER", "~/bin/browser"},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=~/bus"},
                           {"QT_IM_MODULE", "ibus"},
                           {"KORVAIN_ROOT", "/srv/korvain"}};
  Variables expected = given;
  for (auto& [name, value] : expected) {
    if (value.rfind('~', 0) == 0) value = home_ + value.substr(1);
    if (name == "XDG_CONFIG_HOME") value = home_ + "/.config";
    if (name == "XDG_CACHE_HOME") value = home_ + "/.cache";
  }
  std::string why;
  const std::string got = Run(test::kNobody, given, Names(expected), why);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(got, Lines(expected));
}

}  // namespace
}  // namespace korvain::platform
