#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/UserFolder.h"

namespace korvain::platform {

namespace {

constexpr char kMagic[4] = {'K', 'D', 'P', '1'};
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kOverhead = sizeof kMagic + kNonceBytes + kTagBytes;

// The key, wiped when it goes.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads the key from an open file of ours: exactly kKeyBytes, a regular
// file of the effective user (its mode made 0600 when others could read it).
bool ReadKey(int fd, Key& key) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size != static_cast<off_t>(kKeyBytes))
    return false;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return false;
  size_t got = 0;
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd, key.bytes.data() + got, kKeyBytes - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The user's key: read, or made when there is none yet.
bool LoadKey(Key& key) {
  const std::string dir = PrivateUserDataDir();
  if (dir.empty()) return false;
  const std::string path = dir + "/" + DataProtection::kKeyFileName;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = ReadKey(fd, key);
    ::close(fd);
    return ok;
  }
  if (errno != ENOENT) return false;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeyBytes)) != 1) return false;
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another program of the user made it first: use that one.
    if (errno != EEXIST) return false;
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && ReadKey(fd, key);
    if (fd >= 0) ::close(fd);
    return ok;
  }
  const bool ok = ::write(fd, key.bytes.data(), kKeyBytes) == static_cast<ssize_t>(kKeyBytes) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

std::string DataProtection::KeyFilePath() {
  const std::string dir = UserDataDir();
  return dir.empty() ? std::string() : dir + "/" + kKeyFileName;
}

bool DataProtection::Protect(const std::string& clear, std::string& blob) {
  blob.clear();
  Key key;
  if (clear.size() > (1u << 20) || !LoadKey(key)) return false;
  std::string out(kOverhead + clear.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(&out[0]);
  std::memcpy(bytes, kMagic, sizeof kMagic);
  unsigned char* nonce = bytes + sizeof kMagic;
  unsigned char* body = nonce + kNonceBytes;
  unsigned char* tag = body + clear.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return false;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes, sizeof kMagic) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &n, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1)
    return false;
  blob.swap(out);
  return true;
}

bool DataProtection::Unprotect(const std::string& blob, std::string& clear) {
  clear.clear();
  if (blob.size() < kOverhead || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) return false;
  Key key;
  if (!LoadKey(key)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes + sizeof kMagic;
  const unsigned char* body = nonce + kNonceBytes;
  const size_t bodySize = blob.size() - kOverhead;
  std::array<unsigned char, kTagBytes> tag;
  std::memcpy(tag.data(), body + bodySize, kTagBytes);
  std::string out(bodySize, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(&out[0]);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes, sizeof kMagic) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain, &n, body, static_cast<int>(bodySize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain + n, &n) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain, bodySize);
    return false;
  }
  clear.swap(out);
  return true;
}

}  // namespace korvain::platform
