/*
 * Checks that a shared library, and each library it needs as the dynamic loader would look for
 * them through its run paths, lies in folders that pass IsClosedFolderAt, returning the first
 * refusal with where it arose. ElfReader reads only the dynamic entries the loader uses, reaching
 * them through the load segments' address-to-file mapping. Checker walks needed names depth first,
 * passing DT_RPATH folders down to dependents. It shares two sets across the walk: folders already
 * found closed, and libraries already visited, which ends cycles and bounds the count.
 */
#include "platform/LibraryDependencies.h"

#include <elf.h>
#include <endian.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <vector>

namespace korvain::platform {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);

// Caps that bound the memory and work spent on any one file, whatever its headers claim.
constexpr size_t kMaxProgramHeaders = 4096;
constexpr size_t kMaxDynamicEntries = 65536;
constexpr size_t kMaxNameBytes = 4096;
constexpr int kMaxDepth = 16;
// Subfolders of a run path folder that the C library may look in first, in
// any order and up to this depth: "tls", then the platform, then the
// processor's capabilities (a superset for x86-64).
constexpr const char* kLegacySubfolders[] = {"tls", "haswell", "xeon_phi", "x86_64", "avx512_1"};
constexpr int kLegacyDepth = 4;
constexpr const char* kHwcapsFolder = "glibc-hwcaps";
constexpr const char* kHwcapsLevels[] = {"x86-64-v2", "x86-64-v3", "x86-64-v4"};

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#else
constexpr int kMachine = -1;  // not compared
#endif

GuardRefusal Refusal(GuardReason reason, std::string place) {
  GuardRefusal refusal;
  refusal.reason = reason;
  refusal.place = std::move(place);
  return refusal;
}

