// System helpers of the main program: processes, INI files beside the
// program, the registry store, the internet check, text encodings and a
// one-task thread runner.  None throws, none shows anything; failures are
// results (false, 0 or an empty text).
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <functional>
#include <string>

#include "platform/Registry.h"

namespace korvain::app {

// Processes of this root (platform::Process).  Names compare exactly.
bool isProcessRunning(const std::string& exeName);
namespace ProcessUtils {
int findProcessId(const std::wstring& exeName);
// Ends the process; true on success.
bool killProcess(int pid);
}  // namespace ProcessUtils

// INI file `fileName` in the folder of the running program.  With a key: its
// value (at most 259 characters, "$" read as a line feed), empty when
// missing.  With an empty key: every key name of the section followed by
// "," ("," for a section without keys).
std::string readIniValue(const std::string& section, const std::string& key,
                         const std::wstring& fileName);
void writeIniValue(const std::string& section, const std::string& key, const std::string& value,
                   const std::wstring& fileName);
// Full path of an INI file beside the program.
std::string iniPathBesideProgram(const std::wstring& fileName);

// Registry store (shared with the service).  There is one view, the one a
// 32-bit program sees.  A value that does not fit 1024 bytes with its
// terminating zero reads as empty, as the service reads it.
std::string readRegistryString(const std::string& subKey, const std::string& valueName);
// From `root`, else from the local machine.
std::string readRegistryValue64(platform::RegHive root, const std::string& subKey,
                                const std::string& valueName);
// Creates the key when needed and sets a text value; true on success.
bool writeRegistryString(platform::RegHive root, const std::string& subKey,
                         const std::string& valueName, const std::string& value);
// Deletes the value; true in every case.
bool deleteRegistryValue(platform::RegHive root, const std::string& subKey,
                         const std::string& valueName);

// The registry through native settings paths (such as DriverRegistryPath,
// "HKEY_LOCAL_MACHINE\SOFTWARE\Korvain\DrivceApp\" ending in a backslash):
// keys may name sub-keys with "/" ("BMW/InstallPath").
// Integers are stored as DWORD values, everything else as text.
void nativeSettingsSetValue(const QString& path, const QString& key, const QVariant& value);
QVariant nativeSettingsValue(const QString& path, const QString& key,
                             const QVariant& defaultValue = QVariant());
void nativeSettingsRemove(const QString& path, const QString& key);
QMap<QString, QVariant> nativeSettingsReadAll(const QString& path);

// Internet check: the host of the setting "InternetCheckHost" resolves and
// its first IPv4 address answers one echo within 100 ms.  The name is looked
// up as every exchange of the program looks a name up (platform
// NameLookup): the wait ends after kInternetLookupMs or as soon as `cancel`
// says true (asked every 10 ms), and a later answer is dropped, so a job
// that checks can be ended at teardown.
constexpr int kInternetLookupMs = 5000;
bool isInternetConnected(const std::function<bool()>& cancel = {});
std::string resolveHostIpv4(const std::string& host);
// One ICMP echo; the reply time is set only when a reply came.
bool pingHost(const std::string& dottedIpv4, int& replyTimeMs, int timeoutMs);

// Text encodings: the system code page is UTF-8 here, so every code page
// argument means UTF-8.
std::string wideToMultiByte(const std::wstring& text, unsigned codePage = 0);
std::wstring utf8ToWide(const char* text);
std::wstring ansiToWide(const std::string& text);

namespace ThreadUtils {
// Runs the task once on a new QThread, then ends and frees the thread.  The
// thread object belongs to the application's main thread (where its event
// loop frees it), whichever thread calls this.
void runInThread(std::function<void()> task);
}  // namespace ThreadUtils

}  // namespace korvain::app
