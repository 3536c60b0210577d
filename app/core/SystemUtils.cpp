/*
 * Implements the system helpers on top of the platform layer: process lookups by name, INI values
 * beside the executable, registry access in two forms, the internet check, encoding conversion
 * through QString and a one-shot thread runner. Plain registry texts go through ReadText, which
 * holds them to the 1024-byte buffer limit. The native-settings functions first split a settings
 * path plus key into hive, key path and value name with SplitNativePath, then call Registry
 * directly. isInternetConnected resolves a host with a deadline and a cancel callback, then asks
 * pingHost for one echo. No function keeps state between calls.
 */
#include "app/core/SystemUtils.h"

#include <arpa/inet.h>

#include <QCoreApplication>
#include <QThread>

#include "platform/IcmpEcho.h"
#include "platform/IniFile.h"
#include "platform/NameLookup.h"
#include "platform/Process.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"

namespace korvain::app {

using platform::RegHive;
using platform::Registry;

// Empty names are turned away before the platform is asked; a found id of 0 counts as not running.
bool isProcessRunning(const std::string& exeName) {
  return !exeName.empty() && platform::Process::FindId(exeName) != 0;
}

// The wide name is converted to UTF-8 through wideToMultiByte before the lookup; 0 means not found
// or an empty name.
int ProcessUtils::findProcessId(const std::wstring& exeName) {
  if (exeName.empty()) return 0;
  return platform::Process::FindId(wideToMultiByte(exeName));
}

bool ProcessUtils::killProcess(int pid) { return platform::Process::Kill(pid); }

// Joins the executable's folder and the converted file name with "/"; whether the file exists is
// not checked.
std::string iniPathBesideProgram(const std::wstring& fileName) {
  return platform::ExecutableDir() + "/" + wideToMultiByte(fileName);
}

namespace {

// 260 bytes leave room for 259 characters plus the terminating zero; 1024 bytes is the registry
// text limit, zero included.
constexpr size_t kProfileBufferBytes = 260;
constexpr size_t kRegistryBufferBytes = 1024;

// Keeps at most 259 characters: a 300-character value comes back as its first 259.
std::string CutToBuffer(std::string text) {
  if (text.size() > kProfileBufferBytes - 1) text.resize(kProfileBufferBytes - 1);
  return text;
}

}  // namespace

std::string readIniValue(const std::string& section, const std::string& key,
                         const std::wstring& fileName) {
  const std::string path = iniPathBesideProgram(fileName);
  // An empty key asks for the section's key names: keys "a" and "b" give "a,b,", and a section
  // without keys gives ",". The list is cut to 259 characters like a value.
  if (key.empty()) {
    std::string list;
    for (const auto& name : platform::IniFile::KeyNames(path, section)) list += name + ",";
    if (list.empty()) list = ",";
    return CutToBuffer(list);
  }
  // The cut happens before the '$' replacement, so the limit counts stored characters; each '$'
  // then becomes a line feed, so "x$y" gives "x\ny".
  std::string value = CutToBuffer(platform::IniFile::GetString(path, section, key, ""));
  for (char& c : value)
    if (c == '$') c = '\n';
  return value;
}

void writeIniValue(const std::string& section, const std::string& key, const std::string& value,
                   const std::wstring& fileName) {
  (void)platform::IniFile::WriteString(iniPathBesideProgram(fileName), section, key, value);
}

namespace {

// Text of a value as a 1024-byte buffer holds it; false when missing or too
// long for the buffer with its terminating zero.
bool ReadText(RegHive hive, const std::string& subKey, const std::string& name, std::string& out) {
  platform::RegValue v;
  if (!Registry::GetValue(hive, subKey, name, v)) return false;
  // Data longer than the buffer fails. Data of exactly 1024 bytes passes only when its last byte
  // is the zero, so the text itself holds at most 1023 characters.
  if (v.data.size() > kRegistryBufferBytes) return false;
  if (v.data.size() == kRegistryBufferBytes && v.data.back() != '\0') return false;
  // Takes the text up to its first zero byte, so embedded or trailing zeros end it there.
  out = std::string(v.data.c_str());
  return true;
}

}  // namespace

std::string readRegistryString(const std::string& subKey, const std::string& valueName) {
  std::string out;
  // Reads only the local-machine hive; any failure gives an empty text.
  return ReadText(RegHive::LocalMachine, subKey, valueName, out) ? out : std::string();
}

std::string readRegistryValue64(RegHive root, const std::string& subKey,
                                const std::string& valueName) {
  std::string out;
  // Falls back to the local machine only when `root` has no readable value; with `root` already
  // LocalMachine, the same read runs twice.
  if (ReadText(root, subKey, valueName, out)) return out;
  if (ReadText(RegHive::LocalMachine, subKey, valueName, out)) return out;
  return std::string();
}

bool writeRegistryString(RegHive root, const std::string& subKey, const std::string& valueName,
                         const std::string& value) {
  // The key is created first so a value can be set below a key that did not exist; false if either
  // step fails.
  return Registry::CreateKey(root, subKey) && Registry::SetString(root, subKey, valueName, value);
}

bool deleteRegistryValue(RegHive root, const std::string& subKey, const std::string& valueName) {
  (void)Registry::DeleteValue(root, subKey, valueName);
  return true;
}

namespace {

// "HKEY_LOCAL_MACHINE\A\B\" + "C/D" -> hive, "A\B\C", value "D".
bool SplitNativePath(const QString& path, const QString& key, RegHive& hive, std::string& keyPath,
                     std::string& valueName) {
  // Both path and key accept '/' or '\' as separators; both are normalized to backslashes before
  // splitting.
  QString full = path;
  full.replace(QLatin1Char('/'), QLatin1Char('\\'));
  QString sub = key;
  sub.replace(QLatin1Char('/'), QLatin1Char('\\'));
  // The part before the first backslash names the hive; only the long and short names of the local
  // machine and the current user are accepted.
  const int slash = full.indexOf(QLatin1Char('\\'));
  const QString root = slash < 0 ? full : full.left(slash);
  if (root == QLatin1String("HKEY_LOCAL_MACHINE") || root == QLatin1String("HKLM"))
    hive = RegHive::LocalMachine;
  else if (root == QLatin1String("HKEY_CURRENT_USER") || root == QLatin1String("HKCU"))
    hive = RegHive::CurrentUser;
  else
    return false;
  // Empty parts are skipped, so the trailing backslash of a settings path and doubled separators
  // leave no empty key names.
  QStringList parts =
      (slash < 0 ? QString() : full.mid(slash + 1)).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  const QStringList keyParts = sub.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  // An empty key names a key and no value. Otherwise every key part but the last extends the key
  // path and the last becomes the value name: "A\B\" + "C/D" gives key "A\B\C" and value "D".
  if (keyParts.isEmpty()) {
    valueName.clear();
  } else {
    parts += keyParts.mid(0, keyParts.size() - 1);
    valueName = keyParts.last().toStdString();
  }
  keyPath = parts.join(QLatin1Char('\\')).toStdString();
  return true;
}

// Converts by type. DWORD data is read little-endian from up to 4 bytes, so bytes 01 02 00 00 give
// 513; binary data becomes a QByteArray. Any other type is read as text up to its first zero byte.
QVariant ToVariant(const platform::RegValue& v) {
  switch (v.type) {
    case platform::RegType::Dword: {
      uint32_t n = 0;
      for (size_t i = 0; i < 4 && i < v.data.size(); ++i)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(v.data[i])) << (8 * i);
      // The unsigned value is cast to int, so a DWORD above INT_MAX comes out negative.
      return QVariant(static_cast<int>(n));
    }
    case platform::RegType::Binary:
      return QVariant(QByteArray(v.data.data(), static_cast<int>(v.data.size())));
    default:
      return QVariant(QString::fromStdString(std::string(v.data.c_str())));
  }
}

// Gathers every value of the key and, recursively, of its sub-keys into one map. Value "X" under
// sub-key "S" is stored as "S/X". An empty key path stands for the hive root, so sub-keys are then
// not prefixed by a backslash.
void ReadAll(RegHive hive, const std::string& keyPath, const QString& prefix,
             QMap<QString, QVariant>& out) {
  for (const auto& v : Registry::Values(hive, keyPath))
    out.insert(prefix + QString::fromStdString(v.name), ToVariant(v));
  for (const auto& sub : Registry::SubKeys(hive, keyPath))
    ReadAll(hive, keyPath.empty() ? sub : keyPath + "\\" + sub,
            prefix + QString::fromStdString(sub) + QLatin1Char('/'), out);
}

}  // namespace

