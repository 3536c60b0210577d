// Writes the VCI description area of the current KORVAIN_ROOT as the
// discovery service does, for tests and benches of the workshop side.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "platform/SharedArea.h"
#include "wire/SharedAreas.h"
#include "wire/VciDescription.h"

namespace korvain::test {

// A description of the VCI `sn` reached from `testIP` at `vciIP` over RJ45;
// false when the area cannot be made.
inline bool WriteDescriptionArea(const std::string& sn, const std::string& testIP,
                                 const std::string& vciIP) {
  wire::VciDescription d;
  d.SN = sn;
  d.testIP = testIP;
  d.vciIP = vciIP;
  d.connType = wire::kConnRj45;
  const std::string text = wire::FormatDescription(d);
  auto area = platform::SharedArea::OpenOrCreate(wire::kDescriptionAreaName, wire::kAreaSize,
                                                 platform::SharedArea::Writers::OwnerOnly);
  if (!area || text.size() >= area->size()) return false;
  std::memset(area->data(), 0, area->size());
  std::memcpy(area->data(), text.c_str(), text.size());
  return true;
}

}  // namespace korvain::test
