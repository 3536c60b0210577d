/*
 * Builds a widget that is never shown but carries the named child widgets of a driver-package row,
 * and hands out the latest PC release record one query at a time under lock_.
 */
#include "app/services/Drive.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/ui/UiUtils.h"

namespace korvain::app {

Drive::Drive(QWidget* parent) : QWidget(parent) {
  // The row's form; its texts are placeholders.
  setObjectName(QStringLiteral("DriveClass"));
  resize(668, 249);
  for (const char* name : {"label_Car_Ico", "label_Car_Name", "label_Install_Status",
                           "label_Drive_Size", "label_6", "label_Stable_Version", "label_8",
                           "label_Update_Describe", "label", "label_Drive_CurVersion"})
    (new QLabel(this))->setObjectName(QLatin1String(name));
  for (const char* name : {"Btn_Drive_Unfold", "Btn_Drive_Install", "Btn_Drive_Ununstall"})
    (new QPushButton(this))->setObjectName(QLatin1String(name));
  (new QProgressBar(this))->setObjectName(QStringLiteral("progressBar_Drive"));
  for (const char* name : {"widget_Sub_Drive", "widgetVersion"})
    (new QWidget(this))->setObjectName(QLatin1String(name));
  UiUtils::setPlainTextLabels(this);
}

Drive::~Drive() = default;

SoftwareVersionRecord Drive::latestAppVersion() {
  std::lock_guard<std::mutex> guard(lock_);
  GetAuthApp(versionRecord);
  // A kept record with an empty name counts as none, so callers then get a default record.
  return versionRecord.name.empty() ? SoftwareVersionRecord() : versionRecord;
}

}  // namespace korvain::app
