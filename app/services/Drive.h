// The holder of the PC program's latest release record.  A widget with the
// form of a driver-package row, never shown: the update page keeps one for
// its whole life and fetches the record only through latestAppVersion.
#pragma once

#include <QWidget>
#include <mutex>

#include "app/services/SoftwareVersionRecord.h"

namespace korvain::app {

class Drive : public QWidget {
  Q_OBJECT

 public:
  explicit Drive(QWidget* parent = nullptr);
  ~Drive() override;

  // One query (GetAuthApp) on the kept record; an empty record while no
  // query has ever succeeded, else a copy of the last successful one (a
  // failed query keeps it).  From any thread: calls run one at a time.
  SoftwareVersionRecord latestAppVersion();

 private:
  std::mutex lock_;
  SoftwareVersionRecord versionRecord;  // under lock_
};

}  // namespace korvain::app
