// The libraries that a checked library brings with it into the process.
//
// The loader maps a library's own dependencies (DT_NEEDED, and the filter
// libraries DT_FILTER and DT_AUXILIARY) as it maps the library, before any
// of our code can look at them.  A name with a slash is a path; any other
// name is looked for in the library's run path (DT_RUNPATH, or DT_RPATH with
// the DT_RPATH of the libraries that needed it), then in the system's own
// folders.  In every run path folder the loader also tries subfolders
// first: "glibc-hwcaps/x86-64-v2" to "-v4", and those made of "tls", the
// platform's and the processor's names (the C library of Debian 12).
//
// Check reads the dynamic section of the library open at a descriptor (the
// file that was checked, never its path), as the loader reads it: the
// program headers, the dynamic entries through the loadable segments that
// hold them, the strings they name.  What cannot be read so is refused.
//
// The folders searched for a library's dependencies are, for every
// dependency without a slash in its name:
//   - every entry of the run paths of the library that needs it: its
//     DT_RUNPATH, its DT_RPATH and the DT_RPATH of each library that needed
//     it, up to the checked one (the loader takes the last two only when
//     there is no DT_RUNPATH; all of them count here); split at ':', with
//     $ORIGIN and ${ORIGIN} replaced by the folder of the library whose
//     entry it is;
//   - below each of them the subfolders the loader tries first:
//     "glibc-hwcaps/x86-64-v2" to "-v4" (and "glibc-hwcaps" itself, which
//     holds them), and the legacy ones made of "tls", the platform's and
//     the processor's names, up to four deep (a superset for x86-64).
// Then:
//   - every searched folder that exists must be closed (PathGuard.h:
//     guarded, and nobody but root or the caller may add an entry to it,
//     sticky bit or not), and so must the folder where one that is missing
//     would be made: a name missing there now stays missing, as nobody else
//     can create it (a library, or a subfolder the loader tries first)
//     between the check and the load;
//   - the folder of the checked library (when it is loaded by its path)
//     and of each dependency named by a path must be closed as well;
//   - each file found under a dependency's name in a searched folder, and
//     each dependency named by a path, must pass the guard as a file, and
//     its own dependencies the same check, recursively (at most
//     kMaxLibraries in all).  Every candidate counts, not only the one the
//     loader would take first: which subfolders it tries depends on the
//     processor.
// A refusal names the folder or file and the reason: a sticky folder
// others may write (as /tmp) is "other users may add entries to it".
// Root's group counts as root's, as for the guard.
// A run path entry or a name the check cannot follow is refused: an empty
// or relative one (the loader takes it from the current folder), one with
// $LIB or $PLATFORM or any "$" but $ORIGIN, and $ORIGIN of a library that
// has no folder (one loaded from memory).
//
// What passed is what loads: every folder the loader looks in for these
// names is one only root or the caller can change (its content and its
// path), so between the check and the load no other user can put another
// file in a checked one's place, or a new one before it in the search.
//
// Not checked: dependencies found in the system's own folders through the
// default search (after the run paths; LD_LIBRARY_PATH, the loader's cache
// and its default folders are the system's, not the library's), and the run
// paths of the program that loads the library (its own).
//
// Nothing here logs or throws.
#pragma once

#include <string>

#include "platform/PathGuard.h"

namespace korvain::platform {

class LibraryDependencies {
 public:
  // Libraries one check follows, the checked library included.
  static constexpr int kMaxLibraries = 64;

  // Checks the dependencies of the shared library open at `fd` as above.
  // `loadedAs` is the path the loader is given: its folder is $ORIGIN.  An
  // empty `loadedAs` means a library loaded from memory, which has no
  // folder.  `name` names the library in a refusal.  The refusal's reason
  // is kNone when all of it passed; otherwise its place is the dependency,
  // folder or run path entry concerned, and neededBy the library whose
  // search it is (searchedFolder set when it is a folder of that search;
  // folderOf set when it is the folder of a library loaded by its path).
  static GuardRefusal Check(int fd, const std::string& loadedAs, const std::string& name);
};

}  // namespace korvain::platform
