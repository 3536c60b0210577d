// The names a built shared library defines in its dynamic symbol table
// (`nm -D --defined-only`), sorted, without the version-script nodes: what
// the tests of each library's exact exports compare.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace korvain::test {

// The one object that a library running HTTP exchanges exports besides its
// own interface: the slot counter of name lookups (platform/NameLookup.h),
// which the dynamic linker binds once for the whole process.
inline constexpr const char* kLookupWorkersSymbol = "_ZN7korvain8platform13lookupWorkersE";

// The defined symbols of `library`'s dynamic symbol table (`nm -D
// --defined-only`): each name with the type letter nm gives it ('A' for a
// version node, 'u' for a symbol unique in the whole process).
inline std::vector<std::pair<char, std::string>> DefinedDynamicSymbols(const std::string& library) {
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  std::vector<std::pair<char, std::string>> symbols;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return symbols;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t blank = text.find_last_of(' ');
    if (blank != std::string::npos && blank >= 1)
      symbols.emplace_back(text[blank - 1], text.substr(blank + 1));
  }
  ::pclose(pipe);
  return symbols;
}

// The type letter of the defined symbol `name` of `library`; 0 when it is
// not defined there.
inline char DynamicSymbolType(const std::string& library, const std::string& name) {
  for (const auto& symbol : DefinedDynamicSymbols(library)) {
    if (symbol.second == name) return symbol.first;
  }
  return 0;
}

// The defined names, sorted, without the version nodes.
inline std::vector<std::string> DefinedDynamicNames(const std::string& library) {
  std::vector<std::string> names;
  for (const auto& symbol : DefinedDynamicSymbols(library)) {
    if (symbol.first != 'A') names.push_back(symbol.second);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvain::test
