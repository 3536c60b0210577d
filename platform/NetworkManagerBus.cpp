#include "platform/NetworkManagerBus.h"

#include <arpa/inet.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <memory>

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
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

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

// A ready client connection to the configured bus, or null.
Bus OpenBus(uint64_t deadline) {
  sd_bus* raw = nullptr;
  const std::string address = Settings::Get("NetworkManagerBus");
  if (address.empty()) {
    if (sd_bus_open_system(&raw) < 0) return nullptr;
  } else if (sd_bus_new(&raw) < 0) {
    return nullptr;
  }
  Bus bus(raw);
  if (!address.empty() && (sd_bus_set_address(raw, address.c_str()) < 0 ||
                           sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0))
    return nullptr;
  if (sd_bus_set_method_call_timeout(raw, kCallTimeoutUsec) < 0 || !WaitReady(raw, deadline))
    return nullptr;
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

// The string held by option kServerOption of an a{sv} the message is at.
std::optional<std::string> ServerOption(sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::nullopt;
  for (int i = 0; i < kMaxOptions; ++i) {
    if (sd_bus_message_enter_container(m, 'e', "sv") <= 0) return std::nullopt;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || !key) return std::nullopt;
    if (std::string(key) == kServerOption) {
      const char* value = nullptr;
      if (sd_bus_message_read(m, "v", "s", &value) < 0 || !value) return std::nullopt;
      return std::string(value);
    }
    if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0)
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DhcpServerFromNetworkManager(const std::string& interfaceName) {
  if (interfaceName.empty()) return std::nullopt;
  const uint64_t start = NowUsec();
  Bus bus = OpenBus(start + kCallTimeoutUsec);
  if (!bus) return std::nullopt;
  Caller caller(bus.get(), start + kLookupTimeoutUsec);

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

}  // namespace korvain::platform
