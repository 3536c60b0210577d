#include "adapter-tool/LoopbackAdapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/Netlink.h"
#include "platform/PathGuard.h"
#include "platform/Registry.h"

namespace korvain::adapter {

namespace {

constexpr int kPrefixLength = 16;  // mask 255.255.0.0
constexpr const char* kBroadcast = "169.254.255.255";

bool IsOurs(const platform::LinkInfo& link) {
  return link.kind == kLinkKind && link.alias == kAdapterName;
}

// A bind name as the network configuration shows one: a GUID in braces with
// upper-case digits.
std::string NewBindName() {
  unsigned char b[16] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::read(fd, b, sizeof b);
    ::close(fd);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

// Device number in loopback.ini: its leading decimal number.  The record
// is read as root writes it: in its folder as the guard's walk reaches it
// (PathGuard.h), by name in the folder's descriptor, non-blocking and never
// through a link; only a regular file of root's or the caller's that nobody
// else can write counts (in a sticky folder another user may put a file or
// a FIFO at the name).  Nothing when it is missing, refused or names no
// number; `why` then tells why, empty for a text without a number.
std::optional<int> ReadRecord(const std::string& dir, std::string& why) {
  why.clear();
  const platform::CheckedFile folder = platform::GuardPath(dir, platform::GuardKind::kFolder);
  if (!folder.valid()) {
    why = "refused: " + folder.refusal().Describe();
    return std::nullopt;
  }
  const int fd = ::openat(folder.fd(), kRecordFile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = errno == ELOOP ? "refused: a link" : std::strerror(errno);
    return std::nullopt;
  }
  char text[32] = {};
  size_t n = 0;
  struct stat st;
  platform::GuardReason reason = platform::GuardReason::kNone;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "refused: not a regular file";
  } else if (!platform::IsGuardedAt(fd, &reason)) {
    why = std::string("refused: ") + platform::GuardReasonText(reason);
  } else {
    while (n < sizeof(text) - 1) {
      const ssize_t got = ::read(fd, text + n, sizeof(text) - 1 - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) why = std::strerror(errno);
      if (got <= 0) break;
      n += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  if (!why.empty()) return std::nullopt;
  text[n] = 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

LoopbackAdapter::LoopbackAdapter(std::string recordDir) : recordDir_(std::move(recordDir)) {}

std::string LoopbackAdapter::LinkName(int deviceNumber) {
  if (deviceNumber < 0 || deviceNumber > kMaxDeviceNumber) return std::string();
  char name[16];
  std::snprintf(name, sizeof name, "korvainq%04d", deviceNumber);
  return name;
}

std::string LoopbackAdapter::Address(int i) { return "169.254.100." + std::to_string(i); }

bool LoopbackAdapter::InstallAdapter(int adapterCount, FILE* err) {
  if (adapterCount > kMaxAdapterCount) {
    std::fprintf(err, "adapter count %d is above %d: 169.254.100.%d is no host address\n",
                 adapterCount, kMaxAdapterCount, adapterCount - 1);
    return false;
  }
  platform::Netlink nl;
  if (!nl.ok()) {
    std::fprintf(err, "netlink: %s\n", std::strerror(nl.lastError()));
    return false;
  }
  const int number = CreateRootDevice(nl, err);
  if (number < 0) return false;
  if (!NameAdapter(nl, number, err)) return false;
  if (!AssignAdapterAddresses(nl, number, adapterCount, err)) return false;

  // Root writes the record: in the tool's folder as the guard's walk reaches
  // it, the file replaced whole by its name in the folder's descriptor,
  // never through a link.
  const platform::CheckedFile folder =
      platform::GuardPath(recordDir_, platform::GuardKind::kFolder);
  if (!folder.valid()) {
    std::fprintf(err, "%s: refused: %s\n", RecordPath().c_str(),
                 folder.refusal().Describe().c_str());
    return false;
  }
  if (!platform::WriteFileAtomicAt(folder.fd(), kRecordFile, std::to_string(number), 0644)) {
    std::fprintf(err, "%s: %s\n", RecordPath().c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

int LoopbackAdapter::CreateRootDevice(platform::Netlink& nl, FILE* err) {
  int number = -1;
  {
    const auto links = nl.Links();
    for (int n = 0; n <= kMaxDeviceNumber && number < 0; ++n) {
      bool taken = false;
      for (const auto& l : links) taken = taken || l.name == LinkName(n);
      if (!taken) number = n;
    }
  }
  if (number < 0) {
    std::fprintf(err, "no free device number\n");
    return -1;
  }
  const std::string name = LinkName(number);
  if (!nl.CreateBridge(name)) {
    std::fprintf(err, "create %s: %s\n", name.c_str(), std::strerror(nl.lastError()));
    return -1;
  }
  return number;
}

bool LoopbackAdapter::NameAdapter(platform::Netlink& nl, int deviceNumber, FILE* err) {
  const std::string name = LinkName(deviceNumber);
  const auto link = nl.FindByName(name);
  if (!link) {
    std::fprintf(err, "%s vanished after its creation\n", name.c_str());
    return false;
  }
  if (!nl.SetAlias(link->index, kAdapterName)) {
    std::fprintf(err, "name %s: %s\n", name.c_str(), std::strerror(nl.lastError()));
    return false;
  }
  // The device path is recorded when the key is there; an adapter without
  // the record is named all the same.
  SaveAdapterDevicePath("\\Device\\" + NewBindName());
  return true;
}

bool LoopbackAdapter::SaveAdapterDevicePath(const std::string& path) {
  using platform::RegHive;
  using platform::Registry;
  return Registry::KeyExists(RegHive::LocalMachine, kRegistryKey) &&
         Registry::SetString(RegHive::LocalMachine, kRegistryKey, kRegistryValue, path);
}

bool LoopbackAdapter::AssignAdapterAddresses(platform::Netlink& nl, int deviceNumber,
                                             int adapterCount, FILE* err) {
  const std::string name = LinkName(deviceNumber);
  const auto link = nl.FindByName(name);
  if (!link) {
    std::fprintf(err, "%s vanished after its creation\n", name.c_str());
    return false;
  }
  bool done = true;
  for (int i = 1; i == 1 || i <= adapterCount - 1; ++i) {
    if (nl.AddAddress(link->index, Address(i), kPrefixLength, kBroadcast)) continue;
    std::fprintf(err, "address %s: %s\n", Address(i).c_str(), std::strerror(nl.lastError()));
    done = false;
  }
  ::usleep(10 * 1000);
  nl.SetUp(link->index, false);
  ::usleep(10 * 1000);
  if (!nl.SetUp(link->index, true)) {
    std::fprintf(err, "%s up: %s\n", name.c_str(), std::strerror(nl.lastError()));
    done = false;
  }
  ::usleep(10 * 1000);
  return done;
}

bool LoopbackAdapter::UninstallAdapter(FILE* out, FILE* err) {
  std::string why;
  const auto number = ReadRecord(recordDir_, why);
  if (!why.empty()) {
    std::fprintf(err, "%s: %s\n", RecordPath().c_str(), why.c_str());
    return false;
  }
  if (!number || *number == -1) {
    std::fprintf(err, "%s names no device\n", RecordPath().c_str());
    return false;
  }
  platform::Netlink nl;
  if (!nl.ok()) {
    std::fprintf(err, "netlink: %s\n", std::strerror(nl.lastError()));
    return false;
  }
  // A number no device of ours can bear names no device: nothing to remove.
  const std::string name = LinkName(*number);
  const auto link = name.empty() ? std::nullopt : nl.FindByName(name);
  if (!link) return true;
  // Only a link that is ours is removed: our kind and our display name.  A
  // link of that name that is not ours is no device of ours: nothing to
  // remove.
  const bool ours = IsOurs(*link);
  const bool removed = ours && nl.DeleteLink(link->index);
  std::fprintf(out, "%-60s: %s\n", name.c_str(), removed ? "Removed" : "Remove failed");
  if (ours && !removed)
    std::fprintf(err, "remove %s: %s\n", name.c_str(), std::strerror(nl.lastError()));
  return removed || !ours;
}

bool LoopbackAdapter::SetEnabled(bool up, FILE* err) {
  platform::Netlink nl;
  // Every namespace has "lo": no links at all means they could not be read.
  const std::vector<platform::LinkInfo> links = nl.Links();
  if (links.empty()) {
    std::fprintf(err, "netlink: %s\n", std::strerror(nl.lastError()));
    return false;
  }
  int ours = 0;
  bool done = true;
  for (const auto& link : links) {
    if (!IsOurs(link)) continue;
    ++ours;
    if (nl.SetUp(link.index, up)) continue;
    std::fprintf(err, "%s %s: %s\n", link.name.c_str(), up ? "up" : "down",
                 std::strerror(nl.lastError()));
    done = false;
  }
  if (up && ours == 0) {
    std::fprintf(err, "%s\n", wire::kAdapterNoneInstalled);
    return false;
  }
  return done;
}

}  // namespace korvain::adapter
