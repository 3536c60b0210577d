// Named inter-process marker ("Global\korvainW9VciLock" and the like).
//
// A file under $KORVAIN_ROOT/run/locks named after the mutex without its
// "Global\" prefix, held with a shared flock while the object lives.  It only
// marks that some process holds the name; nothing ever waits on it.  Another
// process can ask whether anyone holds it (HeldByAnyone).  A file that is
// there already is opened for reading, which any user may do: the program
// that owns the run-time folder makes a marker's file for every user
// (Publish), so that users who may not add to that folder hold it too.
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

  // Makes the marker's file (the folder mode 0755, the file 0644, this
  // user's), so that every user may open and hold it; a regular file of this
  // user's that is there already is kept (a holder keeps holding it), any
  // other one is replaced.  False with errno set when it cannot be made.
  static bool Publish(const std::string& name);
  // True when some process holds the marker (a non-blocking probe).
  static bool HeldByAnyone(const std::string& name);
  static std::string PathFor(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace korvain::platform
