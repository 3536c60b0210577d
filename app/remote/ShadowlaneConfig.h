// The dialog in which the technician picks, before a J2534-over-network
// session, the bit rates of the two CAN pin pairs (6/14 and 3/11), their
// CAN FD data rates and the ignition pin.  Shown modally by the remote page
// and dropped when it closes.
#pragma once

#include <QDialog>
#include <cstdint>

#include "app/remote/ControlShadowlane.h"
#include "ui_ShadowlaneConfig.h"

namespace korvain::app {

class ShadowlaneConfig : public QDialog {
  Q_OBJECT

 public:
  explicit ShadowlaneConfig(QWidget* parent);

  // Each from its combo's current choice, in bits per second.
  uint32_t can1Rate() const;
  uint32_t can2Rate() const;
  uint32_t canFd1Rate() const;
  uint32_t canFd2Rate() const;
  uint32_t ignitionPin() const;
  // The five together.
  ShadowlaneSettings settings() const;

  Ui_ShadowlaneConfigClass& form() { return ui_; }

 private:
  Ui_ShadowlaneConfigClass ui_;
};

}  // namespace korvain::app