void nativeSettingsSetValue(const QString& path, const QString& key, const QVariant& value) {
  RegHive hive;
  std::string keyPath, name;
  // Nothing is written when the path names no known hive or the key yields no value name.
  if (!SplitNativePath(path, key, hive, keyPath, name) || name.empty()) return;
  if (!Registry::CreateKey(hive, keyPath)) return;
  // Only int and unsigned int variants become DWORD values; every other variant is stored as its
  // toString() text.
  switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
      (void)Registry::SetDword(hive, keyPath, name, value.toUInt());
      break;
    default:
      (void)Registry::SetString(hive, keyPath, name, value.toString().toStdString());
  }
}

QVariant nativeSettingsValue(const QString& path, const QString& key,
                             const QVariant& defaultValue) {
  RegHive hive;
  std::string keyPath, name;
  // Returns the default when the path is invalid, names no value, or the value is missing.
  if (!SplitNativePath(path, key, hive, keyPath, name) || name.empty()) return defaultValue;
  platform::RegValue v;
  if (!Registry::GetValue(hive, keyPath, name, v)) return defaultValue;
  return ToVariant(v);
}

void nativeSettingsRemove(const QString& path, const QString& key) {
  RegHive hive;
  std::string keyPath, name;
  if (!SplitNativePath(path, key, hive, keyPath, name)) return;
  // With no value name, the whole key tree at the path is removed.
  if (name.empty()) {  // the whole group
    (void)Registry::DeleteTree(hive, keyPath);
    return;
  }
  (void)Registry::DeleteValue(hive, keyPath, name);
  // The name is also tried as a sub-key of the same path, so a value and a group of that name are
  // both removed.
  const std::string group = keyPath.empty() ? name : keyPath + "\\" + name;
  if (Registry::KeyExists(hive, group)) (void)Registry::DeleteTree(hive, group);
}

