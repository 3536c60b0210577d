// A program's environment at start: as root, the user's base folders become
// root's own and the variables that point a library's code loads, reads or
// writes elsewhere go, whatever a member's environment said; as a member,
// only a base folder others may write is replaced; the display stays as
// given either way.  Each run is a child process of its own, in a mount
// namespace where the machine's /root and /run are temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempRoot.h"
#include "platform/OwnEnvironment.h"
#include "support/PrivateMounts.h"

namespace korvain::platform {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The variables `names` after UseOwnEnvironment() ran as `uid` in a child
// whose whole environment was `given` ("~" at the start of a value is
// `home`), one "NAME=value" (or "NAME unset") per line; the machine's
// folders are those of `machine` (test::ReplaceMachineFolders).  Empty with
// the reason in `why` when no such child can be had.
std::string After(uid_t uid, const std::string& machine, const std::string& home,
                  const Variables& given, const std::vector<std::string>& names, std::string& why) {
  std::string out;
  if (!test::InPrivateMounts(
          [&]() -> std::string {
            if (!test::ReplaceMachineFolders(machine, why)) return why;
            if (uid != 0 && !test::BecomeUser(uid, uid)) return "not the member";
            ::clearenv();
            for (const auto& [name, value] : given)
              ::setenv(name.c_str(),
                       (value.rfind('~', 0) == 0 ? home + value.substr(1) : value).c_str(), 1);
            UseOwnEnvironment();
            std::string text;
            for (const std::string& name : names) {
              const char* value = std::getenv(name.c_str());
              text += name + (value ? "=" + std::string(value) : " unset") + "\n";
            }
            return text;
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

class OwnEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a member's folders and a mount namespace need root";
    ASSERT_EQ(::chmod(t_.c_str(), 0755), 0);
    // The member's home with its folders, and its link to a folder only
    // root may enter.
    for (const char* dir : {"", "/.config", "/.cache", "/.local", "/.local/share", "/.local/state",
                            "/run", "/plugins", "/fonts.d"})
      ASSERT_EQ(::mkdir((home_ + dir).c_str(), 0700), 0) << dir;
    ASSERT_EQ(::mkdir((t_ + "/secret").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((t_ + "/secret").c_str(), (home_ + "/tmp").c_str()), 0);
    ASSERT_EQ(std::system(("chown -hR 65534:65534 '" + home_ + "'").c_str()), 0);
    // Root's home and the machine's run-time folders (/run/user/0).
    ASSERT_EQ(::mkdir(machine_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((machine_ + "/root").c_str(), 0700), 0);
  }

  test::TempRoot temp_;
  const std::string t_ = temp_.path();
  const std::string home_ = t_ + "/home";
  const std::string machine_ = t_ + "/machine";
};

// Root started with a member's folders, or with the machine's own folders
// as its XDG folders, gets its own home, /run/user/0 and no TMPDIR; the
// library variables go, the display and Qt's platform stay.
TEST_F(OwnEnvironmentTest, RootGetsItsOwnFoldersWhateverItWasGiven) {
  const Variables kept = {{"DISPLAY", ":7"},
                          {"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"},
                          {"QT_QPA_PLATFORM", "offscreen"},
                          {"QT_SCALE_FACTOR", "2"},
                          {"PATH", "/usr/bin:/bin"},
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
                           {"TMPDIR", "unset"}};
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
        {"TMPDIR", "~/tmp"}}},
      {"the machine's folders",
       {{"HOME", "/root"},
        {"XDG_CONFIG_HOME", "/etc/xdg"},
        {"XDG_DATA_HOME", "/usr/share"},
        {"XDG_STATE_HOME", "/var/log"},
        {"XDG_CACHE_HOME", "/var/cache"},
        {"XDG_RUNTIME_DIR", "/run"},
        {"TMPDIR", "/tmp"}}},
      {"nothing", {}},
  };
  for (const auto& e : environments) {
    SCOPED_TRACE(e.what);
    Variables given = e.given;
    given.insert(given.end(), kept.begin(), kept.end());
    given.insert(given.end(), dropped.begin(), dropped.end());
    given.emplace_back("XAUTHORITY", "/run/user/1000/xauth");
    Variables expected = roots;
    expected.insert(expected.end(), kept.begin(), kept.end());
    for (const auto& variable : dropped) expected.emplace_back(variable.first, "unset");
    expected.emplace_back("XAUTHORITY", "/run/user/1000/xauth");
    std::string why;
    const std::string got = After(0, machine_, home_, given, Names(expected), why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines(expected));
  }
}

// The display stays as given when HOME or XDG_RUNTIME_DIR changes: an unset
// XAUTHORITY names the authority file under the HOME given, a set one is
// kept; a compositor's socket named in the run-time folder given gets its
// full path.  Nothing is added where nothing changes.
TEST_F(OwnEnvironmentTest, TheDisplayStaysAsGiven) {
  const std::string sticky = t_ + "/sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chown(sticky.c_str(), test::kNobody, test::kNogroup), 0);
  const struct {
    const char* what;
    uid_t uid;
    Variables given;
    Variables expected;
  } cases[] = {
      {"root, XAUTHORITY unset",
       0,
       {{"HOME", "~"}},
       {{"HOME", "/root"}, {"XAUTHORITY", home_ + "/.Xauthority"}}},
      {"root, XAUTHORITY set",
       0,
       {{"HOME", "~"}, {"XAUTHORITY", "/run/user/1000/xauth"}},
       {{"HOME", "/root"}, {"XAUTHORITY", "/run/user/1000/xauth"}}},
      {"root, HOME /", 0, {{"HOME", "/"}}, {{"HOME", "/root"}, {"XAUTHORITY", "/.Xauthority"}}},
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
       {{"HOME", "unset"}, {"XAUTHORITY", sticky + "/.Xauthority"}}},
      {"a member in its own home",
       test::kNobody,
       {{"HOME", "~"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {{"HOME", home_}, {"XAUTHORITY", "unset"}, {"WAYLAND_DISPLAY", "wayland-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::string got = After(c.uid, machine_, home_, c.given, Names(c.expected), why);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(got, Lines(c.expected));
  }
}

// A member's own environment stays as it is, odd values and library
// variables included; only a base folder of the member's that others may
// write is replaced (by the member's home's folder, or removed).
TEST_F(OwnEnvironmentTest, AMembersEnvironmentChangesOnlyWhereOthersMayWrite) {
  const std::string sticky = t_ + "/sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chown(sticky.c_str(), test::kNobody, test::kNogroup), 0);
  const Variables given = {{"HOME", "~"},
                           {"XDG_CONFIG_HOME", sticky},
                           {"XDG_CACHE_HOME", sticky + "/cache"},
                           {"XDG_DATA_HOME", "relative"},
                           {"XDG_STATE_HOME", "/var/log"},
                           {"XDG_RUNTIME_DIR", "~/run"},
                           {"TMPDIR", "/tmp"},
                           {"QT_PLUGIN_PATH", "~/plugins"},
                           {"FONTCONFIG_FILE", "~/fonts.conf"}};
  Variables expected = given;
  for (auto& [name, value] : expected) {
    if (value.rfind('~', 0) == 0) value = home_ + value.substr(1);
    if (name == "XDG_CONFIG_HOME") value = home_ + "/.config";
    if (name == "XDG_CACHE_HOME") value = home_ + "/.cache";
  }
  std::string why;
  const std::string got = After(test::kNobody, machine_, home_, given, Names(expected), why);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(got, Lines(expected));
}

}  // namespace
}  // namespace korvain::platform
