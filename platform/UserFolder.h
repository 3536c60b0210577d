// Folders of the current user's own, and the files written in them.
//
// What one user keeps lives in folders only that user may enter, never in a
// folder of the shared root such as the machine hive, whose files every
// local user may read.  There are four, after the XDG base directories:
//
//   kind     KORVAIN_ROOT set (tests, demos,     else
//            simulated PCs)
//   config   $KORVAIN_ROOT/users/UID             $XDG_CONFIG_HOME/korvain, ~/.config/korvain
//   data     $KORVAIN_ROOT/users/UID/data        $XDG_DATA_HOME/korvain, ~/.local/share/korvain
//   state    $KORVAIN_ROOT/users/UID/state       $XDG_STATE_HOME/korvain, ~/.local/state/korvain
//   cache    $KORVAIN_ROOT/users/UID/cache       $XDG_CACHE_HOME/korvain, ~/.cache/korvain
//
// Config holds the settings, kept codes and remembered accounts with the
// key that protects them and the current-user hive of the registry store;
// data what the user downloads to keep and load as code (the diagnosis
// modules); state the logs and traces; cache what can be fetched again
// (the advertising pictures).  Each is made with mode 0700 when it is used.
//
// The environment names where the user's folders start (HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR),
// and a program may be started with another user's (`sudo -E`, `su`
// without "-").  Such a variable is used only when it holds an absolute
// path (no ".." in it) to a folder of the effective user's own, reached by
// the guard's walk (PathGuard.h: a link followed only when root's or the
// caller's, every folder on the way writable by nobody else), and that
// folder itself closed (PathGuard.h: nobody else may add an entry to it, a
// sticky folder others may write such as /tmp being no user's base).  For
// root it must moreover lie, resolved, in root's own places: the user
// database's home or a folder below it, /run/user/0, or a folder below the
// shared temporary folder /tmp; a folder of root's elsewhere (/etc/xdg,
// /var/cache, /var/log) is the machine's, not root's own.  An XDG_*_HOME
// folder not made yet counts when the deepest folder of its path that
// exists is one that would count.  A variable that does not count is not
// used: the home is then the user database's (getpwuid(geteuid())), checked
// the same way, the run-time folder /run/user/UID when that counts, the
// temporary folder the system's /tmp.  This file decides it for every
// program and library; no other code reads these variables to find a
// folder (OwnEnvironment.h writes its choice back into a program's
// environment at start, for the libraries that read them themselves).
//
// Writing goes by descriptor from a checked folder (OpenUserFolder,
// OpenOwnFolderAt): a folder is held open once it passed, folders below it
// are made with mkdirat and opened with O_NOFOLLOW|O_DIRECTORY (a link in
// their place followed only as the guard follows one), each checked to be
// the user's own and writable by nobody else; modes are changed with
// fchmod on the checked descriptor; files are opened in the held folder
// with O_NOFOLLOW (OpenOwnFileAt).  Nothing is made, changed in mode or
// written in a folder of another user's.
//
// The Windows folders that a Windows program keeps where its user may write
// ("C:\ProgramData\Quorvex" and the other log folders, the advertising
// pictures, the diagnosis host's folder) are mapped here, and only here, to
// their place in the user's folders (UserWindowsPath); what the PC shares
// keeps its place under the root (RootPath.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/PathGuard.h"

