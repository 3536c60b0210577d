// nm-double: owns org.freedesktop.NetworkManager on a given D-Bus bus and
// publishes devices with their DHCPv4 lease options, as far as the service
// reads NetworkManager: GetDeviceByIpIface and GetDevices on
// /org/freedesktop/NetworkManager, a device's Interface, IpInterface, Ifindex
// and Dhcp4Config, and a DHCP4Config's Options.
//
//   nm-double --bus ADDRESS --device NAME[=SERVER] [--device ...]
//
// A device given a SERVER has a DHCP4Config whose "dhcp_server_identifier"
// is that text (not checked, so a test can hand out a bad value); one
// without has Dhcp4Config "/".  Prints "ready" once the name is owned and
// runs until SIGTERM or SIGINT, or until the bus goes away.
//
// Its own interface org.korvain.NmDouble on /org/freedesktop/NetworkManager
// lets a test drive it:
//   SetLease(s name, s server): the device's lease now names `server` (""
//     takes the lease away), announced with PropertiesChanged as
//     NetworkManager does (the device's Dhcp4Config, the lease's Options);
//   CallCount(s name) -> u: the calls served so far about that device
//     (GetDeviceByIpIface naming it, and every call on its device or DHCP4Config object).
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kRootPath = "/org/freedesktop/NetworkManager";

constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kDhcp4Interface = "org.freedesktop.NetworkManager.DHCP4Config";

struct Device {
  std::string name;
  bool hasLease = false;
  std::string server;
  unsigned index = 0;
  std::string path;
  std::string configPath;
  uint32_t calls = 0;
};

std::vector<Device> gDevices;
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

Device* FindDevice(const char* name) {
  for (Device& d : gDevices)
    if (name && d.name == name) return &d;
  return nullptr;
}

// Counts the calls about each device before they are served.
int CountCall(sd_bus_message* m, void*, sd_bus_error*) {
  if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0) return 0;
  const char* path = sd_bus_message_get_path(m);
  for (Device& d : gDevices)
    if (path && (d.path == path || d.configPath == path)) ++d.calls;
  if (sd_bus_message_is_method_call(m, kService, "GetDeviceByIpIface")) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) >= 0)
      if (Device* d = FindDevice(name)) ++d->calls;
    sd_bus_message_rewind(m, 1);
  }
  return 0;
}

int SetLease(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* name = nullptr;
  const char* server = nullptr;
  int r = sd_bus_message_read(m, "ss", &name, &server);
  if (r < 0) return r;
  Device* d = FindDevice(name);
  if (!d) return sd_bus_error_set(error, "org.korvain.NmDouble.UnknownDevice", "No such device.");
  const bool hadLease = d->hasLease;
  d->hasLease = *server != 0;
  d->server = server;
  sd_bus* bus = sd_bus_message_get_bus(m);
  if (hadLease != d->hasLease)
    sd_bus_emit_properties_changed(bus, d->path.c_str(), kDeviceInterface, "Dhcp4Config", nullptr);
  if (d->hasLease)
    sd_bus_emit_properties_changed(bus, d->configPath.c_str(), kDhcp4Interface, "Options", nullptr);
  return sd_bus_reply_method_return(m, "");
}

int CallCount(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  const Device* d = FindDevice(name);
  if (!d) return sd_bus_error_set(error, "org.korvain.NmDouble.UnknownDevice", "No such device.");
  return sd_bus_reply_method_return(m, "u", d->calls);
}

int GetDeviceByIpIface(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  for (const Device& d : gDevices)
    if (d.name == name) return sd_bus_reply_method_return(m, "o", d.path.c_str());
  return sd_bus_error_set(error, "org.freedesktop.NetworkManager.UnknownDevice",
                          "No device found for the requested iface.");
}

int GetDevices(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "o");
  for (const Device& d : gDevices)
    if (r >= 0) r = sd_bus_message_append(reply, "o", d.path.c_str());
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int DeviceProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                   void* userdata, sd_bus_error*) {
  const Device& d = *static_cast<const Device*>(userdata);
  if (std::strcmp(property, "Interface") == 0 || std::strcmp(property, "IpInterface") == 0)
    return sd_bus_message_append(reply, "s", d.name.c_str());
  if (std::strcmp(property, "Ifindex") == 0) return sd_bus_message_append(reply, "u", d.index);
  return sd_bus_message_append(reply, "o", d.hasLease ? d.configPath.c_str() : "/");
}

int OptionsProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
  const Device& d = *static_cast<const Device*>(userdata);
  return sd_bus_message_append(reply, "a{sv}", 3, "ip_address", "s", "192.168.100.20",
                               "dhcp_lease_time", "s", "86400", "dhcp_server_identifier", "s",
                               d.server.c_str());
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetDeviceByIpIface", "s", "o", GetDeviceByIpIface, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetDevices", "", "ao", GetDevices, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kControlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetLease", "ss", "", SetLease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CallCount", "s", "u", CallCount, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};

const sd_bus_vtable kDeviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Interface", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IpInterface", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Ifindex", "u", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Dhcp4Config", "o", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kDhcp4Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Options", "a{sv}", OptionsProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

int Usage() {
  std::fprintf(stderr, "usage: nm-double --bus ADDRESS --device NAME[=SERVER] [--device ...]\n");
  return 2;
}

int Fail(const char* what, int r) {
  std::fprintf(stderr, "nm-double: %s: %s\n", what, std::strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string address;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--bus") {
      address = argv[++i];
    } else if (arg == "--device") {
      const std::string spec = argv[++i];
      Device d;
      const size_t eq = spec.find('=');
      d.name = spec.substr(0, eq);
      if (eq != std::string::npos) {
        d.hasLease = true;
        d.server = spec.substr(eq + 1);
      }
      if (d.name.empty()) return Usage();
      gDevices.push_back(d);
    } else {
      return Usage();
    }
  }
  if (address.empty()) return Usage();
  for (size_t i = 0; i < gDevices.size(); ++i) {
    gDevices[i].index = static_cast<unsigned>(i + 2);
    gDevices[i].path = std::string(kRootPath) + "/Devices/" + std::to_string(i + 2);
    gDevices[i].configPath = std::string(kRootPath) + "/DHCP4Config/" + std::to_string(i + 2);
  }

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) return Fail("new bus", r);
  r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) return Fail("connect", r);
  r = sd_bus_add_filter(bus, nullptr, CountCall, nullptr);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, kRootPath, kService, kManagerVtable, nullptr);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, kRootPath, "org.korvain.NmDouble", kControlVtable,
                                 nullptr);
  // Every device has its DHCP4Config object, so that SetLease can give it a
  // lease later; Dhcp4Config names it only while there is one.
  for (Device& d : gDevices) {
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus, nullptr, d.path.c_str(), kDeviceInterface, kDeviceVtable,
                                   &d);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus, nullptr, d.configPath.c_str(), kDhcp4Interface,
                                   kDhcp4Vtable, &d);
  }
  if (r < 0) return Fail("publish objects", r);
  r = sd_bus_request_name(bus, kService, 0);
  if (r < 0) return Fail("own name", r);
  std::printf("ready\n");
  std::fflush(stdout);

  while (!gStop) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    r = sd_bus_wait(bus, 200 * 1000);
    if (r < 0 && r != -EINTR) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
