#include "platform/NetworkManagerBus.h"

#include <arpa/inet.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>

#include "platform/Settings.h"

namespace korvain::platform {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kRootPath = "/org/freedesktop/NetworkManager";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kDhcp4Interface = "org.freedesktop.NetworkManager.DHCP4Config";
constexpr const char* kServerOption = "dhcp_server_identifier";
constexpr uint64_t kCallTimeoutUsec = 500 * 1000;
constexpr uint64_t kLookupTimeoutUsec = 1500 * 1000;
constexpr int kMaxOptions = 512;

uint64_t NowUsec() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct BusDeleter {
  void operator()(sd_bus* b) const {
    sd_bus_close_unref(b);
  }  // no flush: it waits for a silent peer
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// Runs the connection's set-up (authentication, Hello) until it is ready or
// `deadline` has passed: sd-bus itself would wait for its own, much longer,
// authentication timeout on a peer that never answers.
bool WaitReady(sd_bus* bus, uint64_t deadline) {
  for (;;) {
    int r = sd_bus_is_ready(bus);
    if (r != 0) return r > 0;
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return false;
    if (r > 0) continue;
    const uint64_t now = NowUsec();
    if (now >= deadline) return false;
    r = sd_bus_wait(bus, deadline - now);
    if (r < 0 && r != -EINTR) return false;
  }
}

// Whether `address` has the form of a D-Bus address: entries separated by
// ";", each "transport:" followed by "key=value" pairs separated by ",".
// sd-bus skips an entry without a transport and then only says that the
// connection was refused.
bool IsBusAddress(const std::string& address) {
  if (address.empty()) return false;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(address.find(';', begin), address.size());
    const std::string entry = address.substr(begin, end - begin);
    const size_t colon = entry.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    for (size_t i = 0; i < colon; ++i)
      if (!std::isalnum(static_cast<unsigned char>(entry[i])) && entry[i] != '-') return false;
    size_t pair = colon + 1;
    while (pair < entry.size()) {
      const size_t next = std::min(entry.find(',', pair), entry.size());
      const size_t eq = entry.find('=', pair);
      if (eq == std::string::npos || eq == pair || eq > next) return false;
      pair = next + 1;
    }
    if (end >= address.size()) return true;
    begin = end + 1;
  }
}

// A ready client connection to the configured bus, or null with what went
// wrong in `problem`.
Bus OpenBus(uint64_t deadline, std::string& problem) {
  sd_bus* raw = nullptr;
  const std::string address = Settings::Get("NetworkManagerBus");
  const std::string name = address.empty() ? std::string("system bus") : "bus " + address;
  const std::string malformed =
      "NetworkManagerBus \"" + address +
      "\" is not a D-Bus address (such as unix:path=/run/dbus/system_bus_socket)";
  if (!address.empty() && !IsBusAddress(address)) {
    problem = malformed;
    return nullptr;
  }
  int r = address.empty() ? sd_bus_open_system(&raw) : sd_bus_new(&raw);
  Bus bus(raw);
  if (r >= 0 && !address.empty()) {
    r = sd_bus_set_address(raw, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  // Each call of a lookup carries its own bound (Caller).  The bus keeps its
  // default for the rest: the subscriptions' calls, whose answers may wait
  // unread until the next lookup.
  if (r >= 0 && !WaitReady(raw, deadline)) r = -ETIMEDOUT;
  if (r < 0) {
    problem = r == -EINVAL && !address.empty()
                  ? malformed
                  : "NetworkManager " + name + ": " + std::strerror(-r);
    return nullptr;
  }
  return bus;
}

// One method call bounded by the call timeout and what is left of the lookup's.
class Caller {
 public:
  Caller(sd_bus* bus, uint64_t deadline) : bus_(bus), deadline_(deadline) {}

  // The reply, or null on an error, an error reply or a timeout.
  Message Call(Message request) {
    if (!request) return nullptr;
    const uint64_t now = NowUsec();
    if (now >= deadline_) return nullptr;
    const uint64_t left = deadline_ - now;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus_, request.get(), left < kCallTimeoutUsec ? left : kCallTimeoutUsec, nullptr,
                    &reply) < 0)
      return nullptr;
    return Message(reply);
  }

  Message NewCall(const char* path, const char* interface, const char* member) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus_, &m, kService, path, interface, member) < 0)
      return nullptr;
    return Message(m);
  }

  // The reply to org.freedesktop.DBus.Properties.Get, entered into its variant.
  Message Property(const char* path, const char* interface, const char* name,
                   const char* contents) {
    Message request = NewCall(path, "org.freedesktop.DBus.Properties", "Get");
    if (!request || sd_bus_message_append(request.get(), "ss", interface, name) < 0) return nullptr;
    Message reply = Call(std::move(request));
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', contents) < 0) return nullptr;
    return reply;
  }

 private:
  sd_bus* bus_;
  uint64_t deadline_;
};