QMap<QString, QVariant> nativeSettingsReadAll(const QString& path) {
  QMap<QString, QVariant> out;
  RegHive hive;
  std::string keyPath, name;
  // An unknown hive gives an empty map; with an empty key, keyPath is the whole path.
  if (SplitNativePath(path, QString(), hive, keyPath, name)) ReadAll(hive, keyPath, QString(), out);
  return out;
}

bool isInternetConnected(const std::function<bool()>& cancel) {
  // An empty setting makes the check fail at once. The lookup waits at most kInternetLookupMs and
  // ends early when `cancel` returns true.
  const std::string host = platform::Settings::Get("InternetCheckHost", "www.example.com");
  if (host.empty()) return false;
  const std::vector<std::string> addresses =
      platform::NameLookup::Find(
          host, platform::NameLookup::Clock::now() + std::chrono::milliseconds(kInternetLookupMs),
          cancel)
          .addresses;
  for (const std::string& address : addresses) {
    in_addr ipv4{};
    // Addresses that are not IPv4 are skipped. The first IPv4 address alone decides the result
    // with one echo of 100 ms, and later addresses are never tried.
    if (::inet_pton(AF_INET, address.c_str(), &ipv4) != 1) continue;
    // Cancel is asked once more before the echo, since the lookup may have taken up to
    // kInternetLookupMs.
    if (cancel && cancel()) return false;
    int replyMs = 0;
    return pingHost(address, replyMs, 100);
  }
  return false;
}

std::string resolveHostIpv4(const std::string& host) { return platform::ResolveHostIpv4(host); }

bool pingHost(const std::string& dottedIpv4, int& replyTimeMs, int timeoutMs) {
  return platform::IcmpEcho::Echo(dottedIpv4, timeoutMs, replyTimeMs);
}

std::string wideToMultiByte(const std::wstring& text, unsigned /*codePage*/) {
  // The code page argument is ignored; the result is UTF-8.
  return QString::fromStdWString(text).toStdString();
}

std::wstring utf8ToWide(const char* text) {
  // Null and empty input both give an empty text.
  if (!text || !*text) return std::wstring();
  return QString::fromUtf8(text).toStdWString();
}

// The text is read as UTF-8 up to its first zero byte.
std::wstring ansiToWide(const std::string& text) { return utf8ToWide(text.c_str()); }

void ThreadUtils::runInThread(std::function<void()> task) {
  // The worker object lives on the new thread, so the started-signal lambda runs there: it runs
  // the task, asks the thread to quit and queues the worker's deletion.
  auto* thread = new QThread();
  auto* worker = new QObject();
  worker->moveToThread(thread);
  QObject::connect(thread, &QThread::started, worker, [task = std::move(task), thread, worker]() {
    if (task) task();
    thread->quit();
    worker->deleteLater();
  });
  // Once finished, the thread object is deleted through the event loop of the thread that owns it.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // A thread object made on a thread without an event loop (the VCI
  // monitor) would never be freed there: hand it to the main thread.
  if (QCoreApplication* app = QCoreApplication::instance()) thread->moveToThread(app->thread());
  // Started only after both connections exist, so the started signal cannot be missed.
  thread->start(QThread::InheritPriority);
}

}  // namespace korvain::app
