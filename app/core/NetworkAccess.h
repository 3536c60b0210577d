// One CA setting for every HTTPS client of the main program: the cloud
// library's own client reads "CloudCaFile" itself; Qt's network access takes
// the same file as the CAs of its default TLS configuration.  Checking is
// always on; an empty setting keeps the system's trusted roots.
#pragma once

#include <QString>

namespace korvain::app {

// Makes the CAs of "CloudCaFile" (when set) the trusted roots of every Qt
// network request made from here on.  False when the file names no
// certificate (the system's roots stay).
bool applyCaFileSetting();

// The web API's root as every client of the program uses it (setting
// "CloudApiUrl", the cloud library's own), without a trailing slash.
QString webApiRoot();

}  // namespace korvain::app