bool IsDottedIpv4(const std::string& s) {
  in_addr a;
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Walks the a{sv} the message is at to the entry named `key`: 1 with the
// message at that entry's variant, 0 when there is none (the message is then
// past the array), -1 on a malformed message.
int FindEntry(sd_bus_message* m, const char* key) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -1;
  for (int i = 0; i < kMaxOptions; ++i) {
    const int r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return -1;
    if (r == 0) return sd_bus_message_exit_container(m) < 0 ? -1 : 0;
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0 || !name) return -1;
    if (std::strcmp(name, key) == 0) return 1;
    if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0) return -1;
  }
  return -1;
}

// The string held by option kServerOption of an a{sv} the message is at.
std::optional<std::string> ServerOption(sd_bus_message* m) {
  const char* value = nullptr;
  if (FindEntry(m, kServerOption) != 1 || sd_bus_message_read(m, "v", "s", &value) < 0 || !value)
    return std::nullopt;
  return std::string(value);
}

// The three calls of a lookup on `bus`, all done by `deadline`.
std::optional<std::string> LookUp(sd_bus* bus, const std::string& interfaceName,
                                  uint64_t deadline) {
  Caller caller(bus, deadline);
  Message request = caller.NewCall(kRootPath, kService, "GetDeviceByIpIface");
  if (!request || sd_bus_message_append(request.get(), "s", interfaceName.c_str()) < 0)
    return std::nullopt;
  Message reply = caller.Call(std::move(request));
  const char* device = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "o", &device) < 0 || !device) return std::nullopt;
  const std::string devicePath = device;

  reply = caller.Property(devicePath.c_str(), kDeviceInterface, "Dhcp4Config", "o");
  const char* config = nullptr;
  if (!reply || sd_bus_message_read(reply.get(), "o", &config) < 0 || !config ||
      std::string(config) == "/")
    return std::nullopt;
  const std::string configPath = config;

  reply = caller.Property(configPath.c_str(), kDhcp4Interface, "Options", "a{sv}");
  if (!reply) return std::nullopt;
  std::optional<std::string> server = ServerOption(reply.get());
  if (!server || !IsDottedIpv4(*server)) return std::nullopt;
  return server;
}

// What may change an interface's answer: a device's Dhcp4Config, the options
// of a lease, NetworkManager coming or going.
constexpr const char* kDeviceChanges =
    "type='signal',sender='org.freedesktop.NetworkManager',interface='org.freedesktop.DBus."
    "Properties',member='PropertiesChanged',arg0='org.freedesktop.NetworkManager.Device'";
constexpr const char* kLeaseChanges =
    "type='signal',sender='org.freedesktop.NetworkManager',interface='org.freedesktop.DBus."
    "Properties',member='PropertiesChanged',arg0='org.freedesktop.NetworkManager.DHCP4Config'";
constexpr const char* kOwnerChanges =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org."
    "freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'";

// Whether a PropertiesChanged message names `property` among its changed or
// invalidated properties (a message that cannot be read counts as naming it).
bool NamesProperty(sd_bus_message* m, const char* property) {
  const char* interface = nullptr;
  if (sd_bus_message_read(m, "s", &interface) < 0) return true;
  if (FindEntry(m, property) != 0) return true;
  char** invalidated = nullptr;
  if (sd_bus_message_read_strv(m, &invalidated) < 0) return true;
  bool named = false;
  for (char** it = invalidated; it && *it; ++it) {
    named = named || std::strcmp(*it, property) == 0;
    std::free(*it);
  }
  std::free(invalidated);
  return named;
}

}  // namespace

std::optional<std::string> DhcpServerFromNetworkManager(const std::string& interfaceName) {
  if (interfaceName.empty()) return std::nullopt;
  const uint64_t start = NowUsec();
  std::string problem;
  Bus bus = OpenBus(start + kCallTimeoutUsec, problem);
  if (!bus) return std::nullopt;
  return LookUp(bus.get(), interfaceName, start + kLookupTimeoutUsec);
}

