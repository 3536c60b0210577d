// Folders of the current user's own.
//
// Data that belongs to one user (remembered accounts and the key that
// protects them, the current-user hive of the registry store) lives in a
// folder only that user may enter: "$KORVAIN_ROOT/users/UID" when
// KORVAIN_ROOT is set (tests, demos, simulated PCs), else
// "$XDG_CONFIG_HOME/korvain", else "$HOME/.config/korvain".  It is never a
// folder of the shared root such as the machine hive, whose files every
// local user may read.
#pragma once

#include <string>

namespace korvain::platform {

// The current user's data folder (not made here); empty when there is none
// (no root set, no configuration folder, no home).
std::string UserDataDir();

// Makes `dir` (mode 0700) when it is missing and checks it: a real folder
// (no link), of the effective user, that nobody else may enter (group and
// other bits are taken away when set).  False with the reason in `why`.
bool MakePrivateFolder(const std::string& dir, std::string* why = nullptr);

// UserDataDir(), made and checked as above (its parents made as needed);
// empty with the reason in `why` when it cannot be used.
std::string PrivateUserDataDir(std::string* why = nullptr);

}  // namespace korvain::platform
