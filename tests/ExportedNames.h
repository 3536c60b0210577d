// The names a built shared library defines in its dynamic symbol table
// (`nm -D --defined-only`), sorted, without the version-script nodes: what
// the tests of each library's exact exports compare.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace korvain::test {

// The one object that a library running HTTP exchanges exports besides its
// own interface: the slot counter of name lookups (platform/NameLookup.h),
// which the dynamic linker binds once for the whole process.
inline constexpr const char* kLookupWorkersSymbol = "_ZN7korvain8platform13lookupWorkersE";

// The type letter `nm -D` gives the defined symbol `name` of `library` ('u':
// unique in the whole process); 0 when it is not defined there.
inline char DynamicSymbolType(const std::string& library, const std::string& name) {
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  char type = 0;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return type;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t blank = text.find_last_of(' ');
    if (blank != std::string::npos && blank >= 1 && text.substr(blank + 1) == name)
      type = text[blank - 1];
  }
  ::pclose(pipe);
  return type;
}

inline std::vector<std::string> DefinedDynamicNames(const std::string& library) {
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  std::vector<std::string> names;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const size_t blank = name.find_last_of(' ');
    if (blank != std::string::npos && blank >= 1 && name[blank - 1] == 'A') continue;
    names.push_back(name.substr(blank + 1));
  }
  ::pclose(pipe);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvain::test
