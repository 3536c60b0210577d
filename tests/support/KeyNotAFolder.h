// Something other than a folder at the name of a registry key: a link to an
// intact copy of the key (the package's key, or the packages' folder above
// it), or a file in the key's place.  The record is still there in the copy
// and nothing of it may be read through the name; once put back, the key is
// the same as before.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvain::test {

struct KeyNotAFolder {
  const char* label;
  std::string at;  // the key's folder
  bool link;       // else a file with the key's values in the key's place

  // Moves the key to `copy` and puts a link to it, or a file holding the
  // key's values, at its name.  False when that cannot be done.
  bool PutIn(const std::string& copy) const {
    if (::rename(at.c_str(), copy.c_str()) != 0) return false;
    if (link) return ::symlink(copy.c_str(), at.c_str()) == 0;
    std::ifstream in(copy + "/.values");
    std::ofstream out(at);
    out << in.rdbuf();
    return static_cast<bool>(out);
  }
  // Puts the key back from `copy`.
  bool PutBack(const std::string& copy) const {
    return ::unlink(at.c_str()) == 0 && ::rename(copy.c_str(), at.c_str()) == 0;
  }
};

// The cases for the key of `package` in the packages' folder `packages`.
inline std::vector<KeyNotAFolder> KeysNotAFolder(const std::string& packages,
                                                 const std::string& package) {
  return {{"the package's key a link", packages + "/" + package, true},
          {"the packages' folder a link", packages, true},
          {"a file in the package's key's place", packages + "/" + package, false}};
}

}  // namespace korvain::test
