/*
 * Reads and edits INI text by loading the whole file into a Doc of parsed lines, answering lookups
 * from that list, and for writes changing lines in place and saving the whole list back
 * atomically. Each public call loads afresh and nothing is cached. Lines keep their raw text, so
 * untouched lines go back as they were, with the Doc's line break after each. A section runs from
 * its header to the next header, so entries above the first header are never found or listed.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/FileUtil.h"

namespace korvain::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

struct Line {
  std::string raw;  // without its line break
  enum Kind { Other, Section, Entry } kind = Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // entry value, trimmed
};

struct Doc {
  std::vector<Line> lines;
  std::string eol = "\r\n";
  bool readable = true;  // false when the file is too large to handle
};

// The first '=' splits name from value, so " a = b=c " gives "a" and "b=c". "[ Main ] x" is
// section "Main". A '[' without ']', or a line with no '=', stays Other: it is kept but never
// matched.
Line ParseLine(const std::string& raw) {
  Line l;
  l.raw = raw;
  const std::string t = Trim(raw);
  if (t.empty() || t[0] == ';') return l;
  if (t[0] == '[') {
    const auto close = t.find(']');
    if (close != std::string::npos) {
      l.kind = Line::Section;
      l.name = Trim(t.substr(1, close - 1));
    }
    return l;
  }
  const auto eq = t.find('=');
  if (eq == std::string::npos) return l;
  l.kind = Line::Entry;
  l.name = Trim(t.substr(0, eq));
  l.value = Trim(t.substr(eq + 1));
  return l;
}

// The file `name` of the folder open at `dirFd` (AT_FDCWD: a path as it
// stands); `readFlags` are added to the read's open flags.
Doc Load(int dirFd, const std::string& name, int readFlags = 0) {
  Doc d;
  std::string text;
  if (!ReadFileWholeAt(dirFd, name, IniFile::kMaxFileBytes, readFlags, text)) {
    // A missing file reads as an empty Doc that writes may create. Any other read failure (too
    // large, unreadable, not a regular file) marks it unreadable, so the writes below refuse it.
    d.readable = errno == ENOENT;
    return d;
  }
  // LF becomes the break only when the file has LF but no CRLF anywhere. An empty file, or one
  // without any break, keeps CRLF, which Save then adds after each line.
  if (text.find("\r\n") == std::string::npos && text.find('\n') != std::string::npos) d.eol = "\n";
  size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A CR before the LF, or at the end of a last line, is dropped. A final LF ends the loop
    // without adding an empty line, so "a\nb\n" gives two lines.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    d.lines.push_back(ParseLine(raw));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return d;
}

Doc Load(const std::string& path) { return Load(AT_FDCWD, path); }

bool Save(int dirFd, const std::string& name, const Doc& d, mode_t mode = IniFile::kKeepMode) {
  std::string text;
  for (const auto& l : d.lines) text += l.raw + d.eol;
  if (text.size() > IniFile::kMaxFileBytes) return false;
  // With kKeepMode an existing file keeps its permission bits (07777 masks off the type), and a
  // new file gets 0644.
  if (mode == IniFile::kKeepMode) {
    mode = 0644;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, 0) == 0) mode = st.st_mode & 07777;
  }
  return WriteFileAtomicAt(dirFd, name, text, mode);
}

bool Save(const std::string& path, const Doc& d, mode_t mode = IniFile::kKeepMode) {
  return Save(AT_FDCWD, path, d, mode);
}

// Index of the section's header line, or -1.
long FindSection(const Doc& d, const std::string& section) {
  for (size_t i = 0; i < d.lines.size(); ++i)
    if (d.lines[i].kind == Line::Section && SameNoCase(d.lines[i].name, section))
      return static_cast<long>(i);
  return -1;
}

// End (exclusive) of the section that starts at header `s`.
size_t SectionEnd(const Doc& d, long s) {
  size_t i = static_cast<size_t>(s) + 1;
  while (i < d.lines.size() && d.lines[i].kind != Line::Section) ++i;
  return i;
}

// Looks only between the first matching header and the next header, so a key in a later section of
// the same name is never found. An s of -1 gives -1.
long FindKey(const Doc& d, long s, const std::string& key) {
  if (s < 0) return -1;
  const size_t end = SectionEnd(d, s);
  for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
    if (d.lines[i].kind == Line::Entry && SameNoCase(d.lines[i].name, key))
      return static_cast<long>(i);
  return -1;
}

// Only a value that starts and ends with the same quote loses both. "'abc'" gives abc, while
// "\"abc'" and a lone "\"" stay as they are.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string IniFile::GetString(const std::string& path, const std::string& section,
                               const std::string& key, const std::string& fallback) {
  return GetStringAt(AT_FDCWD, path, section, key, fallback);
}

std::string IniFile::GetStringAt(int dirFd, const std::string& name, const std::string& section,
                                 const std::string& key, const std::string& fallback) {
  const Doc d = Load(dirFd, name, dirFd == AT_FDCWD ? 0 : O_NOFOLLOW);
  const long k = FindKey(d, FindSection(d, section), key);
  if (k < 0) {
    std::string f = fallback;
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
  }
  return Unquote(d.lines[static_cast<size_t>(k)].value);
}

int IniFile::GetInt(const std::string& path, const std::string& section, const std::string& key,
                    int fallback) {
  const Doc d = Load(path);
  const long k = FindKey(d, FindSection(d, section), key);
  if (k < 0) return fallback;
  const std::string v = Unquote(d.lines[static_cast<size_t>(k)].value);
  return static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
}

std::vector<std::string> IniFile::SectionNames(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& l : Load(path).lines)
    if (l.kind == Line::Section) out.push_back(l.name);
  return out;
}

std::vector<std::string> IniFile::KeyNames(const std::string& path, const std::string& section) {
  std::vector<std::string> out;
  const Doc d = Load(path);
  const long s = FindSection(d, section);
  if (s < 0) return out;
  const size_t end = SectionEnd(d, s);
  for (size_t i = static_cast<size_t>(s) + 1; i < end; ++i)
    if (d.lines[i].kind == Line::Entry) out.push_back(d.lines[i].name);
  return out;
}

bool IniFile::WriteString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& value, mode_t mode) {
  return WriteStringAt(AT_FDCWD, path, section, key, value, mode);
}

bool IniFile::WriteStringAt(int dirFd, const std::string& name, const std::string& section,
                            const std::string& key, const std::string& value, mode_t mode) {
  // Rejects input that would change the line structure when written back: a line break anywhere,
  // ']' in the section, '=' in the key, or an all-blank key.
  if (section.find_first_of("\r\n]") != std::string::npos ||
      key.find_first_of("\r\n=") != std::string::npos || Trim(key).empty() ||
      value.find_first_of("\r\n") != std::string::npos)
    return false;
  Doc d = Load(dirFd, name, dirFd == AT_FDCWD ? 0 : O_NOFOLLOW);
  if (!d.readable) return false;
  const Line entry = ParseLine(key + "=" + value);
  long s = FindSection(d, section);
  if (s < 0) {
    d.lines.push_back(ParseLine("[" + section + "]"));
    d.lines.push_back(entry);
    return Save(dirFd, name, d, mode);
  }
  const long k = FindKey(d, s, key);
  if (k >= 0) {
    d.lines[static_cast<size_t>(k)] = entry;
  } else {
    // After the section's last non-empty line.
    size_t at = SectionEnd(d, s);
    while (at > static_cast<size_t>(s) + 1 && Trim(d.lines[at - 1].raw).empty()) --at;
    d.lines.insert(d.lines.begin() + static_cast<long>(at), entry);
  }
  return Save(dirFd, name, d, mode);
}

bool IniFile::DeleteKey(const std::string& path, const std::string& section,
                        const std::string& key) {
  Doc d = Load(path);
  if (!d.readable) return false;
  const long k = FindKey(d, FindSection(d, section), key);
  // A missing key, section or file counts as done and leaves the file unwritten.
  if (k < 0) return true;
  d.lines.erase(d.lines.begin() + k);
  return Save(path, d);
}

bool IniFile::DeleteSection(const std::string& path, const std::string& section) {
  Doc d = Load(path);
  if (!d.readable) return false;
  const long s = FindSection(d, section);
  if (s < 0) return true;
  // Erases the header and every line up to the next header, its comments and blank lines included.
  d.lines.erase(d.lines.begin() + s, d.lines.begin() + static_cast<long>(SectionEnd(d, s)));
  return Save(path, d);
}

}  // namespace korvain::platform
