// What a change of a vehicle-driver package writes down before it acts
// (platform::InterruptedChange: in the job's own folder below the data
// folder), and how the next job ends one that a kill interrupted.
//
// An install or an update writes down the package (its entry) and the
// version it records, right before its new folder takes the old one's
// place; a removal writes down the package before anything of its folder
// goes.  A job ended abruptly (SIGKILL, a crash, a power cut) between its
// swap and its record, or during a removal, leaves the package's folder
// and its record apart.  The next job (any driver job, also one refused,
// and the service's start) finishes it: the new folder in place is a
// whole, verified package, so its record is written as the install would
// have written it (RecordDriverInstall: the version, switched off, the
// version floor to it); a removal under way is finished (the rest of the
// folder, then the key).  Until then, the old folder the killed job kept
// stays: it is the only copy that matches the record.  Qt-free.
#pragma once

#include <string>

#include "platform/PackageFolder.h"
#include "wire/DriverPackages.h"

namespace korvain::service {

// What an install of `entry` recording `version` (none: a local archive
// without one) writes down, with the version recorded before it
// (InstalledDriverVersion, read now).
std::string DriverInstallIntent(const wire::DriverPackageEntry& entry, const std::string& version);
// What a removal of the folder of `package` writes down.
std::string DriverRemovalIntent(const std::string& package);

// Ends a change that a killed job left (as above): true once the package's
// folder and its record agree.  An install whose new folder is in place
// gets its record unless it has it already; one whose swap was not made,
// or was undone, needs nothing; one whose new folder went again since
// leaves its old folder kept while the record still names the version it
// named before (that folder may be its only copy).  A removal whose folder is still there, or gone, is finished
// (DriverPackageRemoval::Finish); one whose name holds another folder now
// was followed by an install, and needs nothing.  False for an intent it
// cannot read (or an empty one, while its folder is in place), or a record
// or removal that failed: the job's folder then stays for the next job.
bool SettleDriverChange(const platform::InterruptedChange& change);

// In the data folder, when it passes the guard: the changes killed jobs
// left are ended (SettleDriverChange) and the job folders of processes now
// gone removed (platform::RemoveLeftoverJobFoldersAt).  The number removed.
int SettleDriverJobFolders();

}  // namespace korvain::service
