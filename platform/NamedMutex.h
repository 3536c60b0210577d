// Named inter-process marker ("Global\korvainW9VciLock" and the like).
//
// A file under $KORVAIN_ROOT/run/locks named after the mutex without its
// "Global\" prefix, held with a shared flock while the object lives.  It only
// marks that some process holds the name; nothing ever waits on it.  Another
// process can ask whether anyone holds it (HeldByAnyone).
#pragma once

#include <string>

namespace korvain::platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Release(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates (or opens) the named marker and holds it; never blocks.
  bool Create(const std::string& name);
  // Releases and closes it.
  void Release();
  bool Held() const { return fd_ >= 0; }

  // True when some process holds the marker (a non-blocking probe).
  static bool HeldByAnyone(const std::string& name);
  static std::string PathFor(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace korvain::platform
