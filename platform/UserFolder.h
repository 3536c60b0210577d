// Folders of the current user's own.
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
// (an XDG variable counts only when it holds an absolute path).  Config
// holds the settings, kept codes and remembered accounts with the key that
// protects them and the current-user hive of the registry store; data what
// the user downloads to keep and load as code (the diagnosis modules);
// state the logs and traces; cache what can be fetched again (the
// advertising pictures).  Each is made with mode 0700 when it is used.
//
// The Windows folders that a Windows program keeps where its user may write
// ("C:\ProgramData\Quorvex" and the other log folders, the advertising
// pictures, the diagnosis host's folder) are mapped here, and only here, to
// their place in the user's folders (UserWindowsPath); what the PC shares
// keeps its place under the root (RootPath.h).
#pragma once

#include <string>

namespace korvain::platform {

enum class UserFolderKind { kConfig, kData, kState, kCache };

// The current user's folder of `kind` (not made here); empty when there is
// none (no root set, no XDG folder, no home).
std::string UserFolder(UserFolderKind kind);

// The current user's configuration folder: UserFolder(kConfig).
std::string UserDataDir();

// Makes `dir` (mode 0700) when it is missing and checks it: a real folder
// (no link), of the effective user, that nobody else may enter (group and
// other bits are taken away when set).  False with the reason in `why`.
bool MakePrivateFolder(const std::string& dir, std::string* why = nullptr);

// UserFolder(kind), made and checked as above (its parents made as needed:
// "$KORVAIN_ROOT/users" with mode 0755, every other one 0700); empty with
// the reason in `why` when it cannot be used.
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

// UserWindowsPath(windowsPath) made: the user's folder of its kind private
// as PrivateUserFolder makes it, the folders below it with mode 0700.  Empty
// with the reason in `why` when it cannot be made.
std::string MakeUserWindowsFolder(const std::string& windowsPath, std::string* why = nullptr);

}  // namespace korvain::platform
