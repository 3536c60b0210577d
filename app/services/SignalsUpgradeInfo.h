// What the firmware upgrade job reports to the firmware page, one record per
// step, copied through a queued signal (registered as a meta-type under the
// name "SignalsUpgradeInfo_struct").
#pragma once

#include <QMetaType>
#include <QString>

namespace korvain::app {

struct SignalsUpgradeInfo_struct {
  int state = 0;    // UpgradeState below
  int percent = 0;  // 0 to 100 for the row's progress bar; 0 in failure and whole-job states
  QString text;     // the row's tip (translated); empty in the whole-job states
};

// The states: per firmware row r (0 the WiFi module's firmware, 1 its
// application, 2 the main board), progress 1 + 3r, failed 2 + 3r, done 3 + 3r;
// then the end of the whole job.
namespace UpgradeState {
constexpr int kRows = 3;
constexpr int progress(int row) { return 1 + 3 * row; }
constexpr int failed(int row) { return 2 + 3 * row; }
constexpr int done(int row) { return 3 + 3 * row; }
constexpr int kJobSucceeded = 10;  // every step the job ran succeeded
constexpr int kJobFailed = 11;     // the job ended after a failed step
// The row of a row state (1 to 9); -1 for any other.
constexpr int rowOf(int state) { return state >= 1 && state <= 9 ? (state - 1) / 3 : -1; }
}  // namespace UpgradeState

// Registers the record for queued signals (once per process is enough).
void registerUpgradeInfoType();

}  // namespace korvain::app

Q_DECLARE_METATYPE(korvain::app::SignalsUpgradeInfo_struct)
