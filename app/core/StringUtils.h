// Plain 8-bit text, number and folder helpers of the main program.  Paths are
// the local file system's (use platform::MapWindowsPath for a Windows
// spelling first); the system code page is UTF-8.  None throws; failures are
// results.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace korvain::app {

// Parses `text` as JSON (comments allowed) into `root`; false when it is
// none.
bool parseJson(const std::string& text, Json::Value& root);

// Replaces every occurrence of `from` (not empty) in `text` by `to`.
void replaceAll(std::string& text, const std::string& from, const std::string& to);

// "%d" or "%X" of `value`, zero-padded to `width` when it is not 0.
std::string intToString(int value, int width, bool hex);

// Number of a text: every "0x"/"0X" removed, an optional leading "-";
// hexadecimal skips characters that are no hex digit ("1z2" -> 18), decimal
// takes the leading number as atoi reads it ("12ab" -> 12, wire::LeadingInt).
// Hexadecimal wraps at 32 bits; decimal is held at the 32-bit range.  Empty
// gives 0.
int stringToInt(const std::string& text, bool hex);

// Pieces between the delimiters ("a,b," -> "a", "b", ""); empty text gives
// none, an empty delimiter the whole text as one piece.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// Replaces "\" by "/"; of two adjacent backslashes only the first is replaced.
void backslashesToSlashes(std::string& text);

// Appends every file below `folder` (sub-folders included, depth first, in
// directory order) as folder + "/" + name.  Symbolic links to folders are
// listed as files and never walked into.
void listFilesRecursive(std::vector<std::string>& out, const std::string& folder);

// Appends every direct sub-folder of `folder` (not "." or "..", not a
// symbolic link) as folder + "/" + name.
void listSubfolders(const std::string& folder, std::vector<std::string>& out);

// Creates every missing folder of `path`; true when the path exists afterwards.
bool makePath(const std::string& path);

// Extracts every item of a zip archive below `destination` and appends the
// names of the items that were not refused.  Items that would land outside
// the folder (absolute names, drive letters, ".." parts, links) are refused.
// At most `maxBytes` of content are written: the item that would pass that is
// removed and extraction stops there.  True when the archive could be opened
// and nothing passed the cap.
bool unzipToFolder(const std::string& archive, const std::string& destination,
                   std::vector<std::string>& itemNames,
                   uint64_t maxBytes = std::numeric_limits<uint64_t>::max());

}  // namespace korvain::app
