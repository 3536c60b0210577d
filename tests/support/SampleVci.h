// A VCI on USB as the service describes it, for the window's tests and its
// idle benchmark.
#pragma once

#include <string>

#include "wire/VciDescription.h"

namespace korvain::app {

inline wire::VciDescription UsbVci(const std::string& sn = "W9CC2412A0000001") {
  wire::VciDescription d;
  d.SN = sn;
  d.testIP = "169.254.1.5";
  d.vciIP = "127.0.0.1";  // nothing answers there: the key request fails at once
  d.FirmwareVersion = "MT V2.0.1";
  d.softVer = "SYS V1.2.3";
  d.DllVersion = "APP V1.0.0.5";
  d.vbatt = 12345;
  d.portNumber = "W9CC";
  d.key = "123456";
  d.status = 1;
  d.connType = wire::kConnUsb;
  return d;
}

}  // namespace korvain::app
