// The main program's log categories, one per area.  Information, warnings
// and errors are on by default; debug lines only when asked for, e.g.
//   QT_LOGGING_RULES="korvain.monitor.debug=true" Korvain
#pragma once

#include <QLoggingCategory>

namespace korvain::app {

Q_DECLARE_LOGGING_CATEGORY(lcWindow)    // "korvain.window": construction, pages, toasts
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)   // "korvain.monitor": the VCI monitor and its probes
Q_DECLARE_LOGGING_CATEGORY(lcService)   // "korvain.service": starting the service and Echoport
Q_DECLARE_LOGGING_CATEGORY(lcInstance)  // "korvain.instance": single instance and restart
Q_DECLARE_LOGGING_CATEGORY(lcRunner)    // "korvain.runner": the background runner
Q_DECLARE_LOGGING_CATEGORY(lcFiles)     // "korvain.files": file and archive utilities, log clean-up
Q_DECLARE_LOGGING_CATEGORY(lcFirmware)  // "korvain.firmware": firmware page and upgrade, USB drivers
Q_DECLARE_LOGGING_CATEGORY(lcUpgrade)   // "korvain.upgrade": program version check and upgrade
Q_DECLARE_LOGGING_CATEGORY(lcDiagnosis)  // "korvain.diagnosis": diagnosis host and module downloads
Q_DECLARE_LOGGING_CATEGORY(lcDrivers)   // "korvain.drivers": vehicle-driver packages and their page
Q_DECLARE_LOGGING_CATEGORY(lcAccount)   // "korvain.account": account pages and technician list
Q_DECLARE_LOGGING_CATEGORY(lcVciTools)  // "korvain.vcitools": VCI tools and list, start-up watcher
Q_DECLARE_LOGGING_CATEGORY(lcRemote)    // "korvain.remote": remote sessions, the relay keeper, records
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // "korvain.settings": settings page, language, advertising

}  // namespace korvain::app
