// Signing test files as a publisher does, without a copy of them in memory
// (a package far larger than a test's bound on resident memory).  For tests
// that link OpenSSL.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace korvain::test {

// The detached signature of the file at `path` with the private key (PEM)
// `privatePem`, made over a read-only mapping of the file: a large package
// is signed without a copy of it in memory.
inline bool SignFile(const std::string& privatePem, const std::string& path,
                     std::string& signature) {
  FILE* f = std::fopen(privatePem.c_str(), "re");
  if (!f) return false;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  void* map = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0
                  ? ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
  if (fd >= 0) ::close(fd);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  // Ed25519 signs the message itself; other kinds a SHA-256 digest.
  const EVP_MD* md = key && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  const auto* data = static_cast<const unsigned char*>(map);
  bool ok = key && ctx && map != MAP_FAILED &&
            EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, data, size_t(st.st_size)) == 1;
  if (ok) {
    signature.assign(length, '\0');
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(&signature[0]), &length, data,
                        size_t(st.st_size)) == 1;
    signature.resize(length);
  }
  if (map != MAP_FAILED) ::munmap(map, size_t(st.st_size));
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace korvain::test
