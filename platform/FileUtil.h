// Small helpers for the file-backed stand-ins (registry, INI files, /proc).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace korvain::platform {

// ASCII case-insensitive comparison, as Windows names compare.
bool SameNoCase(const std::string& a, const std::string& b);

// Writes `text` to a temporary file beside `path`, syncs it and renames it
// over `path`, so readers see the old or the new content, never a part.
// The file gets `mode`.  False (and `path` untouched) on any failure.
bool WriteFileAtomic(const std::string& path, const std::string& text, mode_t mode);
// The same for the entry `name` of the folder open at `dirFd` (AT_FDCWD: the
// current folder): the temporary file is made there (O_EXCL|O_NOFOLLOW) and
// renamed within it, so a link put at a name is replaced, never followed.
bool WriteFileAtomicAt(int dirFd, const std::string& name, const std::string& text, mode_t mode);

// Writes all `length` bytes to `fd` (going on after a short write or a
// signal); false with errno set when the descriptor takes no more.
bool WriteAll(int fd, const char* data, size_t length);

// Reads the regular file `path` whole into `out` (`extraFlags` are added to
// the open flags, e.g. O_NOFOLLOW).  It is opened non-blocking, so a FIFO or
// a device put at the name never holds the call: it is refused at once as
// no regular file.  False with errno set when it cannot be opened (ENOENT:
// it does not exist), is not a regular file (EINVAL), fails to read, or
// holds more than `maxBytes` (EFBIG); `out` is then empty.
bool ReadFileWhole(const std::string& path, size_t maxBytes, int extraFlags, std::string& out);
// The same for the entry `name` of the folder open at `dirFd`.
bool ReadFileWholeAt(int dirFd, const std::string& name, size_t maxBytes, int extraFlags,
                     std::string& out);
// The same for the file open at `fd` (read from where it stands; not
// closed here), for a caller that checks the descriptor before it reads.
bool ReadOpenFileWhole(int fd, size_t maxBytes, std::string& out);

// `fd` moved to a close-on-exec descriptor above 2, so that a child's
// standard descriptors never take its place (`fd` itself is closed then);
// `fd` unchanged when it is above 2 already; -1 with errno kept when the
// move fails.
int AboveStdio(int fd);

}  // namespace korvain::platform
