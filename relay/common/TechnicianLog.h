// Log lines of the technician-side jobs under their relay object's class name.
#pragma once

#include <cstdarg>
#include <string>

namespace korvain::relay {

// Writes one line as "<className>::<operation>" with a printf-style message.
void TechnicianLog(const std::string& className, const char* operation, const char* format,
                   va_list args);

}  // namespace korvain::relay
