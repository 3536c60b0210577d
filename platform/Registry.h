// The registry as a file store.
//
// A key is a folder "<hive>/<key path>" (the path's backslashes become
// folders); its values live in one small file ".values" inside that folder
// (key names are encoded so that none starts with ".").  Key and value names
// are matched without regard to case, as Windows does, and keep the
// spelling they were created with.  There is one view of the registry: every
// program of the system uses the 32-bit view, which this store is.
//
// The hives:
//  - LocalMachine: "$KORVAIN_ROOT/registry/HKEY_LOCAL_MACHINE", shared by the
//    service and the main program (folders 0755, value files 0644, whatever
//    the umask; MakeMachineHiveReadable opens older folders to readers);
//  - CurrentUser: each user's own, "<UserDataDir()>/registry/HKEY_CURRENT_USER"
//    (UserFolder.h: "$KORVAIN_ROOT/users/UID", else "$XDG_CONFIG_HOME/korvain",
//    else "~/.config/korvain", each only when it is the user's own; folders
//    0700, value files 0600).  Its base folder is opened as
//    OpenUserFolder opens it and must be the caller's own: no user reads or
//    writes another's (root included).  The shared
//    "$KORVAIN_ROOT/registry/HKEY_CURRENT_USER" of older versions is read
//    no more.
//
// Every call, read or change, reaches its key by descriptors: the hive's base
// folder by the guard's walk (PathGuard.h: links only root's or the caller's,
// every folder from "/" writable by nobody else), then "registry", the hive
// and each key level entered without following a link, and only when the
// folder is root's or the caller's and writable by nobody else by mode and
// ACL (IsGuardedAt); a sticky folder is refused too.  A folder that fails is
// not entered: a read finds nothing, a change fails (errno EACCES) and
// changes nothing.  Something else at a key's name (a link, a file, in
// any case of the name) is a key that cannot be used, never a missing one:
// reads and changes fail with errno ELOOP or ENOTDIR.  Only a key whose
// name is absent is missing (ENOENT).  The value file is opened non-blocking, never through a
// link, and must be a regular file of root's or the caller's that nobody
// else can write: a FIFO or a device there is refused at once (EINVAL).
//
// Changes replace the value file atomically (temporary file and rename
// within its key's folder) under the hive's lock, a flock on ".lock" in the
// hive's folder: a file of the caller's with mode 0600, made with
// O_EXCL|O_NOFOLLOW and checked on its descriptor, so no other user can open
// it, let alone hold it (one that others could open, as older versions made
// it, is replaced).  The wait for it is bounded by the setting
// "RegistryLockWaitMs" (default kDefaultLockWaitMs); after it the change
// fails with errno ETIMEDOUT.  Reads take no lock (a value file is always
// whole), so users who cannot open the lock read all the same.  Names that
// would leave the hive ("..", "/", NUL) are refused.
//
// Every failing call leaves errno set and LastError() telling where and why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvain::platform {

enum class RegHive { LocalMachine, CurrentUser };

enum class RegType : uint32_t { None = 0, Sz = 1, Binary = 3, Dword = 4 };

struct RegValue {
  std::string name;
  RegType type = RegType::None;
  std::string data;  // text for Sz, raw bytes for Binary, 4 LE bytes for Dword
};

class Registry {
 public:
  // Largest value file the store reads or writes.
  static constexpr size_t kMaxValueFileBytes = 1024 * 1024;
  // How long a change waits for the hive's lock unless the setting
  // "RegistryLockWaitMs" says otherwise.
  static constexpr int kDefaultLockWaitMs = 10000;

  // Why the latest failing call of this thread failed ("PLACE: REASON"),
  // for logs.
  static std::string LastError();

  // Folder of a key (also when it does not exist), empty for an invalid path
  // or a user without a folder of their own.  A name only: reads and changes
  // never go by it.
  static std::string KeyFolder(RegHive hive, const std::string& keyPath);

