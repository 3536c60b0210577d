/*
 * Formats a printf-style message into an 8192-byte buffer, which cuts any longer message, and
 * writes it under "className::operation".
 */
#include "relay/common/TechnicianLog.h"

#include <cstdio>

#include "relay/common/QuorvexLogger.h"

namespace korvain::relay {

void TechnicianLog(const std::string& className, const char* operation, const char* format,
                   va_list args) {
  char message[8192];
  std::vsnprintf(message, sizeof(message), format, args);
  const std::string name = className + "::" + operation;
  QuorvexLogger::Write(name.c_str(), "%s", message);
}

}  // namespace korvain::relay
