// What the user may type for the VCI's WiFi module, checked at once in the
// WiFi page's dialogs with the WiFi-module library's own rules (its refused
// characters and length limits), so that nothing the library would refuse
// waits for the module's time-outs.  Each check gives the message the user
// sees, or an empty text when the module can take the input.
#pragma once

#include <QString>

namespace korvain::app {

// A network name and key for connecting the module to an access point.
QString connectRefusal(const QString& name, const QString& key);

// The VCI's own WiFi name and pass phrase.
QString vciWifiRefusal(const QString& name, const QString& password);

}  // namespace korvain::app
