// Reading zip archives (minizip) and extracting them below one folder.
//
// Item names are taken whole, with the length their entry gives.
// Extraction never writes outside the destination folder: an item whose name
// is absolute ("/x", "\x"), starts with a drive letter ("C:"), has a ".."
// part, holds a NUL or is longer than 4095 bytes, or that is a symbolic link
// or other special file, is refused and not written; backslashes in names count as folder
// separators; folders of item paths are made one level at a time without following symbolic links,
// and files are opened with O_NOFOLLOW, so a link already inside the destination cannot redirect a
// write either.
//
// The content extracted in one run can be capped: the item that would pass
// the cap is removed and the run stops there, so a small archive that
// inflates to a huge one fills no disk.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvain::platform {

class ZipArchive {
 public:
  // OverCap: the item would have passed the run's cap; the run stopped there.
  enum class Outcome { Extracted, Refused, Failed, OverCap };
  static constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();
  struct ItemResult {
    std::string name;  // the item's stored name
    Outcome outcome = Outcome::Failed;
  };

  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Null when the file is missing or not a zip archive.
  static std::unique_ptr<ZipArchive> Open(const std::string& path);

  // Names of the items in index order.
  std::vector<std::string> ItemNames();

  // Extracts every item in index order below `destDir` (an existing folder),
  // at most `maxBytes` of content in all.  One result per item up to the one
  // over the cap (the last then); empty when `destDir` cannot be opened.
  std::vector<ItemResult> ExtractAll(const std::string& destDir, uint64_t maxBytes = kNoCap);

  // Whether an item name stays inside the destination (no absolute path,
  // drive letter or ".." part, not empty, no NUL, at most 4095 bytes).
  static bool IsSafeItemName(const std::string& name);

 private:
  explicit ZipArchive(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace korvain::platform
