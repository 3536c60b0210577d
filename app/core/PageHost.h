// What a page or tool object of the main window may use of the window, on the
// GUI thread: switching pages, toasts, the navigation lock, the VCI monitor's
// latest set and the background runner.  The window implements it; pages get
// it with the form and the libraries they call.
#pragma once

#include <QString>

#include "app/core/BackgroundRunner.h"
#include "app/core/MonitorSnapshot.h"
#include "app/core/Pages.h"

class QWidget;

namespace korvain::app {

class PageHost {
 public:
  // Toasts last this long unless told otherwise.
  static constexpr int kToastMs = 1200;

  virtual ~PageHost() = default;

  // Shows `page` and makes it the current page.
  virtual void showPage(Page page) = 0;
  // The page the window considers current (also set by the monitor's probes).
  virtual CurrentPage& currentPage() = 0;
  // A toast over the window for `ms` (below a toast the window holds for
  // its time, such as a failed adapter step, while that one lasts).
  virtual void toast(const QString& text, int ms = kToastMs) = 0;
  // Locks (false) or unlocks the five buttons of the navigation column.
  virtual void enableNavigation(bool enabled) = 0;
  // The VCI monitor's latest published set.
  virtual MonitorSnapshot snapshot() const = 0;
  // Cuts the monitor's wait short: its next pass starts at once.
  virtual void wakeMonitor() = 0;
  virtual BackgroundRunner& runner() = 0;
  // The window, as the parent of dialogs.
  virtual QWidget* window() = 0;
};

}  // namespace korvain::app
