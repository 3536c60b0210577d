#include "platform/SevenZip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/FolderWalk.h"
#include "platform/Process.h"
#include "platform/ProgramRun.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/ZipArchive.h"

namespace korvain::platform {

namespace {

// The largest 7-Zip listing read; a longer one is refused.
constexpr size_t kMaxListingBytes = 4 * 1024 * 1024;
// How often a running extraction's written bytes are counted.
constexpr int kSizeCheckMs = 200;
constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max();

using Clock = std::chrono::steady_clock;

void Say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

std::vector<std::string> Split(const std::string& text, char separator, bool skipEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
    if (!skipEmpty || !part.empty()) parts.push_back(part);
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Characters of UTF-8 text (bytes that do not continue a character).
size_t Characters(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// A Unix mode as 7-Zip lists it ("-rw-r--r--") of anything but a file or a
// folder: a link, device, pipe or socket.
bool SpecialUnixMode(const std::string& text) {
  for (const std::string& part : Split(text, ' ', true))
    if (Characters(part) == 10 && std::string("lcbps").find(part[0]) != std::string::npos)
      return true;
  return false;
}

// 7-Zip never runs on alone: it ends with the caller, however the caller
// ends (a stop or the time-out end it with its process group).
RunLimits RunLimitsOf(const ExtractLimits& limits) {
  RunLimits run;
  run.timeoutMs = limits.timeoutMs;
  run.stop = limits.stop;
  run.endWithCaller = true;
  return run;
}

// The parts of an item's path: "a/b/c" has three, and so has "a\b\c"
// (empty parts are not counted).
size_t PathParts(const std::string& path) {
  size_t parts = 0;
  bool inPart = false;
  for (const char c : path) {
    const bool separator = c == '/' || c == '\\';
    if (!separator && !inPart) ++parts;
    inPart = !separator;
  }
  return parts;
}

// An item's listed size: false when the text is no number.  `tooLarge`:
// all digits, but more than a number holds.
bool ParseSize(const std::string& digits, long long& size, bool& tooLarge) {
  tooLarge = false;
  if (digits.empty()) return false;
  errno = 0;
  char* end = nullptr;
  size = std::strtoll(digits.c_str(), &end, 10);
  if (end == digits.c_str() + digits.size() && errno == 0) return true;
  tooLarge = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  return false;
}

// Every item of the archive stays inside the destination (7-Zip lists it
// there, in the folder open at `destinationFd`), at most
// kMaxExtractDepth parts deep, and is a plain
// file or folder, as 7-Zip's technical listing ("l -slt") shows them for
// every archive kind: its "Path", a link target in "Symbolic Link", "Hard
// Link" or "Link" (tar, cpio, and others), a Unix mode in "Mode" (tar) or in
// "Attributes" (zip, 7z).  Only a whole listing counts: 7-Zip ended well,
// nothing was cut at the output bound, and the last item's block is ended
// by its empty line.  The items' sizes together stay within `maxBytes`,
// added without overflow: an item larger than what is left of the bound (a
// size too large for a number included) refuses the archive.
bool ArchiveItemsSafe(const CheckedFile& program, const std::string& archive, int destinationFd,
                      const ExtractLimits& limits, std::string* why) {
  // In the job's own folder, never the caller's current one.
  RunLimits run = RunLimitsOf(limits);
  run.workDirFd = destinationFd;
  const auto listing = RunProgram(program, {"l", "-slt", archive}, true, kMaxListingBytes, run);
  if (!listing.started || listing.exitCode != 0 || listing.timedOut || listing.stopped) {
    Say(why, "archive listing failed: " + archive);
    return false;
  }
  if (listing.outputCut) {
    Say(why, "archive listing too long, refused: " + archive);
    return false;
  }
  std::string text = listing.output;
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  // The last line's end is no empty line of its own.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  bool inItems = false;
  bool itemOpen = false;
  int64_t total = 0;
  for (const std::string& line : Split(text, '\n', false)) {
    if (line.compare(0, 10, "----------") == 0) {
      inItems = true;
      continue;
    }
    if (inItems && line.empty()) itemOpen = false;
    const size_t equals = line.find(" = ");
    if (!inItems || equals == std::string::npos) continue;
    itemOpen = true;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    if (key == "Path") {
      if (!ZipArchive::IsSafeItemName(value)) {
        Say(why, "archive item outside its folder, refused: " + archive);
        return false;
      }
      if (PathParts(value) > static_cast<size_t>(kMaxExtractDepth)) {
        Say(why, "archive deeper than " + std::to_string(kMaxExtractDepth) +
                     " folders, refused: " + archive);
        return false;
      }
    } else if (key == "Symbolic Link" || key == "Hard Link" || key == "Link") {
      if (!Trimmed(value).empty()) {
        Say(why, "archive holds a link, refused: " + archive);
        return false;
      }
    } else if (key == "Mode" || key == "Attributes") {
      if (SpecialUnixMode(value)) {
        Say(why, "archive holds a special file, refused: " + archive);
        return false;
      }
    } else if (key == "Size") {
      long long size = 0;
      bool tooLarge = false;
      const bool ok = ParseSize(Trimmed(value), size, tooLarge);
      if (limits.maxBytes >= 0 && (tooLarge || (ok && size > limits.maxBytes - total))) {
        Say(why, "archive larger than " + std::to_string(limits.maxBytes) +
                     " bytes, refused: " + archive);
        return false;
      }
      if (ok && size > 0) total = size > kNoBound - total ? kNoBound : total + size;
    }
  }
  if (!inItems || itemOpen) {
    Say(why, "archive listing not complete: " + archive);
    return false;
  }
  return true;
}

// The bytes of the regular files below the folder open at `fd`, walked
// through descriptors (FolderWalk.h) kMaxExtractDepth folders deep: links
// are neither followed nor entered.  A subfolder that cannot be entered
// could hold anything: the count is then kNoBound, and `tooDeep` (when
// given) tells a folder deeper than that from one that is no longer a
// folder or lies on another file system.
int64_t BytesBelow(int fd, bool* tooDeep = nullptr) {
  int64_t total = 0;
  if (tooDeep) *tooDeep = false;
  WalkFolder(
      fd, ".",
      [&total, tooDeep](const FolderEntry& e) {
        if (e.kind == FolderEntry::kFolderNotEntered) {
          total = kNoBound;
          if (tooDeep) *tooDeep = e.error == ENAMETOOLONG;
          return false;
        }
        if (e.kind == FolderEntry::kItem && S_ISREG(e.st.st_mode) && e.st.st_size > 0)
          total = e.st.st_size > kNoBound - total ? kNoBound : total + e.st.st_size;
        return true;
      },
      kMaxExtractDepth);
  return total;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

std::string SevenZipProgram() {
  const std::string beside = ExecutableDir() + "/7za";
  struct stat st {};
  if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(beside.c_str(), X_OK) == 0)
    return beside;
  return Settings::Get("SevenZipProgram", "/usr/bin/7zz");
}

bool ExtractArchiveAt(const std::string& archive, int destinationFd, const ExtractLimits& limits,
                      std::string* why, GuardRefusal* refused) {
  // Started through the descriptor it was checked by.
  const CheckedFile program = Process::OpenTrustedProgram(SevenZipProgram());
  if (!program.valid()) {
    Say(why, "7-Zip program refused: " + program.refusal().Describe());
    if (refused) *refused = program.refusal();
    return false;
  }
  // 7-Zip runs in the destination, so the archive's path must not depend on
  // the folder it is read from.
  const std::string archivePath = Absolute(archive);
  if (!ArchiveItemsSafe(program, archivePath, destinationFd, limits, why)) return false;

  // The extraction is bounded: no file 7-Zip writes grows past the bytes
  // left of the cap (a write past it ends 7-Zip), and it is watched: a
  // stop, the time-out, or more bytes written in all than allowed (an
  // archive whose items are bigger than listed) end it.  It runs in the
  // destination's folder by descriptor and writes to "." there.
  // A folder deeper than the count goes is one the listing did not show:
  // refused for its depth, never taken for bytes past the cap.
  bool overCap = false;
  bool tooDeep = false;
  const auto countedOver = [&] {
    const int64_t bytes = BytesBelow(destinationFd, &tooDeep);
    overCap = !tooDeep && limits.maxBytes >= 0 && bytes > limits.maxBytes;
    return overCap || tooDeep;
  };
  Clock::time_point counted = Clock::now();
  RunLimits run = RunLimitsOf(limits);
  run.workDirFd = destinationFd;
  if (limits.maxBytes >= 0)
    run.maxFileBytes = std::max<int64_t>(0, limits.maxBytes - BytesBelow(destinationFd));
  run.stop = [&] {
    if (limits.stop && limits.stop()) return true;
    if (Clock::now() - counted < std::chrono::milliseconds(kSizeCheckMs)) return false;
    counted = Clock::now();
    return countedOver();
  };
  const auto result = RunProgram(program, {"x", archivePath, "-o.", "-y"}, false, 0, run);
  // A last count: 7-Zip may have ended between two counts.
  if (result.started && !overCap && !tooDeep) countedOver();
  if (tooDeep) {
    Say(why, "extraction deeper than " + std::to_string(kMaxExtractDepth) +
                 " folders, ended: " + archive);
    return false;
  }
  if (overCap) {
    Say(why, "extraction wrote more than " + std::to_string(limits.maxBytes) +
                 " bytes, ended: " + archive);
    return false;
  }
  if (!result.started || result.exitCode != 0 || result.timedOut || result.stopped) {
    Say(why, "extraction failed: " + archive + " exit " + std::to_string(result.exitCode) +
                 (result.timedOut  ? " (timed out)"
                  : result.stopped ? " (stopped)"
                                   : ""));
    return false;
  }
  return true;
}

}  // namespace korvain::platform
