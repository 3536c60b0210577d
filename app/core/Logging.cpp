/*
 * Defines the categories declared in Logging.h, each with its dotted name and QtInfoMsg as its
 * default threshold.
 */
#include "app/core/Logging.h"

namespace korvain::app {

// QtInfoMsg enables info, warning and critical messages by default; debug messages stay off unless
// the logging rules switch them on.
Q_LOGGING_CATEGORY(lcWindow, "korvain.window", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMonitor, "korvain.monitor", QtInfoMsg)
Q_LOGGING_CATEGORY(lcService, "korvain.service", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInstance, "korvain.instance", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRunner, "korvain.runner", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "korvain.files", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFirmware, "korvain.firmware", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpgrade, "korvain.upgrade", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDiagnosis, "korvain.diagnosis", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDrivers, "korvain.drivers", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAccount, "korvain.account", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVciTools, "korvain.vcitools", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRemote, "korvain.remote", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "korvain.settings", QtInfoMsg)

}  // namespace korvain::app
