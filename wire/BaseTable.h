// `BaseTable`: the permutation of 0..255 from which every connection's
// substitution tables are derived.  The compiled default can be replaced by a
// 256-byte file named in the setting "DeviceFrameTable" (so a VCI's own table
// can be dropped in); a file that is not a permutation is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvain::frame {

constexpr const char* kBaseTableSetting = "DeviceFrameTable";

const std::array<uint8_t, 256>& BaseTable();
const std::array<uint8_t, 256>& DefaultBaseTable();
bool IsPermutation(const std::array<uint8_t, 256>& table);
// Reads a 256-byte permutation; false (and `out` untouched) otherwise.
bool LoadBaseTableFile(const std::string& path, std::array<uint8_t, 256>& out);

}  // namespace korvain::frame
