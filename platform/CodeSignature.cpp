#include "platform/CodeSignature.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/Settings.h"

namespace korvain::platform {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Ed25519 signs the message itself; the other kinds a SHA-256 digest.
const EVP_MD* DigestFor(EVP_PKEY* key) {
  return EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
}

// A key file that only its owner (root or the checking user) can change.
bool TrustedFile(FILE* f) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string CodeSignature::ConfiguredKeyPath(const char* setting) {
  return Settings::Get(setting, "");
}

namespace {

// The public key, when one is configured and usable.
SignatureCheck LoadKey(const std::string& publicKeyPem, Pkey& key) {
  if (publicKeyPem.empty()) return SignatureCheck::NoKey;
  FILE* f = std::fopen(publicKeyPem.c_str(), "re");
  if (!f) return SignatureCheck::UnusableKey;
  if (TrustedFile(f)) key.reset(PEM_read_PUBKEY(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key ? SignatureCheck::Valid : SignatureCheck::UnusableKey;
}

}  // namespace

SignatureCheck CodeSignature::CheckKey(const std::string& publicKeyPem) {
  Pkey key;
  return LoadKey(publicKeyPem, key);
}

SignatureCheck CodeSignature::Verify(const std::string& publicKeyPem, const std::string& data,
                                     const std::string& signature) {
  Pkey key;
  const SignatureCheck loaded = LoadKey(publicKeyPem, key);
  if (loaded != SignatureCheck::Valid) return loaded;
  if (signature.empty() || signature.size() > kMaxSignatureBytes) return SignatureCheck::Invalid;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, DigestFor(key.get()), nullptr, key.get()) != 1)
    return SignatureCheck::UnusableKey;
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

namespace {

// The piece of a file read at a time for a digest.
constexpr size_t kReadPiece = 256 * 1024;
// A mapping up to this size is checked as it is; a larger one lets its
// pages go as the check passes them.
constexpr size_t kSmallMapping = 8 * 1024 * 1024;
constexpr auto kLetGoEvery = std::chrono::milliseconds(5);

// While it lives, a thread of its own drops every page of a read-only file
// mapping from this process every few milliseconds: a page read again comes
// back from the page cache, so one reader that goes through the mapping
// once holds only what it read since the last round.
class PagesLetGo {
 public:
  PagesLetGo(void* address, size_t length) {
    try {
      thread_ = std::thread([this, address, length] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
          if (wake_.wait_for(lock, kLetGoEvery, [this] { return done_; })) break;
          (void)::madvise(address, length, MADV_DONTNEED);
        }
      });
    } catch (...) {
      // No thread: the check runs all the same, with its pages resident.
    }
  }
  ~PagesLetGo() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  PagesLetGo(const PagesLetGo&) = delete;
  PagesLetGo& operator=(const PagesLetGo&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Passes the file open at `fd`, read from its start a piece at a time, to
// `take`; false when it cannot be read, holds more than `maxBytes` or
// `take` refuses a piece.
template <typename Take>
bool ReadInPieces(int fd, uint64_t maxBytes, Take take) {
  std::vector<unsigned char> piece(kReadPiece);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
    if (total > maxBytes || !take(piece.data(), static_cast<size_t>(n))) return false;
  }
}

// A key that signs a SHA-256 digest: the file read in pieces.
SignatureCheck VerifyInPieces(EVP_PKEY* key, int fd, const std::string& signature,
                              size_t maxBytes) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, DigestFor(key), nullptr, key) != 1)
    return SignatureCheck::UnusableKey;
  const bool read = ReadInPieces(fd, maxBytes, [&](const unsigned char* p, size_t n) {
    return EVP_DigestVerifyUpdate(ctx.get(), p, n) == 1;
  });
  return read && EVP_DigestVerifyFinal(ctx.get(), Bytes(signature), signature.size()) == 1
             ? SignatureCheck::Valid
             : SignatureCheck::Invalid;
}

