// cloud-server: a stand-in for the maker's web API and file server, over HTTPS.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "tools/cloud-server/CloudDouble.h"

namespace {

// Written only by OnSignal and read only by the polling loop in main; a volatile std::sig_atomic_t
// is the type a signal handler may portably write.
volatile std::sig_atomic_t gStop = 0;
// Only sets the flag, so Stop and the request count run later on the main thread, outside the
// handler.
void OnSignal(int) { gStop = 1; }

// The text goes to standard error, so it never mixes with the listening line and request count
// that main prints to standard output.
void Usage() {
  std::cerr
      << "usage: cloud-server --cert PEM --key PEM [--bind ADDR] [--port N] [--log FILE]\n"
         "                    [--answer ROUTE=MODE]... [--code CODE] [--token TEXT]\n"
         "                    [--user LOGIN:PASSWORD]... [--latest-size BYTES] [--files DIR]\n"
         "                    [--driver-packages DIR] [--driver-version TEXT]\n"
         "                    [--service-address ADDR]...\n"
         "                    [--technician 'NAME|BRIEF|ADDRESS|PHONE[|SERVICE-ADDRESS]']...\n"
         "  ROUTE: sms email register reset login-sms login-email latest drivers service-configs\n"
         "         technicians all\n"
         "  MODE:  "
      << korvain::tools::CloudDouble::ModeHelp()
      << "\n"
         "  downloads: /dl/good?size=N /dl/missing /dl/short?size=N /dl/redirect?size=N\n"
         "             /dl/redirect-http /dl/stall /dl/status?code=N /files/NAME (from --files\n"
         "             DIR)\n"
         "  firmware:  [--release CODE=VERSION]... [--image CODE=SIZE[:TAG]]...\n"
         "             [--signing-key PRIVATE.pem]: /firmware/CODE.bin and CODE.bin.sig\n"
         "  PC program: [--app-release VERSION] [--app-installer ZIP]: the latest release of\n"
         "             Korvain_PC_zip, /app/KorvainInstall.zip and its .sig (ZIP.sig, else\n"
         "             signed with --signing-key)\n"
         "  advertising: [--ad-pack cn|en=ZIP]...: /software/Korvain_PC_zip/pics/cn|en/tu.zip\n"
         "  diagnosis modules: [--diag-modules DIR]: /z5tum/PATH is DIR/PATH (nested), PATH.sig\n"
         "             its signature (DIR/PATH.sig, else signed with --signing-key)\n"
         "  driver packages: DIR/ID.zip (version DIR/ID.version, else --driver-version)\n"
         "             /api/latest-software-versions?langCode=EN&swSnCodes=ID...\n"
         "             /packages/ID[?disposition=TEXT], /packages/ID.sig its signed record\n"
         "             (DIR/ID.zip.sig, else made with --signing-key for ID's package and\n"
         "             the version announced)\n"
         "  make a test CA with make-test-ca.sh DIR [NAME...]\n";
}

}  // namespace

