#include "platform/OwnEnvironment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserFolder.h"

extern char** environ;

namespace korvain::platform {

namespace {

constexpr UserBase kBases[] = {UserBase::kHome,  UserBase::kConfig, UserBase::kData,
                               UserBase::kState, UserBase::kCache,  UserBase::kRuntime,
                               UserBase::kTemp};

// Variables removed for root: each makes a library load code, or read or
// write files, where it says.
constexpr const char* kRootDrops[] = {
    // Qt: plugins, QML modules, the platform theme (which brings its
    // toolkit's modules), input plugins, fonts, logging rules, keymaps.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH",
    "QT_QPA_PLATFORMTHEME", "QT_QPA_GENERIC_PLUGINS", "QT_QPA_FONTDIR", "QT_LOGGING_CONF",
    "QT_XKB_CONFIG_ROOT", "KDEHOME", "KDEDIRS",
    // The system's XDG search folders (configuration, icons, themes, mime
    // types); unset, they are /etc/xdg and /usr/local/share:/usr/share.
    "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
    // X: cursors, compose tables, keymaps, the session's ICE authority.
    "XCURSOR_PATH", "XLOCALEDIR", "XCOMPOSEFILE", "XKB_CONFIG_ROOT", "ICEAUTHORITY",
    // Graphics drivers, their vendor libraries and shader caches.
    "LIBGL_DRIVERS_PATH", "GBM_BACKENDS_PATH", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR",
    // A file TLS libraries write the session keys to.
    "SSLKEYLOGFILE",
    // ALSA's configuration, which loads plugins.
    "ALSA_CONFIG_PATH",
    // What the C library drops for a program started with rights its
    // caller lacks (TMPDIR is chosen above instead).
    "GCONV_PATH", "GETCONF_DIR", "HOSTALIASES", "LOCALDOMAIN", "LOCPATH", "MALLOC_TRACE",
    "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TZDIR"};

// Prefixes of variables removed for root, for whole families of the above:
// fontconfig's configuration, GTK's and GLib's modules and settings, the
// graphics vendor libraries' and Vulkan's loaders, OpenSSL's configuration
// and modules.
constexpr const char* kRootDropPrefixes[] = {
    "FONTCONFIG_", "GTK_",   "GTK2_",  "GTK3_", "GDK_PIXBUF_", "GIO_",
    "GSETTINGS_",  "__EGL_", "__GLX_", "VK_",   "OPENSSL_",
};

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const char* name, const std::string& value) {
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}

bool Dropped(const std::string& name) {
  for (const char* drop : kRootDrops)
    if (name == drop) return true;
  for (const char* prefix : kRootDropPrefixes)
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

void DropLibraryVariables() {
  // Collected first: unsetenv changes `environ` under the walk.
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const std::string name =
        equals ? std::string(*entry, static_cast<size_t>(equals - *entry)) : std::string(*entry);
    if (Dropped(name)) names.push_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace

void UseOwnEnvironment() {
  const bool root = ::geteuid() == 0;
  const std::optional<std::string> home = Get("HOME");
  const std::optional<std::string> runtime = Get("XDG_RUNTIME_DIR");

  // Every choice is made on the environment as given, then written.
  struct Change {
    const char* variable;
    std::string folder;  // empty: removed
  };
  std::vector<Change> changes;
  for (const UserBase base : kBases)
    if (root || UserBaseOpenToOthers(base))
      changes.push_back({UserBaseVariable(base), UserBaseFolder(base)});
  for (const Change& change : changes) Put(change.variable, change.folder);
  if (root) DropLibraryVariables();

  // The display as given: the authority file under the HOME given, and the
  // compositor's socket in the run-time folder given.
  if (home && !home->empty() && Get("HOME") != home && !Get("XAUTHORITY"))
    ::setenv("XAUTHORITY", (*home == "/" ? "/.Xauthority" : *home + "/.Xauthority").c_str(), 1);
  const std::optional<std::string> wayland = Get("WAYLAND_DISPLAY");
  if (runtime && !runtime->empty() && Get("XDG_RUNTIME_DIR") != runtime && wayland &&
      !wayland->empty() && wayland->front() != '/')
    ::setenv("WAYLAND_DISPLAY", (*runtime + "/" + *wayland).c_str(), 1);
}

}  // namespace korvain::platform
