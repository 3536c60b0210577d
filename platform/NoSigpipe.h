// SIGPIPE and the project's libraries.
//
// A write to a connection the peer has closed raises SIGPIPE in the writing
// thread, and its default action ends the whole process.  The project's own
// socket writes pass MSG_NOSIGNAL (asio adds it itself on Linux, Qt's
// sockets too, and libcurl for its own sends); writes made inside other
// libraries cannot be given the flag: OpenSSL's socket BIO writes TLS
// records (also the close alert after a failed exchange) with write(), and
// the test doubles' cpp-httplib sends plain HTTP with flags 0.  Every
// exchange through such a library runs inside a NoSigpipeHere:
//   - on entry SIGPIPE is blocked in the calling thread (the process's
//     signal dispositions and the other threads are left alone);
//   - on exit a SIGPIPE raised meanwhile is taken off the pending set
//     (sigtimedwait with a zero time-out) and the thread's mask is put back.
// The write itself then just fails with EPIPE, which the library reports as
// a failed exchange.  A SIGPIPE already pending on entry is not ours and is
// left pending.  Guards nest.  Keep the guard alive for the whole life of the
// client object: its destructor may still write a TLS close alert.
//
// IgnoreSigpipe() is for a program's main(): it sets SIGPIPE to SIG_IGN for
// the process, as every program of the project does at start.
#pragma once

namespace korvain::platform {

class NoSigpipeHere {
 public:
  NoSigpipeHere();
  ~NoSigpipeHere();
  NoSigpipeHere(const NoSigpipeHere&) = delete;
  NoSigpipeHere& operator=(const NoSigpipeHere&) = delete;

 private:
  bool blocked_ = false;        // the mask was changed here (SIGPIPE was not blocked)
  bool pendingBefore_ = false;  // a SIGPIPE was pending on entry
  bool active_ = false;         // the mask could be read and set
};

// SIGPIPE ignored in the whole process.
void IgnoreSigpipe();

}  // namespace korvain::platform
