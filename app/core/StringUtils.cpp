/*
 * Small text, file-system and archive helpers that keep no state of their own. stringToInt relies
 * on replaceAll to strip hex prefixes, and makePath relies on backslashesToSlashes. Both folder
 * walks share one directory reader that marks each entry as folder or not without following links.
 * Most failures end as false, 0 or an empty result rather than as an error.
 */
#include "app/core/StringUtils.h"

#include <dirent.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/RootPath.h"
#include "platform/ZipArchive.h"
#include "wire/VersionText.h"

namespace korvain::app {

bool parseJson(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // The reader's error text is discarded, and an exception from the reader also becomes false,
    // so the caller sees only success or failure.
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` would match at every position without end, so the text is left unchanged.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size() >= from.size() ? 1 + (to.size() - from.size()) : 1;
  }
}

std::string intToString(int value, int width, bool hex) {
  char buf[64];
  if (width < 0) width = 0;
  if (width > 32) width = 32;
  // Hex prints the value's unsigned bit pattern, and the width is only a minimum: -1 with width 4
  // gives FFFFFFFF.
  if (hex)
    std::snprintf(buf, sizeof(buf), "%0*X", width, static_cast<unsigned>(value));
  else
    std::snprintf(buf, sizeof(buf), "%0*d", width, value);
  return buf;
}

int stringToInt(const std::string& input, bool hex) {
  if (input.empty()) return 0;
  std::string text = input;
  // Every "0x" and "0X" is removed wherever it stands. The sign is checked only afterwards, so
  // "-0x10" becomes "-10" and keeps its minus.
  replaceAll(text, "0x", "");
  replaceAll(text, "0X", "");
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.erase(0, 1);
  }
  uint32_t value = 0;  // unsigned: wraps at 32 bits without overflow
  if (hex) {
    for (char c : text) {
      const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Characters that are not hex digits are skipped rather than ending the number: "1G2" reads
      // as 0x12, which is 18.
      if (l >= '0' && l <= '9')
        value = value * 16 + static_cast<uint32_t>(l - '0');
      else if (l >= 'a' && l <= 'f')
        value = value * 16 + static_cast<uint32_t>(l - 'a' + 10);
    }
  } else {
    value = static_cast<uint32_t>(wire::LeadingInt(text));
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> out;
  // Empty text gives no pieces at all.
  if (text.empty()) return out;
  if (delimiter.empty() || text.find(delimiter) == std::string::npos) {
    out.push_back(text);
    return out;
  }
  size_t start = 0;
  // Empty pieces are kept: "a,,b" split on "," gives a, an empty piece and b, and "a," gives a and
  // an empty last piece.
  for (size_t hit; (hit = text.find(delimiter, start)) != std::string::npos;
       start = hit + delimiter.size())
    out.push_back(text.substr(start, hit - start));
  out.push_back(text.substr(start));
  return out;
}

void backslashesToSlashes(std::string& text) {
  for (size_t pos = text.find('\\'); pos != std::string::npos; pos = text.find('\\', pos + 2))
    text[pos] = '/';
}

namespace {

// Calls fn(name, isDir) for every entry of a folder but "." and ".."; a
// symbolic link counts as a file.
template <typename Fn>
void ForEachEntry(const std::string& folder, Fn fn) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = false;
    if (e->d_type == DT_DIR) {
      isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    fn(name, isDir);
  }
  ::closedir(d);
}

}  // namespace

void listFilesRecursive(std::vector<std::string>& out, const std::string& folder) {
  ForEachEntry(folder, [&](const std::string& name, bool isDir) {
    const std::string path = folder + "/" + name;
    // Links are never followed into, so a link back up the tree cannot make this recurse without
    // end.
    if (isDir)
      listFilesRecursive(out, path);
    else
      out.push_back(path);
  });
}

void listSubfolders(const std::string& folder, std::vector<std::string>& out) {
  ForEachEntry(folder, [&](const std::string& name, bool isDir) {
    if (isDir) out.push_back(folder + "/" + name);
  });
}

bool makePath(const std::string& path) {
  std::string copy = path;
  backslashesToSlashes(copy);
  // The trailing slash lets the loop below reach the last component: "a/b" gives the prefixes "a"
  // and "a/b".
  if (copy.empty() || copy.back() != '/') copy += '/';
  for (size_t pos = copy.find('/'); pos != std::string::npos; pos = copy.find('/', pos + 1)) {
    const std::string prefix = copy.substr(0, pos);
    if (prefix.empty()) continue;
    struct stat st;
    // A failing mkdir is ignored here; the final existence check decides the result.
    if (::stat(prefix.c_str(), &st) != 0) (void)::mkdir(prefix.c_str(), 0755);
  }
  return platform::PathExists(copy);  // the path as made (backslashes are separators)
}

bool unzipToFolder(const std::string& archive, const std::string& destination,
                   std::vector<std::string>& itemNames, uint64_t maxBytes) {
  using Outcome = platform::ZipArchive::Outcome;
  if (!platform::PathExists(archive) && !platform::PathExists(destination)) return false;
  auto zip = platform::ZipArchive::Open(archive);
  if (!zip) return false;
  if (!platform::IsDirectory(destination)) (void)platform::MakeDirs(destination);
  bool withinCap = true;
  // itemNames is appended to and never cleared. Items refused or over the cap are not named, and
  // any item over the cap makes the result false.
  for (const auto& item : zip->ExtractAll(destination, maxBytes)) {
    if (item.outcome == Outcome::OverCap) withinCap = false;
    if (item.outcome != Outcome::Refused && item.outcome != Outcome::OverCap)
      itemNames.push_back(item.name);
  }
  return withinCap;
}

}  // namespace korvain::app
