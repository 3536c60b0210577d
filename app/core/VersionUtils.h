// Version texts from outside as the program checks and shows them.  How
// versions are weighted and compared is wire/VersionText.h's, which the
// service compares with too.
#pragma once

#include <QString>
#include <string>

namespace korvain::app {

// Whether a version text from outside is one at all: one to four
// dot-separated parts of one to nine decimal digits ("1.1.29.0", "1.2.3"),
// nothing else.
bool isVersionText(const std::string& text);

// "MT7628 V2.0.1 " -> "V2.0.1"; "build 7" -> "7"; "1.0.5" unchanged.
QString normalizeVersionText(const QString& text);

// "v01.002.3" -> "V1.2.3"; "V1.2." -> "V1.2.0"; "1..2" -> "1.0.2"; "V7" -> "7".
QString formatVersionText(const QString& text);

}  // namespace korvain::app
