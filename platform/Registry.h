// The registry as a file store under the root.
//
// A key is a folder "$KORVAIN_ROOT/registry/<hive>/<key path>" (the path's
// backslashes become folders); its values live in one small file ".values"
// inside that folder (key names are encoded so that none starts with ".").  Key and value names are
// matched without regard to case, as Windows does, and keep the spelling they were created with.
// There is one view of the registry: every program of the system uses the
// 32-bit view, which this store is.
//
// Writes replace the value file atomically (temporary file and rename) under
// an advisory lock per hive, so the service and the main program can share
// the store.  Names that would leave the hive ("..", "/", NUL) are refused.
// Every change reaches its key by descriptors: the root by the guard's walk
// (PathGuard.h; refused, nothing changes), the folders below it entered
// without following a link (a link in the store is no key), the value file
// written and renamed within its key's folder, a key deleted below its
// parent's descriptor.  So no change leaves the store, whoever may write in
// it.  Reads go by path.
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

  // Folder of a key (also when it does not exist), empty for an invalid path.
  static std::string KeyFolder(RegHive hive, const std::string& keyPath);

  static bool KeyExists(RegHive hive, const std::string& keyPath);
  // Creates the key and its parents; true when it exists afterwards.
  static bool CreateKey(RegHive hive, const std::string& keyPath);
  // Deletes the key with its values and subkeys.
  static bool DeleteTree(RegHive hive, const std::string& keyPath);
  static std::vector<std::string> SubKeys(RegHive hive, const std::string& keyPath);
  static std::vector<RegValue> Values(RegHive hive, const std::string& keyPath);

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
  // whole (too large, unreadable) makes SetValue and DeleteValue fail with
  // errno set and leaves the file as it was: no write drops values it could
  // not see.  Lines that do not parse are kept as they are.
  static bool SetValue(RegHive hive, const std::string& keyPath, const RegValue& value);
  static bool SetString(RegHive hive, const std::string& keyPath, const std::string& name,
                        const std::string& text);
  static bool SetDword(RegHive hive, const std::string& keyPath, const std::string& name,
                       uint32_t value);
  static bool DeleteValue(RegHive hive, const std::string& keyPath, const std::string& name);
};

}  // namespace korvain::platform
