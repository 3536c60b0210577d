// Run paths of the built programs and libraries.  The loader reads an empty
// run-path entry, or one that is a relative folder name, against the current
// folder, so whoever can write the folder a program runs in could have a
// library of theirs loaded into it.  Every entry must be an absolute folder
// or one relative to the file itself ($ORIGIN), in the build tree as in the
// installed one.
//  - Every ELF file of the build's program folders (the sanitized trees'
//    too, when built) is read: each DT_RUNPATH and DT_RPATH entry passes.
//  - A library loaded by a fresh process from a folder that holds copies of
//    its dependencies takes none of them; a program started there neither.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

using korvain::test::BinDir;
using korvain::test::BinPath;

// The dynamic entries of an ELF file that name other files.
struct Dynamic {
  std::vector<std::string> runPaths;  // DT_RUNPATH and DT_RPATH, as written
  std::vector<std::string> needed;    // DT_NEEDED
};

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Reads the dynamic section of a 64-bit little-endian ELF file through its
// section headers (the section of type SHT_DYNAMIC and the string table it
// links to).  Nothing when the file is no such ELF file; a Dynamic without
// entries when it has no dynamic section.
std::optional<Dynamic> ReadDynamic(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Elf64_Ehdr header{};
  if (!ReadAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr))
    return std::nullopt;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (sections.empty() ||
      !ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr)))
    return std::nullopt;
  Dynamic result;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNAMIC) continue;
    if (section.sh_link >= sections.size()) return std::nullopt;
    const Elf64_Shdr& strings = sections[section.sh_link];
    std::vector<Elf64_Dyn> entries(section.sh_size / sizeof(Elf64_Dyn));
    std::string table(strings.sh_size, '\0');
    if (!ReadAt(fd, section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)) ||
        !ReadAt(fd, strings.sh_offset, table.data(), table.size()))
      return std::nullopt;
    for (const Elf64_Dyn& entry : entries) {
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH && entry.d_tag != DT_NEEDED)
        continue;
      if (entry.d_un.d_val >= table.size()) return std::nullopt;
      const std::string text = table.c_str() + entry.d_un.d_val;
      (entry.d_tag == DT_NEEDED ? result.needed : result.runPaths).push_back(text);
    }
  }
  return result;
}

// Why a run path is refused (empty when every entry is sound): an entry
// must be an absolute folder or begin with the file's own folder.
std::string RunPathFault(const std::string& runPath) {
  std::string faults;
  size_t empty = 0;
  for (size_t start = 0;;) {
    const size_t colon = runPath.find(':', start);
    const std::string entry = runPath.substr(start, colon - start);
    const auto origin = [&](const std::string& name) {
      return entry == name || entry.rfind(name + "/", 0) == 0;
    };
    if (entry.empty())
      ++empty;
    else if (entry[0] != '/' && !origin("$ORIGIN") && !origin("${ORIGIN}"))
      faults += " relative entry \"" + entry + "\";";
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (empty > 0) faults += " " + std::to_string(empty) + " empty entries;";
  return faults;
}

TEST(RunPathFaults, EmptyAndRelativeEntriesAreFound) {
  const struct {
    const char* runPath;
    bool sound;
  } cases[] = {
      {"$ORIGIN", true},
      {"$ORIGIN/../lib/korvain", true},
      {"${ORIGIN}/lib:/usr/lib/korvain", true},
      {"$ORIGIN:$ORIGIN/./././.", true},
      {"", false},
      {":::::::", false},
      {"/build/bin::", false},
      {"$ORIGIN:", false},
      {":$ORIGIN", false},
      {"lib", false},
      {"./lib", false},
      {"$ORIGINAL/lib", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RunPathFault(c.runPath).empty(), c.sound) << c.runPath;
}

// The program folders of this build: its own and those of the sanitized
// trees it builds (tests/SanitizerRuns.cmake), where they exist.
std::vector<std::string> ProgramFolders() {
  std::vector<std::string> folders{BinDir()};
  for (const char* kind : {"thread", "address"}) {
    const std::string folder = std::string(KORVAIN_BUILD_DIR) + "/sanitized-" + kind + "/bin";
    if (fs::is_directory(folder)) folders.push_back(folder);
  }
  return folders;
}

TEST(RunPaths, EveryBuiltProgramAndLibraryNamesOnlyAbsoluteOrOwnFolders) {
  std::string faults;
  std::set<std::string> read;
  for (const std::string& folder : ProgramFolders()) {
    for (const auto& item : fs::directory_iterator(folder)) {
      if (!item.is_regular_file()) continue;
      const std::string path = item.path().string();
      const auto dynamic = ReadDynamic(path);
      if (!dynamic) continue;  // a script, a data file
      read.insert(item.path().filename().string());
      for (const std::string& runPath : dynamic->runPaths) {
        const std::string fault = RunPathFault(runPath);
        if (!fault.empty()) faults += path + ": \"" + runPath + "\":" + fault + "\n";
      }
    }
  }
  // The deliverables and the tools built here were among them.
  for (const char* name : {"Korvain", "KorvainService", "Echoport", "Cloudtalker.so",
                           "Korvain-W9_0500.so", "Linkhaven.so", "cloudtalker-cli", "j2534-probe"})
    EXPECT_EQ(read.count(name), 1u) << name << " was not read";
  EXPECT_EQ(faults, "");
}

TEST(RunPaths, ProgramsFindTheLibrariesBesideThemThroughTheirOwnFolder) {
  const struct {
    const char* program;
    const char* library;  // one of ours that it needs
  } programs[] = {{"Korvain", "Cloudtalker.so"}, {"airtuner-cli", "Airtuner.so"}};
  for (const auto& [name, library] : programs) {
    const auto dynamic = ReadDynamic(BinPath(name));
    ASSERT_TRUE(dynamic) << name;
    EXPECT_NE(std::find(dynamic->needed.begin(), dynamic->needed.end(), library),
              dynamic->needed.end())
        << name;
    ASSERT_EQ(dynamic->runPaths.size(), 1u) << name;
    EXPECT_EQ(dynamic->runPaths[0].rfind("$ORIGIN", 0), 0u) << dynamic->runPaths[0];
  }
}

// The host side of the planted-library case (skipped unless that case
// starts it): loads the library named by KORVAIN_TEST_RUNPATH_HOST and
// prints "new PATH" for every object the load added, "mapped PATH" for every
// file mapped from the current folder, then "loaded" (or why not).
constexpr const char* kHostLibrary = "KORVAIN_TEST_RUNPATH_HOST";

TEST(RunPathHost, LoadsALibraryAndSaysWhatCame) {
  const char* library = std::getenv(kHostLibrary);
  if (!library) GTEST_SKIP() << "runs only as the host of a run-path test";
  std::set<std::string> before;
  for (const link_map* m = _r_debug.r_map; m; m = m->l_next) before.insert(m->l_name);
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cout << "not loaded: " << ::dlerror() << std::endl;
    return;
  }
  for (const link_map* m = _r_debug.r_map; m; m = m->l_next)
    if (!before.count(m->l_name) && std::string(m->l_name) != library)
      std::cout << "new " << m->l_name << "\n";
  const std::string here = fs::current_path().string() + "/";
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.compare(slash, here.size(), here) == 0)
      std::cout << "mapped " << line.substr(slash) << "\n";
  }
  std::cout << "loaded" << std::endl;
}

