// A technician-side session object that must be closed before its handles
// are dropped: the J2534-over-network session, whose library object outlives
// the session that drives it.  A session class that needs it derives from
// this beside the Linkhaven interface; the session control finds it by type.
#pragma once

namespace korvain::app {

class ClosingSession {
 public:
  virtual void close() = 0;

 protected:
  ~ClosingSession() = default;
};

}  // namespace korvain::app
