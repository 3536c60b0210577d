// A check that the VCI monitor runs in every pass, on its own thread, after
// it has read the service's description: the pages add theirs (the firmware
// check, the session polls, ...) before the monitor starts.
//
// A probe touches no widget.  It works on the pass's snapshot (published
// whole at the end of the pass), asks for a page refresh through `changed`,
// and reaches the window only through the pass's calls, which are queued to
// the GUI thread.  A probe never waits on the network or a name lookup in
// its pass: such a step runs beside the pass (BesideThePass, started through
// `beside`) and a later pass takes its latest answer.
#pragma once

#include <functional>

#include "app/core/BesideThePass.h"
#include "app/core/MonitorSnapshot.h"
#include "app/core/Pages.h"

namespace korvain::app {

struct MonitorPass {
  MonitorPass(MonitorSnapshot& set, const VciRecord& before, CurrentPage& current)
      : s(set), previous(before), page(current) {}

  MonitorSnapshot& s;                          // this pass's set, published at its end
  const VciRecord& previous;                   // the record of the pass before
  CurrentPage& page;                           // the window's current page
  bool changed = false;                        // the page refresh runs after the pass
  std::function<void(bool)> enableNavigation;  // unlocks (true) or locks the navigation column
  std::function<bool()> stopping;              // the monitor is stopping: a wait on a peer ends
  StartBeside beside;                          // starts a network step beside the pass

  bool hasVci() const { return s.record.SN[0] != '\0'; }
};

class MonitorProbe {
 public:
  virtual ~MonitorProbe() = default;
  // Once per pass, in the order the probes were added.
  virtual void poll(MonitorPass& pass) = 0;
  // In the pass that finds a VCI after none, before that pass's first refresh.
  virtual void vciArrived() {}
};

}  // namespace korvain::app
