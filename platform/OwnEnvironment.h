// A program's environment made its effective user's own, before anything
// reads it.
//
// The project's own code finds the user's folders through UserFolder.h,
// which takes a variable of the environment only when it names a folder of
// the user's own.  Qt, fontconfig, D-Bus, the C library and the other
// libraries a program uses read the environment themselves, and so do the
// programs it starts.  A program started by root with a member's
// environment (`sudo -E`, `su` without "-") would run the member's
// programs (PATH, BROWSER), connect to the member's session bus or input
// method, write root's files into the member's folders or through the
// member's links, read the member's configuration, or load code the member
// names.  Each variable a list of removals does not know is a new way in,
// so root keeps a list instead, as sudo's env_reset does.
//
// UseOwnEnvironment() is the first call of every program's main(), before
// QApplication and anything else that reads the environment (it sets and
// removes variables: no other thread may run yet):
//
//   - As root, the environment keeps only
//       the display: DISPLAY, WAYLAND_DISPLAY, XAUTHORITY (below);
//       the locale and terminal: LANG, LANGUAGE, LC_*, TERM, each only
//         without "/" and "%" in its value (a name, never a path), and TZ
//         only as a zone name or a POSIX rule (an optional ":", then no
//         leading "/" and no ".."), so the C library reads only the
//         system's zone folder;
//       Qt's platform and logging rules: QT_QPA_PLATFORM, QT_LOGGING_RULES;
//       Qt's scale settings, each only with numbers for its value:
//         QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS,
//         QT_AUTO_SCREEN_SCALE_FACTOR, QT_ENABLE_HIGHDPI_SCALING,
//         QT_FONT_DPI, and QT_SCALE_FACTOR_ROUNDING_POLICY as one of Qt's
//         policies;
//       the sanitizers' options: ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS,
//         TSAN_OPTIONS, MSAN_OPTIONS (read only by a sanitized build, the
//         tests');
//       the project's own KORVAIN_* -- none of them when root acts for
//         another user (RootPath.h's ActsForAnotherUser, decided here
//         first, on the environment as given; OwnVariable says once on
//         stderr that they are not taken), but for the restart's mark
//         KORVAIN_RESTART_OF when it is a process id;
//     and every other variable is removed.  HOME, XDG_CONFIG_HOME,
//     XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
//     TMPDIR are set to root's folders as UserBaseFolder chooses them
//     (root's home from the user database and the folders below it,
//     /run/user/0, a folder below /tmp), each removed when there is none.
//     PATH is set to the fixed system path kRootPath.  The session bus is
//     root's own: DBUS_SESSION_BUS_ADDRESS is "unix:path=/run/user/0/bus"
//     when that is a socket of root's in root's run-time folder that nobody
//     else may write, else kNoSessionBus, an address that reaches nothing
//     (unset, libdbus would look for a bus through the display, or start
//     one).  XAUTHORITY stays only when it names an authority file root may
//     read: an absolute path with no link on it, whose folders belong to
//     root or to the one user who owns the file's folder and may be written
//     by nobody else (a sticky folder on the way counts, the file's own
//     folder does not), and a regular file of root's or of that user's.
//     Otherwise it is removed, and root's own authority applies.  The file
//     is read from the descriptor that passed (64 KiB at most); when it or
//     a folder on its way is another user's, who could put something else
//     at that path once it passed, root's display library reads a copy of
//     what was checked instead: XAUTHORITY names "xauthority-UID" (0600)
//     in the "korvain" folder of root's cache base, written anew at each
//     start (removed when it cannot be written).
//   - As any other user, a base folder variable (HOME, the XDG_*_HOME
//     variables, XDG_RUNTIME_DIR, TMPDIR) is changed only when it names a
//     folder of the user's own that others may write (sticky or not): it is
//     set to the folder chosen instead, or removed.  Everything else stays
//     as it is.
//   - Either way XAUTHORITY is never derived from a HOME that does not
//     count: the display's library reads the authority file under the HOME
//     written here when none is named.  When XDG_RUNTIME_DIR changes, a
//     WAYLAND_DISPLAY that names a socket in the run-time folder given is
//     set to that socket's full path.
//
// Nothing here logs (but for OwnVariable's note) or throws.
#pragma once

namespace korvain::platform {

// Root's program path (sudo's secure_path).
constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The session bus address of a root without a bus of its own: a path below
// a device, which no user can make, so a connection fails at once.
constexpr const char* kNoSessionBus = "unix:path=/dev/null/no-session-bus";

void UseOwnEnvironment();

}  // namespace korvain::platform
