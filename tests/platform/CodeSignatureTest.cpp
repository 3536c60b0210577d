// Detached signatures checked over an open file: every key kind the
// publisher may sign with, files past the checked size, and a file far
// larger than the bound on what the check may hold resident; the SHA-256
// of an open file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/CodeSignature.h"
#include "support/FileSigning.h"
#include "support/PeakMemory.h"

namespace korvain::platform {
namespace {

// A folder of this test's own, removed after it.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvain-signature-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    if (dir_.rfind("/tmp/korvain-signature-", 0) == 0)
      (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // A key pair of `kind` ("ED25519", "EC" on P-256, "RSA"): private and
  // public PEM files named `name` and `name`.pub.
  bool MakeKeys(const std::string& kind, const std::string& name) {
    const std::string priv = dir_ + "/" + name;
    if (kind == "ED25519") return CodeSignature::GenerateKeyPair(priv, priv + ".pub");
    EVP_PKEY* key = kind == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    FILE* p = std::fopen(priv.c_str(), "w");
    FILE* q = std::fopen((priv + ".pub").c_str(), "w");
    const bool ok = key && p && q &&
                    PEM_write_PrivateKey(p, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                    PEM_write_PUBKEY(q, key) == 1;
    if (p) std::fclose(p);
    if (q) std::fclose(q);
    EVP_PKEY_free(key);
    return ok;
  }
  // A file of `size` bytes (a pattern with `mark` at its end).
  std::string MakeFile(const std::string& name, size_t size, char mark = 'e') {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::string piece(1 << 20, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 + 7);
    for (size_t left = size; f && left > 0;) {
      const size_t n = left < piece.size() ? left : piece.size();
      std::fwrite(piece.data(), 1, n, f);
      left -= n;
    }
    if (f && size > 0) {
      std::fseek(f, long(size - 1), SEEK_SET);
      std::fputc(mark, f);
    }
    if (f) std::fclose(f);
    return path;
  }
  SignatureCheck Check(const std::string& publicKey, const std::string& file,
                       const std::string& signature, size_t maxBytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Read from the file's start, wherever the descriptor stands.
    ::lseek(fd, 3, SEEK_SET);
    const SignatureCheck check = CodeSignature::VerifyOpenFile(publicKey, fd, signature, maxBytes);
    if (fd >= 0) ::close(fd);
    return check;
  }

  std::string dir_;
};

TEST_F(SignatureTest, OpenFileOfEveryKeyKind) {
  for (const char* kind : {"ED25519", "EC", "RSA"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(MakeKeys(kind, std::string(kind) + ".pem"));
    ASSERT_TRUE(MakeKeys(kind, std::string(kind) + "-other.pem"));
    const std::string key = dir_ + "/" + kind + ".pem";
    const std::string otherKey = dir_ + "/" + kind + "-other.pem";
    // A small file, one past the size checked as it is mapped, and none.
    for (const size_t size : {size_t(10000), size_t(9) << 20, size_t(0)}) {
      SCOPED_TRACE(size);
      const std::string file = MakeFile("signed", size);
      const std::string changed = MakeFile("changed", size == 0 ? 1 : size, 'E');
      std::string signature, otherSignature;
      ASSERT_TRUE(test::SignFile(key, file, signature) || size == 0);
      if (size == 0) {
        ASSERT_TRUE(CodeSignature::Sign(key, std::string(), signature));
      }
      ASSERT_TRUE(CodeSignature::Sign(otherKey, "x", otherSignature));
      EXPECT_EQ(Check(key + ".pub", file, signature, size), SignatureCheck::Valid);
      EXPECT_EQ(Check(key + ".pub", changed, signature, size + 1), SignatureCheck::Invalid);
      EXPECT_EQ(Check(otherKey + ".pub", file, signature, size), SignatureCheck::Invalid);
      EXPECT_EQ(Check(key + ".pub", file, otherSignature, size), SignatureCheck::Invalid);
      EXPECT_EQ(Check(key + ".pub", file, std::string(), size), SignatureCheck::Invalid);
      if (size > 0) {
        EXPECT_EQ(Check(key + ".pub", file, signature, size - 1), SignatureCheck::Invalid)
            << "larger than the check takes";
      }
    }
    EXPECT_EQ(CodeSignature::VerifyOpenFile(key + ".pub", -1, "sig", 10), SignatureCheck::Invalid);
  }
  EXPECT_EQ(CodeSignature::VerifyOpenFile("", 0, "sig", 10), SignatureCheck::NoKey);
  EXPECT_EQ(CodeSignature::VerifyOpenFile(dir_ + "/missing.pub", 0, "sig", 10),
            SignatureCheck::UnusableKey);
}

// The SHA-256 a signed record names, of a file read through its descriptor
// from its start in pieces: the known digests of short texts and of a file
// of many pieces; nothing for a file past the bound, a pipe or no file.
TEST_F(SignatureTest, Sha256OfAnOpenFile) {
  const auto digestOf = [](const std::string& path, uint64_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::lseek(fd, 5, SEEK_SET);
    const std::string digest = CodeSignature::Sha256OfOpenFile(fd, maxBytes);
    if (fd >= 0) ::close(fd);
    return digest;
  };
  const std::string empty = MakeFile("empty", 0);
  EXPECT_EQ(digestOf(empty, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = dir_ + "/abc";
  FILE* f = std::fopen(abc.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("abc", f);
  std::fclose(f);
  EXPECT_EQ(digestOf(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digestOf(abc, 2), "") << "past the bound";

  // Many pieces, the last one short: as OpenSSL digests the whole at once.
  const size_t size = (size_t(5) << 20) + 17;
  const std::string large = MakeFile("large", size);
  std::string bytes(size, '\0');
  f = std::fopen(large.c_str(), "r");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fread(&bytes[0], 1, size, f), size);
  std::fclose(f);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr), 1);
  std::string expected;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    expected += two;
  }
  EXPECT_EQ(digestOf(large, size), expected);

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
  EXPECT_EQ(CodeSignature::Sha256OfOpenFile(pipe[0], 1 << 20), "");
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_EQ(CodeSignature::Sha256OfOpenFile(-1, 1 << 20), "");
}

// A file far larger than the bound: the check never holds it resident,
// whatever the key kind (Ed25519 checks the whole message in one call).
TEST_F(SignatureTest, LargeFileIsCheckedInFlatMemory) {
  constexpr size_t kSize = size_t(128) << 20;
  constexpr long kBoundKiB = 24 * 1024;
  const std::string file = MakeFile("large", kSize);
  for (const char* kind : {"ED25519", "EC"}) {
    SCOPED_TRACE(kind);
    const std::string key = dir_ + "/" + kind + ".pem";
    ASSERT_TRUE(MakeKeys(kind, std::string(kind) + ".pem"));
    std::string signature;
    ASSERT_TRUE(test::SignFile(key, file, signature));
    const long before = test::ResetPeakResident();
    EXPECT_EQ(Check(key + ".pub", file, signature, kSize), SignatureCheck::Valid);
    const long grown = test::PeakResidentKiB() - before;
    if (before >= 0) {
      EXPECT_LT(grown, kBoundKiB) << "peak grew by " << grown << " KiB";
    }
  }
}

}  // namespace
}  // namespace korvain::platform