  // False also when a folder on the way may not be used.
  static bool KeyExists(RegHive hive, const std::string& keyPath);
  // Creates the key and its parents (and the hive, and for the current
  // user the user's private folder); true when it exists afterwards.
  static bool CreateKey(RegHive hive, const std::string& keyPath);
  // Deletes the key with its values and subkeys; false when the key or a
  // folder on the way may not be used (nothing removed) or some of it stayed.
  static bool DeleteTree(RegHive hive, const std::string& keyPath);
  // The subkeys the store may enter (a folder it refuses is no key).
  static std::vector<std::string> SubKeys(RegHive hive, const std::string& keyPath);
  // The values of a key; none when it is missing or cannot be read.
  static std::vector<RegValue> Values(RegHive hive, const std::string& keyPath);
  // The same, telling a key that cannot be read from one without values:
  // false (errno set; ENOENT only for a key that is missing, a link or a
  // file at its name or above it is not) when it could not be read.
  static bool ReadValues(RegHive hive, const std::string& keyPath, std::vector<RegValue>& out);
  // The same, also telling the lines of the key's value file that do not
  // parse as values (a type that is no number, an escape that is none, a
  // field missing), which every other call skips and a change keeps as
  // they are: `broken` gets the name each of them gives, where its name
  // field can be read, else (or for an empty name) an empty name.
  static bool ReadValues(RegHive hive, const std::string& keyPath, std::vector<RegValue>& out,
                         std::vector<std::string>& broken);

  // Reads a value of any type; false when the key or value is missing.
  static bool GetValue(RegHive hive, const std::string& keyPath, const std::string& name,
                       RegValue& out);
  // Text of a Sz value; false when missing or of another type.
  static bool GetString(RegHive hive, const std::string& keyPath, const std::string& name,
                        std::string& out);
  static bool GetDword(RegHive hive, const std::string& keyPath, const std::string& name,
                       uint32_t& out);

  // Set a value of an existing key (never creates the key, as opening a key
  // for writing does not).  A value file that exists but cannot be read
  // whole (too large, unreadable, not a regular file, writable by others)
  // makes SetValue and DeleteValue fail with errno set and leaves the file
  // as it was: no write drops values it could not see.  Lines that do not
  // parse are kept as they are.  A lock held past the bound: ETIMEDOUT.
  static bool SetValue(RegHive hive, const std::string& keyPath, const RegValue& value);
  static bool SetString(RegHive hive, const std::string& keyPath, const std::string& name,
                        const std::string& text);
  static bool SetDword(RegHive hive, const std::string& keyPath, const std::string& name,
                       uint32_t value);
  static bool DeleteValue(RegHive hive, const std::string& keyPath, const std::string& name);
  // Sets the values `set` and deletes the values named in `remove` (those
  // missing are skipped) of an existing key in one change: all of it, or on
  // failure (as SetValue fails) nothing.
  static bool SetValues(RegHive hive, const std::string& keyPath, const std::vector<RegValue>& set,
                        const std::vector<std::string>& remove);
  // SetValues that also drops the lines that do not parse (see ReadValues)
  // naming a value it sets or removes, or naming none that can be read, and
  // the values of a name it sets twice: the values it names then read as
  // it left them, whatever lines stood for them.  Lines naming other values
  // stay.
  static bool RewriteValues(RegHive hive, const std::string& keyPath,
                            const std::vector<RegValue>& set,
                            const std::vector<std::string>& remove);

  // Makes the machine hive readable by every local user, as the store makes
  // it: read and search permission for group and others on "registry", the
  // hive and every key folder below it, read permission on their value
  // files.  Only what is the caller's own (root's, for the service at its
  // start) and what the store may use is changed: reached by descriptors
  // as every call reaches it, never through a link; a folder the store
  // refuses is left as it is, with what lies below it.  Nothing is taken
  // away (the lock file stays the caller's alone).  The number of folders
  // and files changed (0 while there is no hive); -1 when "registry" or the
  // hive cannot be used (errno and LastError say why).
  static int MakeMachineHiveReadable();
};

}  // namespace korvain::platform
