// Writes small zip archives for the extraction tests, hostile ones included.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvain::test {

struct ZipItem {
  std::string name;
  std::string data;
  unsigned unixMode = 0;  // S_IFLNK | 0777 for a link (data = its target); 0: plain
};

inline bool MakeZip(const std::string& path, const std::vector<ZipItem>& items) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!z) return false;
  for (const auto& item : items) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof(info));
    info.external_fa = static_cast<uLong>(item.unixMode) << 16;
    const uLong madeBy = item.unixMode ? (3u << 8) | 20u : 20u;  // Unix host when a mode is given
    if (zipOpenNewFileInZip4_64(z, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0) != ZIP_OK)
      return false;
    if (!item.data.empty() &&
        zipWriteInFileInZip(z, item.data.data(), static_cast<unsigned>(item.data.size())) != ZIP_OK)
      return false;
    zipCloseFileInZip(z);
  }
  return zipClose(z, nullptr) == ZIP_OK;
}

}  // namespace korvain::test
