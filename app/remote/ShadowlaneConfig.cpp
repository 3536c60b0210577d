/*
 * Reads the dialog's five combo boxes. Each getter maps its combo's current index through a fixed
 * table of values, and settings() gathers the five into one ShadowlaneSettings.
 */
#include "app/remote/ShadowlaneConfig.h"

#include <QComboBox>
#include <iterator>

#include "app/ui/UiUtils.h"

namespace korvain::app {

namespace {

// The value of each item, by index, and the value without a choice.
constexpr uint32_t kCanRates[] = {100000, 125000, 250000, 500000, 800000, 1000000};
constexpr uint32_t kCanFdRates[] = {0, 1000000, 2000000, 4000000, 5000000};
constexpr uint32_t kIgnitionPins[] = {0, 1, 8};
constexpr uint32_t kCanRateUnset = 500000;

// Index i yields values[i]; an index of -1 (no choice) or one at or past N yields `unset` instead.
// For the CAN rates, index 3 gives 500000, and no choice also gives 500000 through kCanRateUnset;
// the other combos fall back to 0.
template <size_t N>
uint32_t Chosen(const QComboBox* combo, const uint32_t (&values)[N], uint32_t unset = 0) {
  const int index = combo->currentIndex();
  return index >= 0 && static_cast<size_t>(index) < N ? values[index] : unset;
}

}  // namespace

ShadowlaneConfig::ShadowlaneConfig(QWidget* parent) : QDialog(parent) {
  ui_.setupUi(this);
  UiUtils::setPlainTextLabels(this);
  // OK and Cancel only end the modal run: nothing is copied on accept, and the getters read the
  // combos each time they are called.
  connect(ui_.buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(ui_.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

uint32_t ShadowlaneConfig::can1Rate() const {
  return Chosen(ui_.comboCan1, kCanRates, kCanRateUnset);
}
uint32_t ShadowlaneConfig::can2Rate() const {
  return Chosen(ui_.comboCan2, kCanRates, kCanRateUnset);
}
uint32_t ShadowlaneConfig::canFd1Rate() const { return Chosen(ui_.comboCanFd1, kCanFdRates); }
uint32_t ShadowlaneConfig::canFd2Rate() const { return Chosen(ui_.comboCanFd2, kCanFdRates); }
uint32_t ShadowlaneConfig::ignitionPin() const { return Chosen(ui_.comboIGNPin, kIgnitionPins); }

ShadowlaneSettings ShadowlaneConfig::settings() const {
  return ShadowlaneSettings{can1Rate(), can2Rate(), canFd1Rate(), canFd2Rate(), ignitionPin()};
}

}  // namespace korvain::app