// All options are first gathered into locals and only then handed to the CloudDouble, so any bad
// value exits with status 2 before anything listens; status 1 is kept for a failed Start.
int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::string bind = "127.0.0.1";
  int port = 8443;
  std::string cert, key, log, code, token, files, driverPackages, driverVersion;
  // -1 marks the option as not given; only a value of 0 or more reaches SetLatestSize, so a
  // negative --latest-size is ignored and the double's own size stays.
  long long latestSize = -1;
  std::vector<std::pair<std::string, std::string>> answers;
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::pair<std::string, std::string>> releases, images, adPacks;
  std::string signingKey, appRelease, appInstaller, diagModules;
  std::vector<std::string> serviceAddresses;
  std::vector<korvain::tools::CloudDouble::Technician> technicians;
  // Every option except -h and --help takes exactly one value, read with argv[++i]; the loop's own
  // ++i then steps past that value.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    }
    // An option that comes last without a value is a usage error with status 2, whether or not its
    // name is known.
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string value = argv[++i];
    // std::stoi and std::stoll throw invalid_argument or out_of_range on bad numbers, and the
    // checks below throw invalid_argument themselves, so every bad value ends in the same message
    // and status 2.
    try {
      if (arg == "--bind") {
        bind = value;
      } else if (arg == "--port") {
        port = std::stoi(value);
      } else if (arg == "--cert") {
        cert = value;
      } else if (arg == "--key") {
        key = value;
      } else if (arg == "--log") {
        log = value;
      } else if (arg == "--code") {
        code = value;
      } else if (arg == "--token") {
        token = value;
      } else if (arg == "--files") {
        files = value;
      } else if (arg == "--driver-packages") {
        driverPackages = value;
      } else if (arg == "--driver-version") {
        driverVersion = value;
      } else if (arg == "--latest-size") {
        latestSize = std::stoll(value);
      } else if (arg == "--signing-key") {
        signingKey = value;
      } else if (arg == "--app-release") {
        appRelease = value;
      } else if (arg == "--app-installer") {
        appInstaller = value;
      } else if (arg == "--diag-modules") {
        diagModules = value;
      } else if (arg == "--release" || arg == "--image" || arg == "--ad-pack") {
        const size_t split = value.find('=');
        // The text before '=' must not be empty ("=1.2" fails); the part after it may be, and only
        // the first '=' splits.
        if (split == std::string::npos || split == 0) throw std::invalid_argument(arg);
        (arg == "--release" ? releases
         : arg == "--image" ? images
                            : adPacks)
            .emplace_back(value.substr(0, split), value.substr(split + 1));
      } else if (arg == "--service-address") {
        serviceAddresses.push_back(value);
      } else if (arg == "--technician") {
        korvain::tools::CloudDouble::Technician technician;
        if (!korvain::tools::CloudDouble::ParseTechnician(value, technician))
          throw std::invalid_argument(arg);
        technicians.push_back(technician);
      } else if (arg == "--answer" || arg == "--user") {
        // Only the first separator splits: "--user ann:pa:ss" gives login "ann" and password
        // "pa:ss", and "--answer sms=x=y" gives route "sms" with mode "x=y"; unlike --release, an
        // empty left side passes here.
        const size_t split = value.find(arg == "--answer" ? '=' : ':');
        if (split == std::string::npos) throw std::invalid_argument(arg);
        (arg == "--answer" ? answers : users)
            .emplace_back(value.substr(0, split), value.substr(split + 1));
      } else {
        std::cerr << "cloud-server: unknown option " << arg << "\n";
        Usage();
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "cloud-server: bad value for " << arg << "\n";
      return 2;
    }
  }
  // Checked only after every option is read, so a missing --cert or --key is reported even when
  // other options are fine.
  if (cert.empty() || key.empty()) {
    std::cerr << "cloud-server: --cert and --key are needed (HTTPS only)\n";
    Usage();
    return 2;
  }
  // Only the file names are given here; whether they load is found out by Start, whose failure
  // message below names both causes.
  korvain::tools::CloudDouble service(cert, key);
  for (const auto& a : answers) {
    // SetAnswer is false for an unknown route or mode; the answers are applied in command-line
    // order and the first rejected one ends the program with status 2.
    if (!service.SetAnswer(a.first, a.second)) {
      std::cerr << "cloud-server: bad answer " << a.first << "=" << a.second << "\n";
      return 2;
    }
  }
  for (const auto& u : users) service.AddUser(u.first, u.second);
  // Empty means not given, so the double keeps its defaults ("123456" and "test-token-0001"); an
  // empty code or token cannot be set from the command line.
  if (!code.empty()) service.SetCode(code);
  if (!token.empty()) service.SetToken(token);
  if (latestSize >= 0) service.SetLatestSize(static_cast<uint64_t>(latestSize));
  if (!files.empty()) service.SetFilesDir(files);
  if (!driverPackages.empty()) service.SetDriverPackagesDir(driverPackages);
  if (!driverVersion.empty()) service.SetDriverVersion(driverVersion);
  if (!log.empty()) service.SetLogFile(log);
  for (const auto& r : releases) service.SetRelease(r.first, r.second);
  for (const auto& i : images) {
    // SIZE[:TAG]
    const size_t colon = i.second.find(':');
    char* end = nullptr;
    const std::string size = i.second.substr(0, colon);
    // For "4096:beta" the size text is "4096" (4096 bytes) with tag "beta"; for "4096" the tag is
    // empty.
    const unsigned long long bytes = std::strtoull(size.c_str(), &end, 10);
    // An empty size, or one followed by other characters such as "12k", leaves end short of the
    // terminator and is rejected with status 2.
    if (size.empty() || *end != '\0') {
      std::cerr << "cloud-server: bad image " << i.first << "=" << i.second << "\n";
      return 2;
    }
    service.SetImage(i.first, bytes,
                     colon == std::string::npos ? std::string() : i.second.substr(colon + 1));
  }
  for (const auto& a : adPacks) {
    // A pack the double rejects ends the program before it starts listening.
    if (!service.SetAdPack(a.first, a.second)) {
      std::cerr << "cloud-server: bad advertising pack " << a.first << "=" << a.second << "\n";
      return 2;
    }
  }
  if (!signingKey.empty()) service.SetSigningKey(signingKey);
  if (!appRelease.empty()) service.SetAppRelease(appRelease);
  if (!appInstaller.empty()) service.SetAppInstaller(appInstaller);
  if (!diagModules.empty()) service.SetDiagModulesDir(diagModules);
  if (!serviceAddresses.empty()) service.SetServiceAddresses(serviceAddresses);
  if (!technicians.empty()) service.SetTechnicians(technicians);
  // The handlers are installed before Start, so an interrupt during start-up only sets the flag,
  // and the loop below then ends at once.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Start is false when the address cannot be bound or the certificate and key do not load; the
  // message names both because the result does not tell which.
  if (!service.Start(bind, port)) {
    std::cerr << "cloud-server: cannot listen on " << bind << ":" << port
              << " (or the certificate and key do not load)\n";
    return 1;
  }
  // BaseUrl carries the port actually bound, which is how a caller learns it after --port 0;
  // std::endl flushes so a script reading the output sees the line at once.
  std::cout << "cloud-server listening on " << service.BaseUrl() << std::endl;
  while (!gStop) ::usleep(100000);
  // Reached within about 100 ms of SIGINT or SIGTERM; the count is read before Stop.
  std::cout << "requests: " << service.RequestCount() << std::endl;
  service.Stop();
  return 0;
}
