// The diagnosis module set's files and their downloads: where the host finds
// the set, the brand modules and the version records below its program
// folder, and the three download jobs that keep them current from the
// maker's file storage (the base address FileBaseUrl()):
//
// - updateDiagLibrariesThread fetches the display and communication
//   libraries into their "_Down" files through the window's cloud client
//   (one download at a time: a second one it refuses is skipped until the
//   next run), which the host puts in place at a later run start;
// - fetchNewestModuleVersion fetches a brand's newest version into
//   "VehNewestVersion.ini" for the next run's comparison;
// - checkBrandModule downloads the brand module when it is missing or when
//   the user accepts an upgrade to a newer recorded version.
//
// Every downloaded library comes with its detached signature and is kept
// only when it verifies against the publisher's key (CodeSignature's
// setting "PublisherKeyFile"); a file that fails is deleted with its
// signature.  A version text from the network becomes part of an address or
// a record only when it is a plain version text (isModuleVersionText).
//
// The jobs run on the window's runner and hold this object by value; each
// ends its waits when `stop` says so, and the per-job cloud clients end
// their downloads when they go.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace korvain::app {

class SharedCloud;

struct DiagnosisTimings {
  int roundMs = 1000;  // one wait of the update and the fetch; the brand download's status copy
  int rounds = 10;     // waits before the update and the fetch go on
  int toastMs = 100;   // the brand check's "Downloading..." period
};

class DiagnosisModules {
 public:
  using Timings = DiagnosisTimings;
  // The largest library read for its signature check.
  static constexpr size_t kMaxModuleBytes = 512u * 1024 * 1024;

  // `programFolder`: the host's program folder, Windows spelling without a
  // trailing backslash, mapped into the user's own folders
  // (platform::UserWindowsPath): the modules are code the user's program
  // loads, kept where only the user can change them.
  explicit DiagnosisModules(std::string programFolder, Timings timings = Timings());

  // Paths in the user's folders.
  std::string programPath() const;
  std::string libraryFolder() const;
  std::string libraryPath(const std::string& file) const;
  std::string brandFolder(const std::string& brand) const;
  std::string brandModulePath(const std::string& brand) const;
  // The folder the brand tiles' scan looks in: "Tarnuvo" beside the program folder.
  std::string scanRoot() const;
  // Makes the folder `name` in scanRoot() (and the user's folders on the
  // way, private); false when it cannot be made (logged).
  bool makeScanFolder(const std::string& name) const;
  // The folders handed to the display library: the diagnosis root and a
  // brand's folder, each ending in a separator.
  std::string diagRootText() const;
  std::string brandFolderText(const std::string& brand) const;

  // The brand's value in a version record file (the text after the first
  // "=" of the first line that holds the brand followed by "="); empty when
  // the file or the line is missing.
  static std::string readVersionLine(const std::string& file, const std::string& brand);
  // Sets the brand's line of a version record file to `version`: a missing
  // file is made with that one line; an equal line leaves the file as it
  // is; otherwise the brand's line is replaced (or added at the end) and
  // every line is written back in its order, each ended by one line end.
  static bool writeVersionLine(const std::string& file, const std::string& brand,
                               const std::string& version);
  std::string readNewestModuleVersion(const std::string& brand) const;
  std::string readInstalledModuleVersion(const std::string& brand) const;
  // 1 when `first` (installed) is older than `second` (newest) or the two
  // have different numbers of parts, -1 when newer, 0 when equal ("v" and
  // "V" removed, "_" read as ".", each part by its leading digits).
  static int compareModuleVersions(const std::string& first, const std::string& second);
  // Whether a version text may become part of an address or a record: 1 to
  // 64 letters, digits, ".", "_" or "-", starting with a letter or digit,
  // without "..".
  static bool isModuleVersionText(const std::string& text);

  // Keeps the downloaded library `file` only when its signature verifies
  // against the publisher's key; otherwise deletes it and its signature.
  // True when it is kept.
  static bool keepIfSigned(const std::string& file);
  // The publisher's key file (setting), empty when none is set.
  static std::string publisherKey();

  using Stop = std::function<bool()>;
  // The display and communication libraries into their "_Down" files,
  // each waited for up to `rounds` rounds, then their signatures.
  void updateDiagLibrariesThread(SharedCloud& cloud, const Stop& stop) const;
  // The brand's newest version into "VehNewestVersion.ini" (through "Tmp.ini").
  void fetchNewestModuleVersion(const std::string& brand, const Stop& stop) const;
  // The brand module of `version` and its signature into the brand's
  // folder; `status` follows the download (0 running) and ends at the
  // cloud client's final status (1 done, else the failed step or -1 when
  // nothing started).
  void downloadBrandModule(const std::string& brand, const std::string& version,
                           std::atomic<unsigned>& status, const Stop& stop) const;

  // What the brand check needs of the host.
  struct CheckCalls {
    // Runs a job off the calling thread; false when it cannot.
    std::function<bool(std::function<void()>)> start;
    // Asks the user on the GUI thread and waits for the answer (false when
    // no answer comes because the host goes).
    std::function<bool(const QString&)> ask;
    // A toast on the GUI thread.
    std::function<void(const QString&, int)> toast;
    Stop stop;
  };
  // Before the brand module is loaded: starts the newest-version fetch for
  // the next run, offers an upgrade when the recorded newest version is
  // newer than the installed one, and downloads the module when it is
  // missing or the upgrade was accepted; returns when the download ended.
  void checkBrandModule(const std::string& brand, const CheckCalls& calls) const;

 private:
  // scanRoot() in its Windows spelling.
  std::string scanRootWindows() const;
  // Waits up to `rounds` rounds for `status` to leave 0; the last status.
  unsigned waitRounds(const std::function<unsigned()>& status, const Stop& stop) const;
  bool pause(int ms, const Stop& stop) const;

  std::string programFolder_;
  Timings timings_;
};

}  // namespace korvain::app
