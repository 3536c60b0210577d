/*
 * Writes the newline-separated intent text an install or a removal leaves before it acts, and
 * reads it back to end a change that a kill interrupted. An install intent has four lines: the
 * word, the entry's id, the version (empty when it is not version text), and the version recorded
 * before. A removal intent has two lines. SettleDriverChange splits the text with Lines and picks
 * the case by line count and first word. It then writes the install's record or finishes the
 * removal. SettleDriverJobFolders hands it to the leftover-job sweep over the guarded data folder.
 */
#include "service/DriverChangeIntent.h"

#include <vector>

#include "platform/Process.h"
#include "service/DriverPackageRemoval.h"
#include "service/DriverPackageStore.h"
#include "wire/DriverPackageSignature.h"

namespace korvain::service {

namespace {

constexpr const char* kInstall = "install";
constexpr const char* kRemoval = "remove";

// Splits at each '\n'. A trailing newline adds no empty last line, so "remove\npkg\n" gives 2
// lines, while an empty version line between newlines stays as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::string DriverInstallIntent(const wire::DriverPackageEntry& entry, const std::string& version) {
  return std::string(kInstall) + "\n" + entry.id + "\n" +
         (wire::IsDriverVersionText(version) ? version : std::string()) + "\n" +
         InstalledDriverVersion(entry.package) + "\n";
}

std::string DriverRemovalIntent(const std::string& package) {
  return std::string(kRemoval) + "\n" + package + "\n";
}

bool SettleDriverChange(const platform::InterruptedChange& change) {
  // An unpack that said nothing of its record: nothing to finish once its
  // folder is not in place; kept while it is (its record unknown).
  if (change.intent.empty()) return !change.inPlace;
  const std::vector<std::string> lines = Lines(change.intent);
  if (lines.size() == 4 && lines[0] == kInstall) {
    const wire::DriverPackageEntry* entry = wire::FindDriverPackageById(lines[1]);
    const std::string& version = lines[2];
    // The id must still name a catalogue entry whose package is the job's name, and a non-empty
    // version must read as version text.
    if (!entry || change.name != entry->package ||
        (!version.empty() && !wire::IsDriverVersionText(version)))
      return false;
    if (change.untouched) return true;
    if (!change.inPlace) {
      std::string unreadable;
      const std::string recorded = InstalledDriverVersion(entry->package, &unreadable);
      // Not in place: settled only once the record reads and no longer names the version recorded
      // before the install. While it still does, false keeps the job folder and its old copy.
      return unreadable.empty() && recorded != lines[3];
    }
    const DriverRecord record = ReadDriverRecord(*entry);
    if (!record.readError.empty()) return false;
    // Already recorded with this version: nothing to write.
    if (record.installed() && record.installVersion == version) return true;
    return RecordDriverInstall(*entry, DriverPackageFolderText(entry->package), version);
  }
  if (lines.size() == 2 && lines[0] == kRemoval) {
    if (lines[1] != change.name || !wire::IsDriverPackageName(change.name)) return false;
    // Neither in place nor with the name free: another folder holds the name, so an install
    // followed and nothing is left to remove.
    if (!change.inPlace && !change.nameFree) return true;
    return DriverPackageRemoval::Finish(change.name);
  }
  return false;
}

int SettleDriverJobFolders() {
  const platform::CheckedFile data = platform::Process::OpenGuardedFolder(DriverDataFolder());
  // A data folder the guard refuses, or a missing one, settles nothing and counts 0.
  return data.valid() ? platform::RemoveLeftoverJobFoldersAt(data.fd(), SettleDriverChange) : 0;
}

}  // namespace korvain::service
