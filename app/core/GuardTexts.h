// The guard's refusals (platform/PathGuard.h) as the program shows them: the
// place as it stands, the reason in the user's language.  And why the
// adapter tool did not switch the adapter, told the same way.
#pragma once

#include <QString>

#include "app/core/ServiceStarter.h"
#include "platform/PathGuard.h"

namespace korvain::app {

// "PLACE: REASON", and the script whose interpreter it is where that applies;
// the reason translated (catalogue context "QObject", the English texts of
// platform::GuardReasonText).  Empty when there is no refusal.
QString guardRefusalText(const platform::GuardRefusal& refusal);

// A text the page shows, with the refusal on a line of its own below it
// (the text alone when there is none).
QString withRefusal(const QString& text, const platform::GuardRefusal& refusal);

// Why the adapter tool did not do its step, as the person is told it: this
// user may not start it (only root and the members of the service's group,
// named as the setting names it), the tool did not pass the guard's check,
// or no adapter is installed to switch on (root installs it).  Empty when
// the tool ran and failed otherwise, or could not be started for another
// reason: the service's log says why.
QString adapterToolReason(const AdapterToolRun& run);

// `text` with the reason on a line of its own below it (the text alone when
// there is none).
QString withAdapterToolReason(const QString& text, const AdapterToolRun& run);

}  // namespace korvain::app
