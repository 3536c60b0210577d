// companion-sign: makes the key pair and the detached signatures with which
// new builds of the companion program are installed by the service, and
// with which the main program checks a new release's installer.
//
//   companion-sign keygen PRIVATE.pem PUBLIC.pem   Ed25519 key pair (private 0600)
//   companion-sign sign PRIVATE.pem FILE          writes FILE.sig
//   companion-sign verify PUBLIC.pem FILE         checks FILE.sig, exit 0 when valid
//
// The service reads the public key from the setting "companion_signing_key",
// the main program from "PublisherKeyFile".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/CodeSignature.h"
#include "platform/NoSigpipe.h"

using korvain::platform::CodeSignature;
using korvain::platform::SignatureCheck;

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

int Usage() {
  std::fputs(
      "usage: companion-sign keygen PRIVATE.pem PUBLIC.pem\n"
      "       companion-sign sign PRIVATE.pem FILE      (writes FILE.sig)\n"
      "       companion-sign verify PUBLIC.pem FILE     (reads FILE.sig)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  if (argc != 4) return Usage();
  const std::string cmd = argv[1], key = argv[2], file = argv[3];
  if (cmd == "keygen") {
    if (!CodeSignature::GenerateKeyPair(key, file)) {
      std::fprintf(stderr, "cannot write the key pair\n");
      return 1;
    }
    return 0;
  }
  std::string data;
  if (!ReadAll(file, data)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  if (cmd == "sign") {
    std::string sig;
    if (!CodeSignature::Sign(key, data, sig)) {
      std::fprintf(stderr, "cannot sign with %s\n", key.c_str());
      return 1;
    }
    std::ofstream out(file + ".sig", std::ios::binary | std::ios::trunc);
    out << sig;
    return out ? 0 : 1;
  }
  if (cmd == "verify") {
    std::string sig;
    ReadAll(file + ".sig", sig);
    const SignatureCheck r = CodeSignature::Verify(key, data, sig);
    std::puts(r == SignatureCheck::Valid     ? "valid"
              : r == SignatureCheck::Invalid ? "invalid signature"
                                             : "unusable key");
    return r == SignatureCheck::Valid ? 0 : 1;
  }
  return Usage();
}
