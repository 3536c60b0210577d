// Qt-based file, folder, archive and text helpers of the main program.
// None throws; failures are results.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>

#include "platform/PathGuard.h"
#include "platform/SevenZip.h"

namespace korvain::app {

// The file-name part of a path.
QString fileNameOf(const QString& path);
bool dirExists(const QString& path);
// Creates the folder and every missing parent; true on success.
bool makeDir(const QString& path);

// Removes the folder with everything in it; true when all of it is gone.
// Each failed item is a warning and the walk goes on.  The walk goes by
// descriptors (platform/FolderWalk.h): symbolic links are removed as links,
// never followed or walked into, even when a folder is swapped for one
// while the walk runs.  No permission is changed (a read-only file goes as
// it is).  A path that is itself a link loses only the link.  It stays on
// the folder's file system: a mount inside (or at the path itself) is kept
// with what it holds, a warning.  A tree of any depth goes whole.
bool removeFolder(const QString& path);

// removeFolder of a folder in the user's own folders: the folder above it
// is opened as the user's own (platform::OpenOwnFolder: never another
// user's, never through another user's link) and the folder removed from
// that descriptor.  False, changing nothing, when the folder above is not
// the user's own.
bool removeOwnFolder(const QString& path);

// The user's desktop folder: the setting "DesktopFolder", else the user's
// XDG desktop (platform::UserDesktopFolder).
QString desktopFolder();
// Makes "<linkName>.lnk" on the desktop (or in `subFolder` of it, created
// when missing) as a symbolic link to `target`; true on success.  The
// desktop and the subfolder are held open as the user's own
// (platform::OpenOwnFolder) and the link made in them by descriptor; only
// a link at the name is replaced.
bool createShortcut(const QString& linkName, const QString& subFolder, const QString& target);
// removeOwnFolder of that item of the desktop.
bool removeDesktopFolder(const QString& name);

// Writes the bytes to folder/fileName (the folder made when missing) so that
// the file holds either its old content or all of the new bytes.
bool saveFileAtomically(const QByteArray& bytes, const QString& folder, const QString& fileName);

// The 7-Zip program used for archives (platform::SevenZipProgram): "7za"
// beside the main program when there is one, else the setting
// "SevenZipProgram" (default /usr/bin/7zz, the program itself: a wrapper
// script would run what it names unchecked).
QString sevenZipProgram();

// Bounds of an extraction with the 7-Zip program: timeoutMs (listing and
// extraction each; < 0: none), maxBytes (listed item sizes and bytes written
// in all; < 0: none), stop (asked every few tens of ms; true ends 7-Zip).
using UnpackLimits = platform::ExtractLimits;

// Extracts the archive into `destination` (made when missing; not a link)
// with the 7-Zip program ("x", archive, "-o.", "-y", run in the destination
// by descriptor), checked by Process::OpenTrustedProgram and started
// through the descriptor it was checked by, with an argument vector.
// The archive is listed first and refused as a whole when the listing is
// not whole (cut at the output bound, 7-Zip failed, or its last item not
// ended), when an item would land outside the destination (absolute name,
// drive letter, ".." part) or is a link (symbolic or hard, in any archive
// kind 7-Zip reads) or other special file, or when the listed sizes pass
// `limits.maxBytes` (added without overflow).  With `maxBytes`, 7-Zip runs
// with a file-size limit of the bytes left of it (what the destination
// already holds counted): no file it writes grows past that, a write past
// it ends 7-Zip.  The extraction ends (7-Zip killed) past the time-out, on
// a stop, or as soon as the destination holds more than `maxBytes` (counted
// every 200 ms and at the end, through descriptors); and 7-Zip never runs
// on alone: it is killed when the calling thread or process ends, however
// it ends (platform::RunLimits::endWithCaller).
// True on success; the archive is deleted then when `deleteArchive`; on any
// failure it stays, and what was written stays in `destination`: extract
// into a fresh folder and drop it on failure.  When the guard refuses the
// 7-Zip program, `refused` (when given) says where and why.
bool unzipWith7za(const QString& archive, const QString& destination, bool deleteArchive,
                  const UnpackLimits& limits = UnpackLimits(),
                  platform::GuardRefusal* refused = nullptr);
// The same into the folder open at `destinationFd` (the caller keeps it):
// 7-Zip runs in that very folder, and the bytes are counted through it, so
// what is filled is the folder the caller opened and checked, whatever its
// path names meanwhile (platform::ExtractArchiveAt, its failures logged).
// The archive is never deleted here.
bool unzipWith7zaAt(const QString& archive, int destinationFd,
                    const UnpackLimits& limits = UnpackLimits(),
                    platform::GuardRefusal* refused = nullptr);

// Key and value of each line of `text` that splits at `separator` into
// exactly two parts, both trimmed, carriage returns removed from the value;
// empty lines skipped; a later key replaces an earlier one.
QMap<QString, QVariant> parseKeyValueMap(const QString& text, const QString& separator);

// "0 B", "5.0 B", "500 B", "1.50 KB", "100 KB", "1.00 MB" ... up to "PB":
// every size text of the program, the driver rows' and the download
// progress's alike.
QString formatByteSize(int64_t size);

// An ISO 8601 date and time as local "MM/dd HH:mm" (this year) or
// "yyyy/MM/dd HH:mm"; empty for an invalid text.
QString formatDateTimeText(const QString& isoText);

}  // namespace korvain::app
