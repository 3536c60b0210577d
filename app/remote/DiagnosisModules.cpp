/*
 * Locates the diagnosis module set's files below the user-mapped program folder and runs its three
 * download jobs: the shared library update, the newest-version fetch and the brand module check.
 * Every path is built in Windows spelling from programFolder_ and the wire constants, then mapped
 * by platform::UserWindowsPath. Version records are small "brand=version" text files that
 * readVersionLine and writeVersionLine read and rewrite whole. Downloads poll a cloud client's
 * status in pause slices that watch the stop callback, and each library or module that arrives is
 * kept only when keepIfSigned verifies its detached signature. checkBrandModule hands copies of
 * this object to the jobs it starts.
 */
#include "app/remote/DiagnosisModules.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/SharedCloud.h"
#include "app/core/StringUtils.h"
#include "cloud/Cloudtalker.h"
#include "platform/CodeSignature.h"
#include "platform/FileUtil.h"
#include "platform/RootPath.h"
#include "platform/UserFolder.h"
#include "wire/DiagnosisModules.h"
#include "wire/FirmwareImages.h"

namespace korvain::app {

namespace {

using platform::CodeSignature;
using platform::SignatureCheck;

// A version record is a handful of short lines; anything larger is not one.
constexpr size_t kMaxVersionFileBytes = 64 * 1024;
// The first line of a fetched "Version.ini" is read from at most this much.
constexpr size_t kMaxVersionLineBytes = 4096;

// QT_TRANSLATE_NOOP only marks these texts for collection under the "QObject" context; Tr
// translates them at use, in the language current at that moment.
const char* const kDownloading = QT_TRANSLATE_NOOP("QObject", "Downloading...");
const char* const kDownloadFailed = QT_TRANSLATE_NOOP("QObject", "Download failed");
const char* const kUpgradeQuestion =
    QT_TRANSLATE_NOOP("QObject", "New version detected. Whether to upgrade?");

QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

// No separator is inserted, so the wire path's own first character decides how it joins the base
// address.
std::string FileUrl(const std::string& path) { return FileBaseUrl().toStdString() + path; }

// The lines of a small text file without their line ends; false when it
// cannot be read.
bool ReadLines(const std::string& file, std::vector<std::string>& lines) {
  std::string text;
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_NONBLOCK keeps
  // opening a FIFO from waiting for a writer; the byte limit goes to ReadFileWhole.
  if (!platform::ReadFileWhole(file, kMaxVersionFileBytes, O_NOFOLLOW | O_NONBLOCK, text))
    return false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(line);
  }
  return true;
}

// The value of the brand's line, or npos when no line holds the brand.
size_t FindBrandLine(const std::vector<std::string>& lines, const std::string& brand) {
  // Returns the index of the first line holding brand followed by "=", not its value; the match
  // may stand anywhere in the line.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(brand + "=") != std::string::npos) return i;
  return std::string::npos;
}

std::string ValueOf(const std::string& line) {
  const size_t eq = line.find('=');
  // Everything after the first '=': "A=1=2" gives "1=2", and a line without '=' gives empty text.
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// Makes a folder of the host's (a Windows path) in the user's own data
// folder, which only the user may change: its modules are loaded as code.
bool MakeFolder(const std::string& windowsPath) {
  std::string why;
  // An empty result counts as failure; `why` then carries the reason logged below.
  if (!platform::MakeUserWindowsFolder(windowsPath, &why).empty()) return true;
  qCWarning(lcDiagnosis).noquote() << "folder not made:" << QString::fromStdString(why);
  return false;
}

void RemoveSilently(const std::string& path) {
  // With an error_code the removal reports errors there instead of throwing, including a path that
  // is not there.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Reads a version part's leading digits; a part without them counts as 0.
uint64_t LeadingNumber(const std::string& part) {
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    // A value above (UINT64_MAX - 9) / 10 could overflow on the next digit, so it saturates at
    // UINT64_MAX and stays there; "12a" reads 12 and "a3" reads 0.
    value =
        value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::string> VersionParts(const std::string& text) {
  std::string cleaned;
  for (char c : text) {
    // Drops every 'v' or 'V' wherever it stands and turns '_' into '.', so "V1_2.3" becomes
    // "1.2.3" before the split.
    if (c == 'v' || c == 'V') continue;
    cleaned.push_back(c == '_' ? '.' : c);
  }
  return splitString(cleaned, ".");
}

}  // namespace

DiagnosisModules::DiagnosisModules(std::string programFolder, Timings timings)
    : programFolder_(std::move(programFolder)), timings_(timings) {}

std::string DiagnosisModules::programPath() const {
  return platform::UserWindowsPath(programFolder_);
}

std::string DiagnosisModules::libraryFolder() const {
  return platform::UserWindowsPath(programFolder_ + wire::kDiagLibraryFolder);
}

// Each path is joined in Windows spelling first and mapped only at the end, so callers receive the
// mapped form.
std::string DiagnosisModules::libraryPath(const std::string& file) const {
  return platform::UserWindowsPath(programFolder_ + wire::kDiagLibraryFolder + file);
}

std::string DiagnosisModules::brandFolder(const std::string& brand) const {
  return platform::UserWindowsPath(programFolder_ + wire::kDiagRoot + brand);
}

std::string DiagnosisModules::brandModulePath(const std::string& brand) const {
  return platform::UserWindowsPath(programFolder_ + wire::kDiagRoot + brand + "\\" +
                                   wire::kDiagBrandModule);
}

std::string DiagnosisModules::scanRootWindows() const {
  // The parent of the program folder, up to and including its last backslash.
  const size_t last = programFolder_.rfind('\\');
  // Without any backslash the parent is empty and the result is kDiagScanRoot alone;
  // "C:\\Apps\\Host" gives "C:\\Apps\\" followed by kDiagScanRoot.
  const std::string parent =
      last == std::string::npos ? std::string() : programFolder_.substr(0, last + 1);
  return parent + wire::kDiagScanRoot;
}

std::string DiagnosisModules::scanRoot() const {
  return platform::UserWindowsPath(scanRootWindows());
}

bool DiagnosisModules::makeScanFolder(const std::string& name) const {
  // Passed in Windows spelling, because MakeFolder maps it itself; scanRoot() would already be
  // mapped.
  return MakeFolder(scanRootWindows() + "\\" + name);
}

std::string DiagnosisModules::diagRootText() const {
  // The "/" is appended after mapping, so the trailing separator is in the mapped spelling.
  return platform::UserWindowsPath(programFolder_ + wire::kDiagRoot) + "/";
}

std::string DiagnosisModules::brandFolderText(const std::string& brand) const {
  return brandFolder(brand) + "/";
}

std::string DiagnosisModules::readVersionLine(const std::string& file, const std::string& brand) {
  std::vector<std::string> lines;
  // An unreadable file, a missing file and a missing line all give empty text, as does a recorded
  // empty value.
  if (!ReadLines(file, lines)) return std::string();
  const size_t at = FindBrandLine(lines, brand);
  return at == std::string::npos ? std::string() : ValueOf(lines[at]);
}

bool DiagnosisModules::writeVersionLine(const std::string& file, const std::string& brand,
                                        const std::string& version) {
  const std::string line = brand + "=" + version;
  std::vector<std::string> lines;
  if (platform::PathExists(file)) {
    // An existing record that cannot be read fails instead of being overwritten by a file holding
    // only this brand's line.
    if (!ReadLines(file, lines)) return false;
    const size_t at = FindBrandLine(lines, brand);
    // An equal value returns before any write, so the file stays untouched.
    if (at != std::string::npos && ValueOf(lines[at]) == version) return true;
    if (at == std::string::npos)
      lines.push_back(line);
    else
      lines[at] = line;
  } else {
    lines.push_back(line);
  }
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  // The whole text is written atomically with mode 0644; every line ends in "\n" only, even when
  // it was read with "\r\n".
  return platform::WriteFileAtomic(file, text, 0644);
}

std::string DiagnosisModules::readNewestModuleVersion(const std::string& brand) const {
  return readVersionLine(libraryPath(wire::kNewestVersionsFile), brand);
}

std::string DiagnosisModules::readInstalledModuleVersion(const std::string& brand) const {
  return readVersionLine(libraryPath(wire::kInstalledVersionsFile), brand);
}

int DiagnosisModules::compareModuleVersions(const std::string& first, const std::string& second) {
  const auto a = VersionParts(first);
  const auto b = VersionParts(second);
  // Differing part counts count as an upgrade: "1.2" against "1.2.0" returns 1 without comparing
  // any number.
  if (a.size() != b.size()) return 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t x = LeadingNumber(a[i]);
    const uint64_t y = LeadingNumber(b[i]);
    // Parts compare as numbers, not text: "1.9" against "1.10" compares 9 with 10 and returns 1,
    // while "2.0" against "1.9" returns -1 at the first part.
    if (x < y) return 1;
    if (x > y) return -1;
  }
  return 0;
}

bool DiagnosisModules::isModuleVersionText(const std::string& text) {
  // The length cap, the ban on ".." and the letter-or-digit start keep the value from stepping up
  // a folder or starting with "." or "-" once it is placed into a path or an address.
  if (text.empty() || text.size() > 64 || text.find("..") != std::string::npos) return false;
  if (!std::isalnum(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string DiagnosisModules::publisherKey() {
  return CodeSignature::ConfiguredKeyPath(CodeSignature::kPublisherKeySetting);
}

bool DiagnosisModules::keepIfSigned(const std::string& file) {
  // A file that is not there is neither verified nor deleted; a signature beside it stays.
  if (!platform::PathExists(file)) return false;
  const std::string signature = file + wire::kSignatureSuffix;
  // The signature is looked for beside the file, its name with kSignatureSuffix appended;
  // kMaxModuleBytes bounds what VerifyFile reads.
  const SignatureCheck check =
      CodeSignature::VerifyFile(publisherKey(), file, signature, kMaxModuleBytes);
  if (check == SignatureCheck::Valid) return true;
  qCWarning(lcDiagnosis).noquote() << "downloaded library deleted, its signature does not verify:"
                                   << QString::fromStdString(file);
  // Every result other than Valid removes both files, so the next run downloads the pair again
  // from nothing.
  RemoveSilently(file);
  RemoveSilently(signature);
  return false;
}

bool DiagnosisModules::pause(int ms, const Stop& stop) const {
  // In short slices, so a stop request ends the wait soon.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stop && stop()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Each sleep is the time left clamped to 1 to 50 ms: with 120 ms left it sleeps 50, 50, then
    // 20, and the floor of 1 keeps a sub-millisecond remainder from spinning.
    QThread::msleep(
        static_cast<unsigned long>(std::max<int64_t>(1, std::min<int64_t>(50, left.count()))));
  }
  // Time ran out: true unless stop turned true during the last slice.
  return !(stop && stop());
}

unsigned DiagnosisModules::waitRounds(const std::function<unsigned()>& status,
                                      const Stop& stop) const {
  // Starts as RUNNING, so a stop before the first status read, or zero rounds, reports the
  // download as unfinished, which callers treat as not done.
  unsigned last = DOWNLOAD_RUNNING;
  for (int round = 0; round < timings_.rounds; ++round) {
    // The pause comes before each read, so with the defaults the status is first read after 1000
    // ms and the wait lasts at most about ten seconds.
    if (!pause(timings_.roundMs, stop)) break;
    last = status();
    if (last != DOWNLOAD_RUNNING) break;
  }
  return last;
}

void DiagnosisModules::updateDiagLibrariesThread(SharedCloud& cloud, const Stop& stop) const {
  // Without a key nothing could be verified, so neither library is requested.
  if (publisherKey().empty()) {
    qCWarning(lcDiagnosis) << "no publisher key set: the diagnosis libraries are not fetched";
    return;
  }
  (void)MakeFolder(programFolder_ + wire::kDiagLibraryFolder);
  const struct {
    const char* address;
    const char* file;
  } libraries[] = {{wire::kDiagDisplayLibraryPath, wire::kDiagDisplayDownload},
                   {wire::kDiagCommLibraryPath, wire::kDiagCommDownload}};
  for (const auto& library : libraries) {
    const std::string url = FileUrl(library.address);
    const std::string path = libraryPath(library.file);
    // The library, then its signature, each only while the client is free.
    bool arrived = false;
    for (const auto& [from, to] :
         {std::pair{url, path},
          std::pair{wire::SignatureUrl(url), path + wire::kSignatureSuffix}}) {
      // downloadUrl gives nothing while the shared client is busy, and this library's pair is
      // skipped until a later run.
      auto download = cloud.downloadUrl(from, to);
      if (!download) {
        qCInfo(lcDiagnosis).noquote()
            << "the cloud client is busy: skipped" << QString::fromStdString(from);
        break;
      }
      // A download not DONE within waitRounds, still running included, ends this library's pair,
      // so its signature is not requested.
      if (waitRounds([&download] { return download->status(); }, stop) != DOWNLOAD_DONE) break;
      // Set only by the library's own step, so a signature alone never marks the library as
      // arrived.
      arrived = arrived || to == path;
    }
    // A library that came is kept only with a signature that verifies.
    if (arrived) (void)keepIfSigned(path);
    // Checked between the libraries, so a stop skips the second one.
    if (stop && stop()) return;
  }
}

void DiagnosisModules::fetchNewestModuleVersion(const std::string& brand, const Stop& stop) const {
  (void)MakeFolder(programFolder_ + wire::kDiagLibraryFolder);
  const std::string tmp = libraryPath(wire::kVersionFetchFile);
  {
    Cloudtalker cloud;  // its own, for this one job; its end ends a download still running
    // The wait runs only when DownloadFile starts the job; its outcome is not used, because the
    // file that arrived is judged by reading it.
    if (cloud.DownloadFile(FileUrl(wire::DiagVersionPath(brand)), tmp))
      (void)waitRounds([&cloud] { return cloud.GetDownloadFileStatus(); }, stop);
  }
  if (!platform::PathExists(tmp)) return;
  std::string text;
  // Read with one read call into a kMaxVersionLineBytes buffer, since only the first line is used;
  // the same link and FIFO guards apply as for the records.
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    char buffer[kMaxVersionLineBytes];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    ::close(fd);
  }
  // The temporary file goes before the text is judged, so a rejected version leaves nothing
  // behind.
  RemoveSilently(tmp);
  // Cut at the first '\r' or '\n': "2.1.0\r\nnotes" gives "2.1.0"; without a line end
  // find_first_of gives npos and all of the read text is kept.
  const std::string version = text.substr(0, text.find_first_of("\r\n"));
  if (version.empty()) return;
  if (!isModuleVersionText(version)) {
    qCWarning(lcDiagnosis) << "the newest version of" << QString::fromStdString(brand)
                           << "is no version text: not recorded";
    return;
  }
  // Only the newest-versions record changes here; the installed record is left as it is.
  if (!writeVersionLine(libraryPath(wire::kNewestVersionsFile), brand, version))
    qCWarning(lcDiagnosis) << "the newest module versions cannot be written";
}

void DiagnosisModules::downloadBrandModule(const std::string& brand, const std::string& version,
                                           std::atomic<unsigned>& status, const Stop& stop) const {
  const std::string path = brandModulePath(brand);
  (void)MakeFolder(programFolder_ + wire::kDiagRoot + brand);
  const std::string url = FileUrl(wire::DiagModulePath(brand, version));
  Cloudtalker cloud;  // its own, for this one job
  // The module, then its signature; the shared status shows the module's
  // progress and ends at the pair's outcome.
  unsigned last = DOWNLOAD_IDLE;
  bool arrived = false;
  for (const auto& [from, to] :
       {std::pair{url, path}, std::pair{wire::SignatureUrl(url), path + wire::kSignatureSuffix}}) {
    if (!cloud.DownloadFile(from, to)) {
      last = DOWNLOAD_IDLE;  // not started
      break;
    }
    // A stop during the pause leaves the loop with last still holding its earlier value.
    do {
      if (!pause(timings_.roundMs, stop)) break;
      last = cloud.GetDownloadFileStatus();
      // Only RUNNING is copied while polling; the final value reaches the shared status once, at
      // the end.
      if (last == DOWNLOAD_RUNNING) status.store(DOWNLOAD_RUNNING);
    } while (last == DOWNLOAD_RUNNING);
    if (last != DOWNLOAD_DONE) break;
    arrived = arrived || to == path;
  }
  // A module that came is kept only with a signature that verifies.
  if (arrived) (void)keepIfSigned(path);
  // Stored after keepIfSigned, so the waiting checkBrandModule sees the outcome only once the
  // module has been kept or deleted.
  status.store(last);
}

void DiagnosisModules::checkBrandModule(const std::string& brand, const CheckCalls& calls) const {
  // The newest version for the next run; this run compares with the one recorded before.
  const DiagnosisModules self = *this;
  if (calls.start)
    (void)calls.start(
        [self, brand, stop = calls.stop] { self.fetchNewestModuleVersion(brand, stop); });
  // Reads what an earlier run recorded; the fetch just started only serves a later run.
  const std::string newest = readNewestModuleVersion(brand);
  const std::string installed = readInstalledModuleVersion(brand);

  std::string version = installed;
  // A missing module is downloaded at the installed version, or with an empty version when none is
  // recorded.
  bool needed = !platform::PathExists(brandModulePath(brand));
  // An upgrade is offered only when both versions are recorded and compareModuleVersions returns
  // 1.
  if (!installed.empty() && !newest.empty() && compareModuleVersions(installed, newest) == 1) {
    if (!isModuleVersionText(newest)) {
      qCWarning(lcDiagnosis) << "the recorded newest version is no version text: no upgrade";
    } else if (calls.ask && calls.ask(Tr(kUpgradeQuestion))) {
      std::error_code ignored;
      // Empties the brand folder, module, signature and any other entries, before the new version
      // comes; a folder that is not there yields no entries.
      for (const auto& entry : std::filesystem::directory_iterator(brandFolder(brand), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
      needed = true;
      version = newest;
    }
  }
  if (!needed) return;
  // An empty version goes on to DiagModulePath as it is; only a non-empty one must be plain
  // version text.
  if (!version.empty() && !isModuleVersionText(version)) {
    qCWarning(lcDiagnosis) << "the module version is no version text: nothing downloaded";
    return;
  }
  // 255 marks a job that has not stored anything yet; the loop below waits on it as on RUNNING.
  auto status = std::make_shared<std::atomic<unsigned>>(255);
  const bool started =
      calls.start && calls.start([self, brand, version, status, stop = calls.stop] {
        self.downloadBrandModule(brand, version, *status, stop);
      });
  // A job that could not start gets IDLE at once, so the loop is skipped and the failure toast
  // shows.
  if (!started) status->store(DOWNLOAD_IDLE);
  // While the job runs, a 200 ms toast repeats every toastMs; a stop returns at once, and the job
  // keeps its status alive through its own shared pointer.
  while (status->load() == DOWNLOAD_RUNNING || status->load() == 255) {
    if (calls.toast) calls.toast(Tr(kDownloading), 200);
    if (!pause(timings_.toastMs, calls.stop)) return;
  }
  const unsigned outcome = status->load();
  if (outcome != DOWNLOAD_DONE && calls.toast)
    calls.toast(Tr(kDownloadFailed) + QString::number(static_cast<int32_t>(outcome)), 1200);
}

}  // namespace korvain::app
