// Reading trace files back in the tests: the files of the trace folder, their
// lines (CR LF ends every line), and the parts of a prefixed line.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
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

inline TraceLine ParseTraceLine(const std::string& line) {
  static const std::regex head(
      R"(^\[\d{2}:\d{2}:\d{2}:\d{3}\|\d{5,}\] (.{24}) 0x([0-9A-F]{8}) \| (.*)$)");
  TraceLine t;
  std::smatch m;
  if (!std::regex_match(line, m, head)) {
    t.text = line;
    return t;
  }
  t.prefixed = true;
  t.label = m[1].str();
  t.label.erase(t.label.find_last_not_of(' ') + 1);
  t.id = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
  t.text = m[3].str();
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
