// One root folder for every Windows path the programs use.
//
// Paths keep their Windows spelling in code ("C:\ProgramData\Korvain") and are
// resolved here to "$KORVAIN_ROOT/C/ProgramData/Korvain": the drive letter
// becomes a folder, backslashes become slashes.  The folders a Windows
// program writes as its user (logs, advertising pictures, diagnosis modules)
// are each user's own instead: UserFolder.h maps them.  KORVAIN_ROOT defaults to
// /var/lib/korvain; tests and demos point it at a folder of their own.  A
// program started with rights its caller lacks (AT_SECURE: a file capability,
// a set-id bit) ignores the caller's KORVAIN_ROOT and uses the defaults, and
// so does root that runs on behalf of another user (ActsForAnotherUser).
#pragma once

#include <string>

namespace korvain::platform {

// Root used when KORVAIN_ROOT is not set.
constexpr const char* kDefaultRootDir = "/var/lib/korvain";
// Run-time folder used when KORVAIN_ROOT is not set: on the tmpfs /run, so a
// reboot empties it and no stale VCI outlives the machine's run.
constexpr const char* kDefaultRunDir = "/run/korvain";

// Whether this program runs as root on behalf of another user: the
// effective user is root and either SUDO_UID names another user than root,
// or the audit login uid (/proc/self/loginuid) is set and is another
// user's.  Decided once, on the environment the process started with (the
// first call; UseOwnEnvironment makes it before it removes SUDO_UID), so a
// later change of the environment does not change it.
bool ActsForAnotherUser();

// One of the project's own variables (KORVAIN_ROOT, KORVAIN_SETTING_*) as
// this program may take it from its environment: null when it is not set,
// when the program was started with rights its caller lacks (AT_SECURE),
// or when root acts for another user (the project's variables are then the
// caller's, never root's: the default root and its settings file apply).
// The first variable that is set and not taken is said once on stderr.
const char* OwnVariable(const char* name);

// The root folder (no trailing slash).
std::string RootDir();

// Whether KORVAIN_ROOT names the root (read as RootDir reads it, so a
// program started with rights its caller lacks never takes the caller's).
bool RootDirGiven();

// Maps a Windows path to its place under the root.  A path without a drive
// letter is taken relative to the root.
std::string MapWindowsPath(const std::string& windowsPath);

// Run-time state (shared areas, locks): /run/korvain, or $KORVAIN_ROOT/run
// when KORVAIN_ROOT is set (tests, demos, two simulated PCs on one machine).
std::string RunDir();

// Creates a folder and its parents (mode 0755 unless given); true when it
// exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Path of the running executable and its folder ("beside the program").
std::string ExecutablePath();
std::string ExecutableDir();

// One of this project's libraries as a program loads it: beside the program
// (the build tree keeps everything in one folder), else in the installed
// library folder, found from the program's own folder.
std::string ProjectLibraryPath(const std::string& fileName);

// Folder of the shared object (or executable) that contains `addressInside`;
// used by libraries that load companions "beside" themselves.
std::string ModuleDir(const void* addressInside);

}  // namespace korvain::platform