// A key that signs the message itself (Ed25519), checked in one call: the
// file read through a read-only mapping whose pages are let go as the check
// passes them.
SignatureCheck VerifyMapped(EVP_PKEY* key, int fd, const std::string& signature, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > maxBytes)
    return SignatureCheck::Invalid;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1)
    return SignatureCheck::UnusableKey;
  const size_t length = static_cast<size_t>(st.st_size);
  if (length == 0)
    return EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), nullptr, 0) == 1
               ? SignatureCheck::Valid
               : SignatureCheck::Invalid;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return SignatureCheck::Invalid;
  const std::unique_ptr<void, std::function<void(void*)>> unmap(
      map, [length](void* address) { ::munmap(address, length); });
  (void)::madvise(map, length, MADV_SEQUENTIAL);
  // Let go of before the mapping goes.
  std::unique_ptr<PagesLetGo> letGo;
  if (length > kSmallMapping) letGo = std::make_unique<PagesLetGo>(map, length);
  const int ok = EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(),
                                  static_cast<const unsigned char*>(map), length);
  letGo.reset();
  return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}

}  // namespace

SignatureCheck CodeSignature::VerifyOpenFile(const std::string& publicKeyPem, int fd,
                                             const std::string& signature, size_t maxBytes) {
  try {
    Pkey key;
    const SignatureCheck loaded = LoadKey(publicKeyPem, key);
    if (loaded != SignatureCheck::Valid) return loaded;
    if (fd < 0 || signature.empty() || signature.size() > kMaxSignatureBytes)
      return SignatureCheck::Invalid;
    return DigestFor(key.get()) ? VerifyInPieces(key.get(), fd, signature, maxBytes)
                                : VerifyMapped(key.get(), fd, signature, maxBytes);
  } catch (...) {
    return SignatureCheck::Invalid;
  }
}

std::string CodeSignature::Sha256OfOpenFile(int fd, uint64_t maxBytes) {
  try {
    struct stat st {};
    MdCtx ctx(EVP_MD_CTX_new());
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ctx ||
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        !ReadInPieces(fd, maxBytes, [&](const unsigned char* p, size_t n) {
          return EVP_DigestUpdate(ctx.get(), p, n) == 1;
        }))
      return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0x0f];
    }
    return hex;
  } catch (...) {
    return std::string();
  }
}

std::string CodeSignature::Sha256OfFile(const std::string& path, uint64_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string digest = Sha256OfOpenFile(fd, maxBytes);
  if (fd >= 0) ::close(fd);
  return digest;
}

SignatureCheck CodeSignature::VerifyFile(const std::string& publicKeyPem, const std::string& path,
                                         const std::string& signaturePath, size_t maxBytes) {
  const SignatureCheck key = CheckKey(publicKeyPem);
  if (key != SignatureCheck::Valid) return key;
  std::string data, signature;
  if (!ReadFileWhole(path, maxBytes, O_NOFOLLOW, data) ||
      !ReadFileWhole(signaturePath, kMaxSignatureBytes, O_NOFOLLOW, signature))
    return SignatureCheck::Invalid;
  return Verify(publicKeyPem, data, signature);
}

bool CodeSignature::GenerateKeyPair(const std::string& privatePemPath,
                                    const std::string& publicPemPath) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return false;
  const mode_t old = ::umask(077);
  FILE* priv = std::fopen(privatePemPath.c_str(), "we");
  ::umask(old);
  if (!priv) return false;
  ::fchmod(::fileno(priv), 0600);
  bool ok = PEM_write_PrivateKey(priv, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = std::fclose(priv) == 0 && ok;
  FILE* pub = std::fopen(publicPemPath.c_str(), "we");
  if (!pub) return false;
  ::fchmod(::fileno(pub), 0644);
  ok = PEM_write_PUBKEY(pub, key.get()) == 1 && ok;
  return std::fclose(pub) == 0 && ok;
}

bool CodeSignature::Sign(const std::string& privatePemPath, const std::string& data,
                         std::string& signature) {
  FILE* f = std::fopen(privatePemPath.c_str(), "re");
  if (!f) return false;
  Pkey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, DigestFor(key.get()), nullptr, key.get()) != 1)
    return false;
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) return false;
  signature.assign(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&signature[0]), &len, in,
                     data.size()) != 1)
    return false;
  signature.resize(len);
  return true;
}

}  // namespace korvain::platform