// The kept connection, its signal subscriptions and whether a signal since
// the last look said that answers may have changed.
//
// The subscriptions are slots of ours, not floating ones the bus owns.  When
// a subscription's call fails or times out inside sd_bus_process, sd-bus
// drops a floating match at once and sends RemoveMatch from there; should
// that send find the bus gone, the connection turns to closing in the
// middle of sd_bus_process, which then goes on to write its queue and
// aborts on its own assertion that the bus is still running.  A slot of
// ours is only dropped here, after the bus is closed, when nothing is sent.
struct NetworkManagerBus::Connection {
  Bus bus;
  Slot subscriptions[3];
  bool changed = false;

  ~Connection() {
    if (bus) sd_bus_close(bus.get());
  }

  static int OnChange(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<Connection*>(self)->changed = true;
    return 0;
  }
  static int OnDeviceChange(sd_bus_message* m, void* self, sd_bus_error*) {
    if (NamesProperty(m, "Dhcp4Config")) static_cast<Connection*>(self)->changed = true;
    return 0;
  }
  // A match the bus refuses costs the signals only; the refresh period remains.
  static int OnInstalled(sd_bus_message*, void*, sd_bus_error*) { return 0; }
};

NetworkManagerBus::NetworkManagerBus(Log log, std::chrono::seconds refresh)
    : log_(std::move(log)), refresh_(refresh) {}

NetworkManagerBus::~NetworkManagerBus() = default;

void NetworkManagerBus::Report(const std::string& problem) {
  if (problem == reported_) return;
  reported_ = problem;
  if (log_) log_(problem);
}

bool NetworkManagerBus::Connect() {
  std::string problem;
  Bus bus = OpenBus(NowUsec() + kCallTimeoutUsec, problem);
  if (!bus) {
    Report(problem);
    return false;
  }
  auto connection = std::make_unique<Connection>();
  connection->bus = std::move(bus);
  sd_bus* raw = connection->bus.get();
  void* self = connection.get();
  const struct {
    const char* match;
    sd_bus_message_handler_t handler;
  } subscriptions[] = {{kDeviceChanges, Connection::OnDeviceChange},
                       {kLeaseChanges, Connection::OnChange},
                       {kOwnerChanges, Connection::OnChange}};
  static_assert(std::size(subscriptions) == std::extent_v<decltype(Connection::subscriptions)>);
  for (size_t i = 0; i < std::size(subscriptions); ++i) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(raw, &slot, subscriptions[i].match, subscriptions[i].handler,
                               Connection::OnInstalled, self) >= 0)
      connection->subscriptions[i].reset(slot);
  }
  connection_ = std::move(connection);
  reported_.clear();
  // Whatever changed while there was no connection went unseen.
  entries_.clear();
  return true;
}

void NetworkManagerBus::ReadSignals() {
  if (!connection_) return;
  sd_bus* bus = connection_->bus.get();
  int r = 0;
  for (int i = 0; i < 10000; ++i) {
    r = sd_bus_process(bus, nullptr);
    if (r <= 0) break;
  }
  if (r < 0 || sd_bus_is_open(bus) <= 0) {
    connection_.reset();
    entries_.clear();
    return;
  }
  if (connection_->changed) {
    connection_->changed = false;
    entries_.clear();
  }
}

std::optional<std::string> NetworkManagerBus::DhcpServer(const std::string& interfaceName,
                                                         std::vector<std::string> addresses) {
  if (interfaceName.empty()) return std::nullopt;
  ReadSignals();
  std::sort(addresses.begin(), addresses.end());
  const auto now = std::chrono::steady_clock::now();
  auto found = entries_.find(interfaceName);
  if (found != entries_.end() && found->second.addresses == addresses &&
      now - found->second.when < refresh_)
    return found->second.server;

  std::optional<std::string> server;
  // A connection found closed during the lookup (the bus restarted) is
  // opened again once at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_ && !Connect()) break;
    server = LookUp(connection_->bus.get(), interfaceName, NowUsec() + kLookupTimeoutUsec);
    if (sd_bus_is_open(connection_->bus.get()) > 0) break;
    connection_.reset();
  }
  entries_[interfaceName] = Entry{std::move(addresses), server, now};
  return server;
}

void NetworkManagerBus::Retain(const std::set<std::string>& interfaceNames) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = interfaceNames.count(it->first) ? std::next(it) : entries_.erase(it);
}

}  // namespace korvain::platform
