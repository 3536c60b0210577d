// What a download of code says when the publisher key it is checked against
// is missing or cannot be used (the program's upgrade and the firmware rows).
#pragma once

#include <QtGlobal>

namespace korvain::app {

inline const char* const kNoPublisherKeyText = QT_TRANSLATE_NOOP(
    "QObject",
    "No publisher key is configured: the new version cannot be verified and is not "
    "installed");
inline const char* const kUnusablePublisherKeyText = QT_TRANSLATE_NOOP(
    "QObject",
    "The publisher key cannot be used: the new version cannot be verified and is not "
    "installed");

}  // namespace korvain::app
