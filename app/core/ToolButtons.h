// The lock of the device page's tool buttons (reboot, test, firmware, more
// VCIs, router): a locked button is disabled and carries the property
// "Enable" = false, which the themes draw grey; an enabled one carries an
// empty "Enable".
#pragma once

class QPushButton;

namespace korvain::app {

// Enables (true) or locks a tool button and re-polishes it, so its style
// follows at once.
void setToolButtonEnabled(QPushButton* button, bool enable);

}  // namespace korvain::app
