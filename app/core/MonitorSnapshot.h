// What the VCI monitor publishes after each pass: the window's copy of the
// attached VCI with the values derived from it, as one complete set.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

#include "app/core/VciRecord.h"

namespace korvain::app {

struct MonitorSnapshot {
  VciRecord record;
  QString batteryText;  // "0V", or volts with two decimals and a V
  QColor batteryColor;
  bool internetOk = false;         // the cloud's web host resolves
  bool internetConnected = false;  // the internet check host answers
  int delayB = -1;                 // own round trip to the relay (ms), -1: none
  int delayC = -1;                 // the other side's latency (ms), -1: none
  uint64_t trafficC = 0;           // byte counts of a session, as the session page shows them
  uint64_t trafficB = 0;
  bool published = false;  // false until the monitor's first pass has published a set
};

}  // namespace korvain::app
