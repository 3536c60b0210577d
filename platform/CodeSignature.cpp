#include "platform/CodeSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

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
