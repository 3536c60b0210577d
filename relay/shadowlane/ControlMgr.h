// The binding of the pass-through library that drives the local VCI: the 21
// entry points Shadowlane relies on (the 20 PassThru calls it knows and
// RegistCallBack), looked up by name in the library file through the
// library's own loader, in the loader's order.
//
// The file is Korvain-W9_0500.so beside Shadowlane.so, or the absolute path
// the setting "ShadowlanePassThruLibrary" names; it is never looked up
// through a search path.
#pragma once

#include <cstdint>
#include <string>

#include "passthru/J2534Loader.h"

namespace korvain::shadowlane {

class ControlMgr : public passthru::J2534Loader {
 public:
  // 0 when bound (also when already bound); -1 after a missing file or name,
  // with the binding released.  Log lines go to the trace.
  int32_t LoadAPI();
  // Clears every entry point and unloads the library.
  void Unbind() { Unload(); }
  bool bound() const { return Handle() != nullptr; }

  // The file LoadAPI loads.
  static std::string LibraryPath();
};

}  // namespace korvain::shadowlane
