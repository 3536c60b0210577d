// Reading trace files back in the tests: the files of the trace folder, their
// lines (CR LF ends every line), and the parts of a prefixed line.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvain::test {

inline std::vector<std::string> TraceFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(folder + "/" + n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lines of a trace file without their CR LF; `bareNewlines` counts "\n"
// without a CR before it (there must be none).
inline std::vector<std::string> SplitCrLf(const std::string& text, int* bareNewlines = nullptr) {
  std::vector<std::string> lines;
  int bare = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i == 0 || text[i - 1] != '\r') {
      ++bare;
      lines.push_back(text.substr(start, i - start));
    } else {
      lines.push_back(text.substr(start, i - 1 - start));
    }
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  if (bareNewlines) *bareNewlines = bare;
  return lines;
}

struct TraceLine {
  bool prefixed = false;
  std::string label;  // trimmed
  uint32_t id = 0;
  std::string text;  // after "| ", or the whole raw line
};

// "[hh:mm:ss:mmm|thread] <label in 24> 0x<8 hex> | <text>"
inline TraceLine ParseTraceLine(const std::string& line) {
  TraceLine t;
  t.text = line;
  auto digits = [&](size_t at, size_t n) {
    if (at + n > line.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  auto is = [&](size_t at, const char* s) { return line.compare(at, std::strlen(s), s) == 0; };
  if (!is(0, "[") || !digits(1, 2) || !is(3, ":") || !digits(4, 2) || !is(6, ":") ||
      !digits(7, 2) || !is(9, ":") || !digits(10, 3) || !is(13, "|"))
    return t;
  size_t p = 14;
  while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
  if (p - 14 < 5 || !is(p, "] ")) return t;
  p += 2;
  if (p + 24 + 3 + 8 + 3 > line.size() || !is(p + 24, " 0x") || !is(p + 35, " | ")) return t;
  for (size_t i = p + 27; i < p + 35; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i])) ||
        std::islower(static_cast<unsigned char>(line[i])))
      return t;
  t.prefixed = true;
  t.label = line.substr(p, 24);
  t.label.erase(t.label.find_last_not_of(' ') + 1);
  t.id = static_cast<uint32_t>(std::stoul(line.substr(p + 27, 8), nullptr, 16));
  t.text = line.substr(p + 38);
  return t;
}

inline std::vector<TraceLine> ParseTrace(const std::string& text) {
  std::vector<TraceLine> out;
  for (const auto& l : SplitCrLf(text)) out.push_back(ParseTraceLine(l));
  return out;
}

// Texts of the lines with `label`, in order.
inline std::vector<std::string> TextsOf(const std::vector<TraceLine>& lines,
                                        const std::string& label) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.prefixed && l.label == label) out.push_back(l.text);
  return out;
}

inline std::string Hex16(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

}  // namespace korvain::test
