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
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kRootPath = "/org/freedesktop/NetworkManager";

struct Device {
  std::string name;
  bool hasLease = false;
  std::string server;
  unsigned index = 0;
  std::string path;
  std::string configPath;
};

std::vector<Device> gDevices;
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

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

const sd_bus_vtable kDeviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Interface", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IpInterface", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Ifindex", "u", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Dhcp4Config", "o", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kDhcp4Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Options", "a{sv}", OptionsProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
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
  r = sd_bus_add_object_vtable(bus, nullptr, kRootPath, kService, kManagerVtable, nullptr);
  for (Device& d : gDevices) {
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus, nullptr, d.path.c_str(),
                                   "org.freedesktop.NetworkManager.Device", kDeviceVtable, &d);
    if (r >= 0 && d.hasLease)
      r = sd_bus_add_object_vtable(bus, nullptr, d.configPath.c_str(),
                                   "org.freedesktop.NetworkManager.DHCP4Config", kDhcp4Vtable, &d);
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
