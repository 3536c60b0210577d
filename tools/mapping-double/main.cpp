// mapping-double: a stand-in for the mapping service's relay lookup and
// session records.  Each record that arrives is printed as
// "record EVENT SN authorized|unauthorized".
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "tools/mapping-double/MappingDouble.h"

namespace {
// Set by the signal handler and read by the polling loop, which then stops the server.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string bind = "127.0.0.1";
  int port = 8080;
  std::string ip = "127.0.0.1";
  int status = 200;
  std::string body;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so an option at the end with nothing after it prints the usage.
    if (i + 1 >= argc) {
      std::cerr << "usage: mapping-double [--bind ADDR] [--port N] [--ip RELAY] [--status N] "
                   "[--body JSON]\n"
                   "                      [--cert PEM --key PEM]\n";
      return 2;
    }
    const std::string value = argv[++i];
    // std::stoi throws on text such as "--port abc" or on an out-of-range number, and both cases
    // report that a number is needed.
    try {
      if (arg == "--bind")
        bind = value;
      else if (arg == "--port")
        port = std::stoi(value);
      else if (arg == "--ip")
        ip = value;
      else if (arg == "--status")
        status = std::stoi(value);
      else if (arg == "--body")
        body = value;
      else if (arg == "--cert")
        cert = value;
      else if (arg == "--key")
        key = value;
      else {
        std::cerr << "mapping-double: unknown option " << arg << "\n";
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "mapping-double: " << arg << " needs a number\n";
      return 2;
    }
  }
  // Only one of the two given is an error, since https needs both files.
  if (cert.empty() != key.empty()) {
    std::cerr << "mapping-double: --cert and --key go together\n";
    return 2;
  }
  // With a certificate and key it answers over https.
  std::unique_ptr<korvain::tools::MappingDouble> made =
      cert.empty() ? std::make_unique<korvain::tools::MappingDouble>()
                   : std::make_unique<korvain::tools::MappingDouble>(cert, key);
  korvain::tools::MappingDouble& service = *made;
  service.SetRelayAddress(ip);
  // Called after SetRelayAddress so that it replaces only the lookup answer while the server list
  // still names ip; "--status 503" on its own sends an empty body.
  if (status != 200 || !body.empty()) service.SetAnswer(status, body);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (!service.Start(bind, port)) {
    std::cerr << "mapping-double: cannot listen on " << bind << ":" << port << "\n";
    return 1;
  }
  // With --port 0 the chosen port comes from service.port(), not from the option.
  std::cout << "mapping-double listening on " << bind << ":" << service.port() << std::endl;
  // Records only grow, so this index is the count already printed, and each 100 ms pass prints
  // only the new ones.
  size_t printed = 0;
  while (!gStop) {
    ::usleep(100000);
    const auto records = service.records();
    for (; printed < records.size(); ++printed) {
      const auto& r = records[printed];
      std::cout << "record " << r.event << " " << r.sn << " "
                << (r.authorized ? "authorized" : "unauthorized") << std::endl;
    }
  }
  // The count is read before Stop, and it includes lookups that were held without an answer.
  std::cout << "requests: " << service.requestCount() << std::endl;
  service.Stop();
  return 0;
}
