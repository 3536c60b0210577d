// The guard's refusals (platform/PathGuard.h) as the program shows them: the
// place as it stands, the reason in the user's language.
#pragma once

#include <QString>

#include "platform/PathGuard.h"

namespace korvain::app {

// "PLACE: REASON", and the script whose interpreter it is where that applies;
// the reason translated (catalogue context "QObject", the English texts of
// platform::GuardReasonText).  Empty when there is no refusal.
QString guardRefusalText(const platform::GuardRefusal& refusal);

// A text the page shows, with the refusal on a line of its own below it
// (the text alone when there is none).
QString withRefusal(const QString& text, const platform::GuardRefusal& refusal);

}  // namespace korvain::app