namespace korvain::platform {

enum class UserFolderKind { kConfig, kData, kState, kCache };

// Where the user's folders start, as the environment may name them.
enum class UserBase {
  kHome,     // HOME, else the user database's home
  kConfig,   // XDG_CONFIG_HOME, else ~/.config
  kData,     // XDG_DATA_HOME, else ~/.local/share
  kState,    // XDG_STATE_HOME, else ~/.local/state
  kCache,    // XDG_CACHE_HOME, else ~/.cache
  kRuntime,  // XDG_RUNTIME_DIR, else /run/user/UID
  kTemp,     // TMPDIR (no fallback here: the caller takes kSystemTempFolder)
};

// The system's temporary folder, for a user whose TMPDIR does not count.
constexpr const char* kSystemTempFolder = "/tmp";

// The environment variable that names `base` ("HOME", "XDG_CONFIG_HOME",
// "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
// "TMPDIR").
const char* UserBaseVariable(UserBase base);

// The folder `base` starts at for the effective user, as decided above;
// empty when there is none (no usable variable, and no home or run-time
// folder of the user's own).  Nothing is made.
std::string UserBaseFolder(UserBase base);

// Whether the variable of `base` names a folder (for an XDG_*_HOME one not
// made yet: the deepest folder of its path that exists), or a way to it,
// where a folder of the effective user's own may be written by others -- by
// its mode, sticky or not, or by its ACL -- which is why it does not count.
bool UserBaseOpenToOthers(UserBase base);

// The current user's folder of `kind` (not made here); empty when there is
// none (no root set, no XDG folder, no home).
std::string UserFolder(UserFolderKind kind);

// The current user's configuration folder: UserFolder(kConfig).
std::string UserDataDir();

// The folder at the absolute path `path`, held open (the result's path is
// its resolved path): the part of it that exists walked by the guard, and
// that part's last folder the user's own; the missing folders below it
// made with `mode` when `make` (else it is refused as missing), each
// checked as OpenOwnFolderAt checks one.  Invalid with the reason in `why`
// (and in its refusal) otherwise.
CheckedFile OpenOwnFolder(const std::string& path, bool make, mode_t mode,
                          std::string* why = nullptr);

// The folder `relative` ("a" or "a/b", no "..") below the checked folder
// `dir`, held open: each part opened with O_NOFOLLOW|O_DIRECTORY, a link in
// its place followed by the guard's walk, made with mkdirat and `mode` when
// it is missing and `make`; each must be the user's own and writable by
// nobody else.  Invalid with the reason in `why` otherwise.
CheckedFile OpenOwnFolderAt(const CheckedFile& dir, const std::string& relative, bool make,
                            mode_t mode, std::string* why = nullptr);

// The current user's folder of `kind`, held open.  `make`: made when
// missing (its parents as needed: "$KORVAIN_ROOT/users" with mode 0755,
// every other one 0700) and made private (its group and other bits taken
// away with fchmod); else opened as it is, and refused as missing when it
// is not there.  Invalid with the reason in `why` otherwise.
CheckedFile OpenUserFolder(UserFolderKind kind, bool make, std::string* why = nullptr);

// The folder UserWindowsPath(windowsPath) held open: its kind's folder as
// OpenUserFolder opens it, the folders below it as OpenOwnFolderAt does
// (made with mode 0700 when `make`).
CheckedFile OpenUserWindowsFolder(const std::string& windowsPath, bool make,
                                  std::string* why = nullptr);

// Opens the file `name` in the folder open at `dirFd` (a checked folder):
// `flags` (the access mode, with O_CREAT, O_EXCL, O_TRUNC or O_APPEND as
// wanted) with O_NOFOLLOW|O_CLOEXEC, never blocking on a pipe put at the
// name.  What is opened must be a regular file of the effective user's; a
// file made gets `mode`, an existing one that grants more than `mode` is
// narrowed to it (fchmod), and O_TRUNC empties it only once it passed.  The
// descriptor (above 2), or -1 with errno and the reason in `why` (ELOOP: a
// link at the name; EACCES: not the user's own regular file).
int OpenOwnFileAt(int dirFd, const std::string& name, int flags, mode_t mode,
                  std::string* why = nullptr);

// Path forms of the above, for callers that keep a path (nobody but root
// and the user can change anything on it): the resolved path of the
// checked folder, made; empty with the reason in `why` when it cannot be
// used.
//
// OpenUserFolder(kind, true)'s path.
std::string PrivateUserFolder(UserFolderKind kind, std::string* why = nullptr);
// PrivateUserFolder(kConfig).
std::string PrivateUserDataDir(std::string* why = nullptr);

// Where the Windows path `windowsPath` (either slash, any case) lies in the
// current user's folders:
//   C:\ProgramData\Quorvex                 state/Quorvex
//   C:\ProgramData\passThru4log            state/passThru4log
//   C:\ProgramData\passThru5log            state/passThru5log
//   C:\ProgramData\PDULogger               state/PDULogger
//   C:\ProgramData\Mirelda\Korvain\AdVer   cache/AdVer
//   C:\ProgramData\Korvain\Diagnosis       data/Diagnosis
//   C:\ProgramData\Korvain\Tarnuvo         data/Tarnuvo
// with whatever follows one of them below it; any other path keeps its
// shape below data as it does below the root ("D:\x" is data/D/x).  Empty
// when the user has no such folder.  Nothing is made.
std::string UserWindowsPath(const std::string& windowsPath);

// OpenUserWindowsFolder(windowsPath, true)'s path.
std::string MakeUserWindowsFolder(const std::string& windowsPath, std::string* why = nullptr);

// The user's desktop: XDG_DESKTOP_DIR of "user-dirs.dirs" in the
// configuration base (UserBase::kConfig; "$HOME/..." or an absolute path),
// else "<home>/Desktop"; empty without a home.  Nothing is made.
std::string UserDesktopFolder();

// Makes the checked folder `folder` private (0700, through its descriptor)
// unless nobody but its owner may enter it already; false when it stays
// open to others.
bool MakeFolderPrivate(const CheckedFile& folder);

}  // namespace korvain::platform
