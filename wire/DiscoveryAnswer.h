// A VCI's answer to a discovery probe (4 zero bytes to UDP kVciPort), and the
// relay's answer to the service's relay query, which has the same form:
// optionally an 8-byte head (4 zero bytes, u16 LE text length, 2 more
// bytes), then "key=value" pairs separated by ",", else by CR LF, else by LF.
// Keys are compared without case (the description text, whose keys are the
// same, reads as an answer too); blanks next to the equals sign are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvain::wire {

constexpr size_t kAnswerHeadSize = 8;

// Keys as the PC looks them up (lower case).
constexpr const char* kAnswerSN = "sn";
constexpr const char* kAnswerTestIP = "testip";
constexpr const char* kAnswerVciIP = "vciip";
constexpr const char* kAnswerSoftVer = "softver";
constexpr const char* kAnswerFirmwareVersion = "firmwareversion";
constexpr const char* kAnswerPortNumber = "portnumber";
constexpr const char* kAnswerKey = "key";
constexpr const char* kAnswerDllVersion = "dllversion";
constexpr const char* kAnswerVbatt = "vbatt";
constexpr const char* kAnswerStatus = "status";
constexpr const char* kAnswerConnType = "conntype";
// Present when the VCI answers a probe of its own network.
constexpr const char* kAnswerCount = "count";

// The head a VCI may put before its text.
std::string AnswerHead(size_t textLength);

// The text of an answer: without the head when the first four bytes are 0.
// False when a head holds nothing after it.
bool AnswerText(const uint8_t* data, size_t length, std::string& text);

// Splits at every occurrence of `sep`; the piece after the last one counts.
std::vector<std::string> SplitText(const std::string& text, const std::string& sep);

// The pairs of an answer text, keys in lower case; the last of equal keys
// wins.  A text without any separator gives no pairs.
std::map<std::string, std::string> ParseAnswerPairs(const std::string& text);

}  // namespace korvain::wire
