// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvain::relay {

class MD5 {
 public:
  MD5();
  explicit MD5(const std::string& text);  // update + finalize

  void update(const uint8_t* data, size_t length);
  void update(const char* data, size_t length);
  MD5& finalize();  // a second call does nothing
  // 32 upper-case hexadecimal digits; empty while not finalized.
  std::string hexdigest() const;

 private:
  void transform(const uint8_t block[64]);

  uint8_t finalized_ = 0;
  uint8_t buffer_[64] = {};
  uint32_t count_[2] = {0, 0};  // bit count, low and high
  uint32_t state_[4];
  uint8_t digest_[16] = {};
};

}  // namespace korvain::relay