// Text from the file, fit for a log line.
std::string Printable(const std::string& text) {
  std::string out;
  // Control bytes and DEL become '?', so a name taken from the file cannot break or forge a log
  // line.
  for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

bool ReadAt(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* at = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pread(fd, at, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // EINTR retries. A file that ends early sets errno to 0, which Fails maps to kNotSharedLibrary
    // instead of kUnreadable.
    if (n == 0) errno = 0;  // the file ends first
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// What the loader reads of a library's dynamic section.
struct Dynamic {
  std::vector<std::string> needed;  // DT_NEEDED, DT_FILTER, DT_AUXILIARY
  std::vector<std::string> rpath;
  std::vector<std::string> runpath;
};

class ElfReader {
 public:
  explicit ElfReader(int fd) : fd_(fd) {}

  // Kept when false: kUnreadable or kNotSharedLibrary.
  GuardReason Read(Dynamic& out) {
    Ehdr eh{};
    errno = 0;
    if (!ReadAt(fd_, &eh, sizeof eh, 0)) return Fails();
    const unsigned char* id = eh.e_ident;
    // Only a dynamic object of this process's class, byte order and processor passes, with program
    // headers of the expected size and a count from 1 to kMaxProgramHeaders. A count at PN_XNUM or
    // above, which would need extended numbering, is refused.
    if (id[EI_MAG0] != ELFMAG0 || id[EI_MAG1] != ELFMAG1 || id[EI_MAG2] != ELFMAG2 ||
        id[EI_MAG3] != ELFMAG3 || id[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        id[EI_DATA] != (__BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB) ||
        id[EI_VERSION] != EV_CURRENT || eh.e_type != ET_DYN ||
        (kMachine >= 0 && eh.e_machine != kMachine) || eh.e_phentsize != sizeof(Phdr) ||
        eh.e_phnum == 0 || eh.e_phnum >= PN_XNUM || eh.e_phnum > kMaxProgramHeaders)
      return GuardReason::kNotSharedLibrary;
    std::vector<Phdr> headers(eh.e_phnum);
    if (!ReadAt(fd_, headers.data(), headers.size() * sizeof(Phdr), eh.e_phoff)) return Fails();
    const Phdr* dynamic = nullptr;
    for (const Phdr& ph : headers) {
      if (ph.p_type == PT_DYNAMIC) dynamic = &ph;  // the loader takes the last one
      if (ph.p_type != PT_LOAD) continue;
      // In ascending order without overlap, as the loader maps them: each
      // address then has one segment, and so one place in the file.
      if (ph.p_filesz > ph.p_memsz || ph.p_vaddr + ph.p_memsz < ph.p_vaddr ||
          ph.p_offset + ph.p_filesz < ph.p_offset ||
          (!loads_.empty() && ph.p_vaddr < loads_.back().p_vaddr + loads_.back().p_memsz))
        return GuardReason::kNotSharedLibrary;
      loads_.push_back(ph);
    }
    if (!dynamic) return GuardReason::kNotSharedLibrary;

    // The entries up to DT_NULL, where the loader finds them in memory.
    uint64_t offset = 0, available = 0;
    // The dynamic entries are found from the segment's virtual address, not p_offset. They must
    // lie in the file bytes of one load segment, with room for at least one entry.
    if (!FileOffset(dynamic->p_vaddr, offset, available) || available < sizeof(Dyn))
      return GuardReason::kNotSharedLibrary;
    // The count is bounded by the bytes left in that segment. With 0x300 bytes and 16-byte 64-bit
    // entries, at most 48 entries are read, in chunks of 64.
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(available / sizeof(Dyn), kMaxDynamicEntries));
    bool ended = false;
    uint64_t strtab = 0;
    bool hasStrtab = false;
    std::vector<std::pair<ElfW(Sxword), uint64_t>> names;
    Dyn chunk[64];
    for (size_t at = 0; at < count && !ended;) {
      const size_t n = std::min(count - at, sizeof chunk / sizeof chunk[0]);
      if (!ReadAt(fd_, chunk, n * sizeof(Dyn), offset + at * sizeof(Dyn))) return Fails();
      at += n;
      for (size_t i = 0; i < n && !ended; ++i) ended = Take(chunk[i], strtab, hasStrtab, names);
    }
    // No DT_NULL within those entries, or names without a DT_STRTAB, refuses the file. Names are
    // resolved only after the whole table is read, because DT_STRTAB may come after them.
    if (!ended || (!names.empty() && !hasStrtab)) return GuardReason::kNotSharedLibrary;
    for (const auto& [tag, at] : names) {
      std::string text;
      if (strtab + at < strtab) return GuardReason::kNotSharedLibrary;
      if (const GuardReason why = String(strtab + at, text); why != GuardReason::kNone) return why;
      if (tag == DT_RPATH)
        out.rpath.push_back(std::move(text));
      else if (tag == DT_RUNPATH)
        out.runpath.push_back(std::move(text));
      else
        out.needed.push_back(std::move(text));
    }
    return GuardReason::kNone;
  }

 private:
  // One dynamic entry; true at DT_NULL, the end.
  static bool Take(const Dyn& d, uint64_t& strtab, bool& hasStrtab,
                   std::vector<std::pair<ElfW(Sxword), uint64_t>>& names) {
    switch (d.d_tag) {
      case DT_NULL:
        return true;
      case DT_STRTAB:
        strtab = d.d_un.d_ptr;
        hasStrtab = true;
        break;
      case DT_NEEDED:
      case DT_FILTER:
      // Filter and auxiliary names are treated like needed libraries, so their files are checked
      // too.
      case DT_AUXILIARY:
      case DT_RPATH:
      case DT_RUNPATH:
        names.emplace_back(d.d_tag, d.d_un.d_val);
        break;
      default:
        break;
    }
    return false;
  }

  GuardReason Fails() const {
    return errno == 0 ? GuardReason::kNotSharedLibrary : GuardReason::kUnreadable;
  }

  // Where the loader's address `vaddr` comes from in the file, and how many
  // bytes of the file follow it in its segment.
  bool FileOffset(uint64_t vaddr, uint64_t& offset, uint64_t& available) const {
    for (const Phdr& ph : loads_) {
      // Only the file-backed part counts. With p_vaddr 0x1000, p_offset 0x200 and p_filesz 0x800,
      // address 0x1100 maps to offset 0x300 with 0x700 bytes left, and addresses from 0x1800 on
      // map nowhere.
      if (vaddr < ph.p_vaddr || vaddr - ph.p_vaddr >= ph.p_filesz) continue;
      offset = ph.p_offset + (vaddr - ph.p_vaddr);
      available = ph.p_filesz - (vaddr - ph.p_vaddr);
      return true;
    }
    return false;
  }

  // The NUL-ended string at `vaddr`, within its segment's file bytes.
  GuardReason String(uint64_t vaddr, std::string& out) const {
    uint64_t offset = 0, available = 0;
    if (!FileOffset(vaddr, offset, available)) return GuardReason::kNotSharedLibrary;
    // A name must end with NUL within kMaxNameBytes and within its segment, else the file is
    // refused.
    std::vector<char> bytes(static_cast<size_t>(std::min<uint64_t>(available, kMaxNameBytes)));
    if (!ReadAt(fd_, bytes.data(), bytes.size(), offset)) return Fails();
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') {
        out.assign(bytes.data(), i);
        return GuardReason::kNone;
      }
    }
    return GuardReason::kNotSharedLibrary;
  }

  int fd_;
  std::vector<Phdr> loads_;
};

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// `text` with $ORIGIN and ${ORIGIN} replaced by `origin`; false when it
// holds any other "$" or there is no origin.
bool Substitute(const std::string& text, const std::string& origin, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    if (text.compare(i + 1, 8, "{ORIGIN}") == 0) {
      i += 8;
    } else if (text.compare(i + 1, 6, "ORIGIN") == 0 &&
               (i + 7 >= text.size() || !NameChar(text[i + 7]))) {
      i += 6;
    } else {
      return false;
    }
    // With no path for the object (loadedAs empty) there is no origin, so any $ORIGIN refuses.
    if (origin.empty()) return false;
    out += origin;
  }
  return true;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without '/' gives "".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

class Checker {
 public:
  // When its path is known, the top library's own folder must be closed too. It is entered in
  // checked_, so a dependency on itself is not walked again.
  GuardRefusal Top(int fd, const std::string& loadedAs, const std::string& name) {
    if (!loadedAs.empty()) {
      checked_.insert(loadedAs);
      GuardRefusal refused = Holder(loadedAs);
      if (refused.reason != GuardReason::kNone) {
        refused.folderOf = name;
        return refused;
      }
    }
    return Object(fd, loadedAs, name, {}, 0);
  }

  GuardRefusal Object(int fd, const std::string& loadedAs, const std::string& name,
                      const std::vector<std::string>& inherited, int depth) {
    Dynamic dynamic;
    if (const GuardReason why = ElfReader(fd).Read(dynamic); why != GuardReason::kNone)
      return Refusal(why, name);
    const std::string origin = loadedAs.empty() ? std::string() : FolderOf(loadedAs);

    // Its own run path folders; DT_RPATH also serves the libraries it needs.
    std::vector<std::string> rpath, runpath;
    for (const auto& [texts, into] :
         {std::make_pair(&dynamic.rpath, &rpath), std::make_pair(&dynamic.runpath, &runpath)}) {
      for (const std::string& text : *texts) {
        size_t at = 0;
        // Splitting runs up to size inclusive so every entry is taken; "/x:/y" gives two. An empty
        // entry (from "a::b", a leading or trailing ':', or an empty string) is refused, as is any
        // entry that is not absolute after substitution.
        while (at <= text.size()) {
          size_t colon = text.find(':', at);
          if (colon == std::string::npos) colon = text.size();
          const std::string entry = text.substr(at, colon - at);
          at = colon + 1;
          std::string folder;
          if (entry.empty() || !Substitute(entry, origin, folder) || folder[0] != '/')
            return Refusal(GuardReason::kUnfollowableSearch,
                           name + ": run path entry \"" + Printable(entry) + "\"");
          into->push_back(folder);
        }
      }
    }
    // Search order: this object's DT_RPATH, then DT_RPATH folders passed down from the objects
    // that needed it, then its DT_RUNPATH. Only DT_RPATH is passed on to its own dependencies.
    std::vector<std::string> searched = rpath;
    searched.insert(searched.end(), inherited.begin(), inherited.end());
    searched.insert(searched.end(), runpath.begin(), runpath.end());
    std::vector<std::string> passOn = inherited;
    passOn.insert(passOn.end(), rpath.begin(), rpath.end());

    std::vector<std::string> folders;
    std::set<std::string> listed;
    for (const std::string& folder : searched) {
      // Each folder is checked and expanded once, even if listed twice.
      if (!listed.insert(folder).second) continue;
      GuardRefusal refused = SearchFolders(folder, folders);
      if (refused.reason != GuardReason::kNone) {
        refused.neededBy = name;
        refused.searchedFolder = true;
        return refused;
      }
    }

    for (const std::string& needed : dynamic.needed) {
      std::string file;
      // A needed name must be either a bare file name, searched in the folders, or an absolute
      // path after substitution. A relative path with '/' is refused.
      if (needed.empty() || !Substitute(needed, origin, file) ||
          (file.find('/') != std::string::npos && file[0] != '/'))
        return Refusal(GuardReason::kUnfollowableSearch,
                       name + ": needed library \"" + Printable(needed) + "\"");
      const bool byPath = file.find('/') != std::string::npos;
      std::vector<std::string> candidates;
      if (byPath)
        candidates.push_back(file);
      else
        for (const std::string& folder : folders) candidates.push_back(folder + "/" + file);
      // Every candidate that exists is checked, not only the first in search order; missing ones
      // are skipped.
      for (const std::string& candidate : candidates) {
        const CheckedFile found = GuardPath(candidate, GuardKind::kFile);
        if (byPath && (found.valid() || found.refusal().reason == GuardReason::kMissing)) {
          // Not searched, but loaded from its folder by name (and missing
          // there only while nobody else can add it).
          GuardRefusal refused = Holder(found.valid() ? found.path() : found.refusal().place);
          if (refused.reason != GuardReason::kNone) {
            refused.folderOf = candidate;
            refused.neededBy = name;
            return refused;
          }
        }
        if (!found.valid()) {
          if (found.refusal().reason == GuardReason::kMissing) continue;
          GuardRefusal refused = found.refusal();
          refused.neededBy = name;
          return refused;
        }
        // A library already visited is not walked again, which also stops cycles. The cap counts
        // every distinct library visited, and depth counts the chain from the top object.
        if (!checked_.insert(found.path()).second) continue;
        if (static_cast<int>(checked_.size()) >= LibraryDependencies::kMaxLibraries ||
            depth + 1 >= kMaxDepth) {
          GuardRefusal refused = Refusal(GuardReason::kTooManyLibraries, candidate);
          refused.neededBy = name;
          return refused;
        }
        // The dependency is walked with the candidate as its own path, which gives its $ORIGIN,
        // and with passOn as its inherited folders.
        GuardRefusal refused = Object(found.fd(), candidate, candidate, passOn, depth + 1);
        if (refused.reason != GuardReason::kNone) {
          // A deeper refusal that already names the object needing the library keeps that name.
          if (refused.neededBy.empty()) refused.neededBy = name;
          return refused;
        }
      }
    }
    return GuardRefusal();
  }

 private:
  // `folder` and the subfolders the loader may look in there, when they
  // exist, into `out`; a refusal when one may be changed by another user.
  GuardRefusal SearchFolders(const std::string& folder, std::vector<std::string>& out) {
    // A missing run path folder adds nothing, but its holder must still be closed so nobody else
    // can create it.
    bool exists = false;
    GuardRefusal refused = Folder(folder, exists);
    if (refused.reason != GuardReason::kNone || !exists) return refused;
    out.push_back(folder);
    const std::string hwcaps = folder + "/" + kHwcapsFolder;
    refused = Folder(hwcaps, exists);
    if (refused.reason != GuardReason::kNone) return refused;
    // The hwcaps levels are looked at only if glibc-hwcaps itself exists; if it is missing, its
    // holder has already been checked.
    for (const char* level : kHwcapsLevels) {
      if (!exists) break;
      const std::string sub = hwcaps + "/" + level;
      bool there = false;
      refused = Folder(sub, there);
      if (refused.reason != GuardReason::kNone) return refused;
      if (there) out.push_back(sub);
    }
    return Legacy(folder, 1, out);
  }

  // Looks for each legacy subfolder and, inside each that exists, again down to kLegacyDepth, so
  // "tls/x86_64/haswell" is found at depth 3. Missing ones add nothing.
  GuardRefusal Legacy(const std::string& folder, int depth, std::vector<std::string>& out) {
    for (const char* name : kLegacySubfolders) {
      const std::string sub = folder + "/" + name;
      bool exists = false;
      GuardRefusal refused = Folder(sub, exists);
      if (refused.reason != GuardReason::kNone) return refused;
      if (!exists) continue;
      out.push_back(sub);
      if (depth < kLegacyDepth) {
        refused = Legacy(sub, depth + 1, out);
        if (refused.reason != GuardReason::kNone) return refused;
      }
    }
    return GuardRefusal();
  }

  // Whether `path` is a closed folder (PathGuard.h) the loader may search:
  // when it is missing, or no folder at all (where the loader finds
  // nothing), the folder that holds that name must be closed instead.
  GuardRefusal Folder(const std::string& path, bool& exists) {
    const CheckedFile folder = GuardPath(path, GuardKind::kFolder);
    exists = folder.valid();
    if (exists) return Closed(folder.fd(), folder.path());
    if (folder.refusal().reason != GuardReason::kMissing &&
        folder.refusal().reason != GuardReason::kNotFolder)
      return folder.refusal();
    return Holder(folder.refusal().place);
  }

  // Whether the folder that holds `place` (a resolved path) is closed.
  GuardRefusal Holder(const std::string& place) {
    const std::string holder = FolderOf(place);
    // The unresolved holder is looked up in closed_ first, which saves a GuardPath call when it is
    // already stored there in resolved form.
    if (closed_.count(holder)) return GuardRefusal();
    const CheckedFile folder = GuardPath(holder, GuardKind::kFolder);
    if (!folder.valid()) return folder.refusal();
    return Closed(folder.fd(), folder.path());
  }

  GuardRefusal Closed(int fd, const std::string& path) {
    if (closed_.count(path)) return GuardRefusal();
    GuardReason why = GuardReason::kNone;
    // A folder enters closed_ only once it passes, so a refused one is checked again when met
    // again.
    if (!IsClosedFolderAt(fd, &why)) return Refusal(why, path);
    closed_.insert(path);
    return GuardRefusal();
  }

  std::set<std::string> closed_;  // folders found closed (resolved paths)
  std::set<std::string> checked_;
};

}  // namespace

GuardRefusal LibraryDependencies::Check(int fd, const std::string& loadedAs,
                                        const std::string& name) {
  // A fresh Checker per call, so its caches never carry results between checks.
  Checker checker;
  return checker.Top(fd, loadedAs, name);
}

}  // namespace korvain::platform
