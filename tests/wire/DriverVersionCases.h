// Pairs of driver package versions and their order, for the Qt-free
// comparison and for the check that it orders them as QVersionNumber does.
#pragma once

namespace korvain::test {

struct DriverVersionCase {
  const char* a;
  const char* b;
  int order;  // the sign of comparing a with b
};

inline constexpr DriverVersionCase kDriverVersionCases[] = {
    {"1.2.0", "2.0", -1},  // parts from the left, not weighted from the right
    {"2.0", "1.2.0", 1},
    {"1.10.0", "1.9.9", 1},
    {"10", "9", 1},
    {"1.2.0", "1.2.0", 0},
    {"01.002", "1.2", 0},
    {"1.0", "1", 1},  // the one with more parts is newer, whatever they hold
    {"1", "1.0", -1},
    {"1.2", "1.2.0", -1},
    {"1.0.0.1", "1.0.0", 1},
    {"1.2.3.4.5", "1.2.3.4", 1},
    {"1.2.0-rc1", "1.2.0", 0},  // what follows the parts does not count
    {"1.2.0-rc1", "1.2.0-rc2", 0},
    {"1.2_3", "1.2", 0},
    {"1..2", "1", 0},
    {"1.", "1", 0},
    {"1.-2", "1", 0},
    {"+1.+2", "1.2", 0},
    {" 1. 2", "1.2", 0},
    {"-1", "", 0},  // no parts at all
    {"V1.2", "", 0},
    {"V1.2", "0", -1},
    {"", "", 0},
    {"2147483647", "2147483646", 1},
    {"2147483648", "", 0},  // a part past 2^31 - 1 ends the parts before it
    {"1.2147483648", "1", 0},
    {"1.99999999999999999999999", "1", 0},
};

}  // namespace korvain::test
