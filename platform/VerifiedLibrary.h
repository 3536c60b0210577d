// Shared libraries that are loaded only as their publisher signed them: the
// stand-in for loading code whose signature the system has checked.
//
// Load reads the library file (never through a link, at most `maxBytes`)
// and its detached signature (the file's name followed by ".sig"), verifies
// the bytes against the publisher's public key (CodeSignature) and loads
// exactly those bytes: they are copied into a sealed in-memory file, which
// the loader maps.  A file changed on disk between the check and the load
// therefore changes nothing.  The in-memory file is named after the library
// file and stays open as long as the library is loaded, so its name under
// /proc/self/fd is not reused for another library meanwhile.
//
// The signature covers that file only.  The libraries it brings with it
// pass the guard before the load (LibraryDependencies.h): each one a run
// path of it finds, and every folder searched, recursively, which no other
// user may add an entry to (sticky or not); one that does not pass refuses
// the load with its place and reason.  Loaded from memory,
// the library has no folder of its own: a run path or a needed name that
// uses $ORIGIN (the loader would take /proc/self/fd for it) is refused.
// Those found through the system's default search are the system's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/CodeSignature.h"

namespace korvain::platform {

class VerifiedLibrary {
 public:
  // Why a load failed.
  struct Failure {
    SignatureCheck check = SignatureCheck::Valid;  // not Valid: the signature check failed
    std::string error;  // otherwise the reason: a library it needs refused, or the loader's
  };

  // The library at `path`, loaded when its signature verifies with the key
  // file `publicKeyPem`; null with the reason in `failure` otherwise.
  static std::unique_ptr<VerifiedLibrary> Load(const std::string& publicKeyPem,
                                               const std::string& path, size_t maxBytes,
                                               Failure* failure = nullptr);
  // Unloads the library (unless kept loaded) and closes its in-memory file.
  ~VerifiedLibrary();
  VerifiedLibrary(const VerifiedLibrary&) = delete;
  VerifiedLibrary& operator=(const VerifiedLibrary&) = delete;

  // An exported symbol, null when the library does not export it.
  void* Symbol(const char* name) const;
  // Leaves the library loaded for the rest of the process: the destructor
  // then unloads nothing (code of the library may still run, or objects it
  // made may still need it).
  void KeepLoaded() { keep_ = true; }
  const std::string& path() const { return path_; }

 private:
  VerifiedLibrary(std::string path, int fd, void* handle)
      : path_(std::move(path)), fd_(fd), handle_(handle) {}

  std::string path_;
  int fd_;
  void* handle_;
  bool keep_ = false;
};

}  // namespace korvain::platform
