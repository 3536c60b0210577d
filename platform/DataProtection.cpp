#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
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

// An open descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class KeyState {
  kRead,     // the key was read
  kMissing,  // no file at the key's name
  kBroken,   // a regular file of the user's own, shorter than a key: made by a
             // program that stopped (or ran out of space) before the key was in it
  kRefused,  // anything else: a link, another owner, not a file, too long, unreadable
};

// Reads the key at `name` in the user's folder: exactly kKeyBytes, a
// regular file of the effective user, checked on its descriptor (its mode
// made 0600 when others could read it).
KeyState ReadKey(int dirFd, const char* name, Key& key) {
  // O_NONBLOCK: a pipe put at the name never blocks the open.
  Fd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return errno == ENOENT ? KeyState::kMissing : KeyState::kRefused;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return KeyState::kRefused;
  if (st.st_size < static_cast<off_t>(kKeyBytes)) return KeyState::kBroken;
  if (st.st_size != static_cast<off_t>(kKeyBytes)) return KeyState::kRefused;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.fd, 0600) != 0) return KeyState::kRefused;
  size_t got = 0;
  while (got < kKeyBytes) {
    const ssize_t n = ::read(fd.fd, key.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return KeyState::kRefused;
    got += static_cast<size_t>(n);
  }
  return KeyState::kRead;
}

// A new random key written whole and synced to a temporary file of its own
// in the user's folder (mode 0600); its name in `tmpName`.
bool WriteNewKey(int dirFd, Key& key, std::string& tmpName) {
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeyBytes)) != 1) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char tag[8];
    if (RAND_bytes(tag, sizeof tag) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    tmpName = std::string(".") + DataProtection::kKeyFileName + ".";
    for (unsigned char c : tag) tmpName += {kHex[c >> 4], kHex[c & 15]};
    Fd fd(::openat(dirFd, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
    if (fd.fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    size_t done = 0;
    while (done < kKeyBytes) {
      const ssize_t n = ::write(fd.fd, key.bytes.data() + done, kKeyBytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == kKeyBytes && ::fsync(fd.fd) == 0) return true;
    ::unlinkat(dirFd, tmpName.c_str(), 0);
    return false;
  }
  return false;
}

// The user's existing key, never made here (kRefused also when the folder
// cannot be opened just now).
KeyState ReadExistingKey(Key& key) {
  const CheckedFile dir = OpenUserFolder(UserFolderKind::kConfig, true);
  if (!dir.valid()) return KeyState::kRefused;
  return ReadKey(dir.fd(), DataProtection::kKeyFileName, key);
}

// The user's key: read, or made when there is none yet or the file at its
// name is a broken one of the user's own.
//
// A new key never appears half-written at its name: it is written to a
// temporary file that is then linked to the name (link(2) fails when a key
// is there already, so a program that made one at the same time keeps its
// key and this one takes it).  A broken file is replaced (rename) only
// under the folder's lock, after reading it again there, so two programs
// replacing it at once cannot replace each other's good key.
bool LoadKey(Key& key) {
  const CheckedFile dir = OpenUserFolder(UserFolderKind::kConfig, true);
  if (!dir.valid()) return false;
  const int dirFd = dir.fd();
  const char* name = DataProtection::kKeyFileName;
  KeyState state = ReadKey(dirFd, name, key);
  if (state == KeyState::kRead) return true;
  if (state == KeyState::kRefused) return false;

  std::string tmpName;
  if (!WriteNewKey(dirFd, key, tmpName)) return false;
  bool ok = false;
  bool placed = false;  // this key was put at the name
  if (state == KeyState::kMissing) {
    ok = placed = ::linkat(dirFd, tmpName.c_str(), dirFd, name, 0) == 0;
    if (!ok && errno != EEXIST) state = KeyState::kRefused;
  }
  // Another program's key came first, or a broken file is there: decide
  // under the lock.
  if (!ok && state != KeyState::kRefused && ::flock(dirFd, LOCK_EX) == 0) {
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
      Key there;
      state = ReadKey(dirFd, name, there);
      if (state == KeyState::kRead) {
        key = there;
        ok = true;
      } else if (state == KeyState::kMissing) {
        ok = placed = ::linkat(dirFd, tmpName.c_str(), dirFd, name, 0) == 0;
        if (!ok && errno != EEXIST) break;  // else: read what came first
      } else if (state == KeyState::kBroken) {
        ok = placed = ::renameat(dirFd, tmpName.c_str(), dirFd, name) == 0;
        break;
      } else {
        break;
      }
    }
    ::flock(dirFd, LOCK_UN);
  }
  ::unlinkat(dirFd, tmpName.c_str(), 0);  // after a rename: nothing there any more
  if (placed) ::fsync(dirFd);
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

bool DataProtection::HasSealMark(const std::string& blob) {
  return blob.size() >= kOverhead && std::memcmp(blob.data(), kMagic, sizeof kMagic) == 0;
}

DataProtection::Unsealed DataProtection::Unprotect(const std::string& blob, std::string& clear) {
  clear.clear();
  if (!HasSealMark(blob)) return Unsealed::kNotSealed;
  Key key;
  switch (ReadExistingKey(key)) {
    case KeyState::kRead:
      break;
    case KeyState::kMissing:
    case KeyState::kBroken:
      return Unsealed::kNeverOpens;
    case KeyState::kRefused:
      return Unsealed::kKeyUnavailable;
  }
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
  const bool ready =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes, sizeof kMagic) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain, &n, body, static_cast<int>(bodySize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  // Only the tag's check says the key or the blob is another; a cipher that
  // could not be set up (no memory) says nothing about the blob.
  const bool ok = ready && EVP_DecryptFinal_ex(ctx.get(), plain + n, &n) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain, bodySize);
    return ready ? Unsealed::kNeverOpens : Unsealed::kKeyUnavailable;
  }
  clear.swap(out);
  return Unsealed::kOpened;
}

}  // namespace korvain::platform