// The lines of `text` that begin with `prefix`, less the prefix.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

class PlantedLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(neutral_));
    ASSERT_TRUE(fs::create_directory(planted_));
  }
  // Copies `file` into the planted folder under `name`; false when there is
  // no such file.
  bool Plant(const std::string& file, const std::string& name) {
    std::error_code error;
    fs::copy_file(file, planted_ + "/" + name, fs::copy_options::overwrite_existing, error);
    return !error;
  }
  // Runs `argv` in `folder` (with the root of this test); what it printed.
  std::string RunIn(const std::string& folder, std::vector<std::string> argv,
                    const std::vector<std::string>& env = {}) {
    std::vector<std::string> line{"env", "-C", folder, "KORVAIN_ROOT=" + root_.path()};
    line.insert(line.end(), env.begin(), env.end());
    line.insert(line.end(), argv.begin(), argv.end());
    return korvain::test::RunCaptured(line).out;
  }

  korvain::test::TempRoot root_;
  const std::string neutral_ = root_.path() + "/neutral";
  const std::string planted_ = root_.path() + "/planted";
};

// Each deliverable library, loaded by a fresh host from a folder that holds a
// copy of every library its load brings in (beyond what the host had),
// loads and takes nothing from that folder.
TEST_F(PlantedLibraries, ALibraryTakesNoneOfThemFromTheCurrentFolder) {
  size_t plantedForAll = 0;
  for (const char* name : {"Cloudtalker.so", "Korvain-W9_0500.so", "Linkhaven.so", "Airtuner.so"}) {
    SCOPED_TRACE(name);
    const std::string library = BinPath(name);
    // The host is this test program, started afresh in `folder`.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto run = [&](const std::string& folder) {
      return RunIn(folder, {self, "--gtest_filter=RunPathHost.*"},
                   {std::string(kHostLibrary) + "=" + library});
    };
    const std::string listed = run(neutral_);
    ASSERT_NE(listed.find("\nloaded"), std::string::npos) << listed;
    size_t planted = 0;
    for (const std::string& object : Lines(listed, "new ")) {
      const std::string soname = fs::path(object).filename().string();
      if (Plant(object, soname)) ++planted;
    }
    plantedForAll += planted;

    const std::string out = run(planted_);
    EXPECT_NE(out.find("\nloaded"), std::string::npos) << out;
    EXPECT_EQ(Lines(out, "mapped "), std::vector<std::string>{}) << out;
    for (const std::string& object : Lines(out, "new "))
      EXPECT_NE(object.rfind(planted_ + "/", 0), 0u) << object;
    for (const auto& item : fs::directory_iterator(planted_)) fs::remove(item.path());
  }
  EXPECT_GT(plantedForAll, 0u) << "no load brought in a library that could be planted";
}

// The same for programs: the loader, asked to list what a program would
// load (LD_TRACE_LOADED_OBJECTS), takes nothing from the current folder
// that holds a copy of each of those libraries.
TEST_F(PlantedLibraries, AProgramTakesNoneOfThemFromTheCurrentFolder) {
  for (const char* name : {"Korvain", "airtuner-cli", "korvain-mailbox"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> trace{"LD_TRACE_LOADED_OBJECTS=1"};
    const std::string listed = RunIn(neutral_, {BinPath(name)}, trace);
    size_t planted = 0;
    for (const std::string& line : Lines(listed, "\t")) {
      const size_t arrow = line.find(" => /");
      if (arrow == std::string::npos) continue;
      const std::string file = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
      if (Plant(file, line.substr(0, arrow))) ++planted;
    }
    ASSERT_GT(planted, 0u) << listed;

    const std::string out = RunIn(planted_, {BinPath(name)}, trace);
    EXPECT_NE(out.find("libc.so.6 => /"), std::string::npos) << out;
    EXPECT_EQ(out.find(" => " + planted_ + "/"), std::string::npos) << out;
    EXPECT_EQ(out.find(" => ./"), std::string::npos) << out;
    for (const auto& item : fs::directory_iterator(planted_)) fs::remove(item.path());
  }
}

}  // namespace
