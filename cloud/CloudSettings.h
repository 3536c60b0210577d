// Settings of the cloud client: where the web API and the public web site
// are, and which CA file checks their certificates.  Each has a compiled
// default and can be changed in the settings file or by environment
// (platform/Settings.h), so tests and a person can point the client at the
// web API double.
#pragma once

#include <cstdint>
#include <string>

namespace korvain::cloud {

class CloudSettings {
 public:
  // API root, "https://" and the host of the account API (setting "CloudApiUrl").
  static std::string ApiUrl();
  // Host of the public web site whose name resolution counts as internet
  // access (setting "CloudWebHost").
  static std::string WebHost();
  // PEM file of the CAs that sign the servers' certificates; empty for the
  // system's trusted roots (setting "CloudCaFile").  Checking is always on.
  static std::string CaFile();
  // Deadline of one CVqHttp exchange, connect to last byte (setting
  // "CloudRequestDeadlineMs", default 10000), and of the latest-version
  // query ("CloudVersionDeadlineMs", default 30000).
  static int RequestDeadlineMs();
  static int VersionDeadlineMs();
  // Largest answer body of a request or query, in bytes; a longer one ends
  // it with an error (setting "CloudRequestMaxBytes", default 1048576).
  static uint64_t RequestMaxBytes();
  // Connect, send and receive time-out of a file download (setting
  // "CloudDownloadTimeoutMs", default 30000).
  static int DownloadTimeoutMs();
  // Deadline of a whole download, redirects included (setting
  // "CloudDownloadDeadlineMs", default 7200000: two hours).
  static int DownloadDeadlineMs();
  // Largest file a download stores, in bytes (setting "CloudDownloadMaxMiB",
  // default 8192 MiB).
  static uint64_t DownloadMaxBytes();
};

}  // namespace korvain::cloud
