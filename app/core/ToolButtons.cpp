/*
 * Locks or unlocks a tool button through its enabled state and "Enable" property, then re-polishes
 * it so style sheets match again.
 */
#include "app/core/ToolButtons.h"

#include <QPushButton>
#include <QStyle>
#include <QVariant>

namespace korvain::app {

void setToolButtonEnabled(QPushButton* button, bool enable) {
  button->setEnabled(enable);
  button->setProperty("Enable", enable ? QVariant(QString()) : QVariant(false));
  button->style()->unpolish(button);
  button->style()->polish(button);
}

}  // namespace korvain::app
