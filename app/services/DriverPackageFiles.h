// Where vehicle-driver packages live on this machine and the file work done on
// them off the GUI thread: checking a download, unpacking an archive into its
// package folder, and the checks on names and versions from the network.
//
// Every package lives in DataFolder + its package name (for the BMW package
// "C:\ProgramData\Korvain\BMW", under the root).  Nothing here writes, loads or deletes
// anywhere else: a package folder (or a folder above it, up to the root) that
// is a symbolic link or no folder at all is refused, whatever the registry
// holds.  Nothing is saved or unpacked there unless DataFolder and every
// folder above it up to "/" is guarded (owned by root or this user, writable
// by nobody else: Process::IsGuardedFolder), so no other local user can
// swap a download or a package between its check and its use.  Installed
// files are left writable by their owner only, so the discovery service,
// which runs the packages' programs, accepts them.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/PathGuard.h"

namespace korvain::app {

// The package's folder as the registry records it (Windows spelling).
QString packageFolder(const QString& packageName);
// DataFolder on this machine; empty when a folder on the way below the root
// is a symbolic link or not a folder.
QString confinedDataFolder();
// DataFolder on this machine, made when missing (writable by its owner
// only); empty when it is refused, cannot be made, or is not guarded.
QString makeDataFolder();
// Whether DataFolder (or, while it is missing, the folder it would be made
// in) and every folder above it up to "/" is guarded as above.
bool dataFolderGuarded();
// The package's folder on this machine; empty for a name that is not one
// plain folder name, or under the conditions above.
QString confinedPackageFolder(const QString& packageName);

// A file name from the network that may become part of a path: not empty, at
// most 200 characters, no leading dot (so neither "." nor ".."), no "/",
// "\" or control characters.
bool isSafeFileName(const QString& name);
// A version text from the network that may be recorded: 1 to 64 characters
// of letters, digits, ".", "-", "_" and "+", not starting with a dot.
bool isSafeVersionText(const QString& text);

// A downloaded package matches the server's record: its "size" (given and
// equal) and, when the record has one, its "sha256" (hex, any case).
bool checkDownloadedPackage(const QByteArray& data, const QJsonObject& latest);

// The bounds of unpacking a package (settings "DriverUnpackMaxBytes",
// default 4 GiB, and "DriverUnpackTimeoutMs", default 10 minutes).
int64_t driverUnpackMaxBytes();
int driverUnpackTimeoutMs();

// Unpacks the archive into the package's confined folder with the 7-Zip
// program (the archive is listed and refused first when an item would land
// outside it or is a link, or the listing is not whole), within the bounds
// above and until `stop` says so.  It is unpacked into a fresh private
// folder (0700) made through a descriptor of DataFolder opened and checked
// before the unpack; 7-Zip runs in it by its own descriptor, which is
// checked again when 7-Zip ends (still at its name, ours, writable by
// nobody else).  It then takes group and others' write permission from
// everything in it (by descriptors, no link followed) and replaces the
// package's folder as a whole, by names in DataFolder's descriptor: when
// the folder at DataFolder's path is no longer that one, nothing is put in
// place.  On any failure that folder goes and the
// package's folder is left as it was.  The archive is deleted on success
// when asked.  False when the folder is refused or the extraction fails;
// when the guard refused the 7-Zip program, `refused` (when given) says
// where and why.
bool unpackPackage(const QString& archive, const QString& packageName, bool deleteArchive,
                   const std::function<bool()>& stop = std::function<bool()>(),
                   platform::GuardRefusal* refused = nullptr);

// A fresh folder of this user only (0700) below DataFolder for one job's
// files, named ".<purpose>-XXXXXX" (never a package's name); empty when it
// cannot be made.
QString makePrivateJobFolder(const char* purpose);

}  // namespace korvain::app
