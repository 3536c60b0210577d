// A program's environment made its effective user's own, before anything
// reads it.
//
// The project's own code finds the user's folders through UserFolder.h,
// which takes a variable of the environment only when it names a folder of
// the user's own.  Qt, fontconfig, the C library and the other libraries a
// program uses read HOME, the XDG variables, TMPDIR and their own variables
// themselves, and so do the programs it starts.  A program started by root
// with a member's environment (`sudo -E`, `su` without "-") would have them
// write root's files into the member's folders, or through the member's
// links, read the member's configuration, or load code the member names.
//
// UseOwnEnvironment() is the first call of every program's main(), before
// QApplication and anything else that reads the environment (it sets and
// removes variables: no other thread may run yet):
//
//   - As root, the user's base folders become root's own: HOME,
//     XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME,
//     XDG_RUNTIME_DIR and TMPDIR are set to the folders UserBaseFolder
//     chooses (root's home from the user database and the folders below it,
//     /run/user/0, a folder below /tmp), each removed when there is none (a
//     library then takes its own default: /tmp for TMPDIR, a run-time folder
//     of its own in /tmp for XDG_RUNTIME_DIR).  The variables through which
//     a library loads code, or reads or writes files, where they say (Qt's
//     plugin and font folders, fontconfig's configuration, the system's XDG
//     search folders, the toolkit, graphics and OpenSSL module paths, and
//     what the C library drops for a program with raised rights) are
//     removed, so each library takes its compiled default.
//   - As any other user, a variable of the above is changed only when it
//     names a folder of the user's own that others may write (sticky or
//     not): it is set to the folder chosen instead, or removed.  Everything
//     else stays as it is.
//   - The display stays as given: DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and
//     the platform Qt is told to use (QT_QPA_PLATFORM) are kept.  When HOME
//     changes and XAUTHORITY is unset, XAUTHORITY is set to the authority
//     file under the HOME given ("HOME/.Xauthority"), the one the display's
//     library would have read (it is only read); when XDG_RUNTIME_DIR
//     changes, a WAYLAND_DISPLAY that names a socket in the run-time folder
//     given is set to that socket's full path.
//
// Nothing here logs or throws.
#pragma once

namespace korvain::platform {

void UseOwnEnvironment();

}  // namespace korvain::platform
