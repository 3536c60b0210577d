// A private KORVAIN_ROOT for one test: made on construction, removed after.
#pragma once

#include <cstdlib>
#include <string>

namespace korvain::test {

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/korvain-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    // When mkdtemp fails, path_ is plain "/tmp", which the destructor's prefix check then leaves
    // in place.
    path_ = d ? d : "/tmp";
    const char* old = std::getenv("KORVAIN_ROOT");
    // Records any earlier KORVAIN_ROOT, so the destructor can put it back or unset it.
    if (old) old_ = old, hadOld_ = true;
    ::setenv("KORVAIN_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    if (hadOld_) ::setenv("KORVAIN_ROOT", old_.c_str(), 1);
    else ::unsetenv("KORVAIN_ROOT");
    std::string cmd = "rm -rf '" + path_ + "'";
    // Only a folder that mkdtemp made carries this prefix, so the "/tmp" fallback is never
    // removed.
    if (path_.rfind("/tmp/korvain-test-", 0) == 0) (void)std::system(cmd.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace korvain::test
