// The session records that the mapping service keeps of every relayed (or
// J2534-over-network) session a technician's PC establishes: one record
// when the session page opens, one when the session ends.  LAN sessions
// post none.  Records are fire-and-forget: nothing is stored or retried,
// and a lost record does not touch the session.
//
// A record goes over the mapping client (the setting "MappingServiceUrl",
// verified https), its authorization is the digest of the event's own
// pattern (settings "MappingRecordStartAuth", "MappingRecordEndAuth"), its
// body is written by the JSON writer, and every step of the exchange gives
// up after kTimeoutMs.
#pragma once

#include <string>

#include "wire/MappingRecord.h"

namespace korvain::app {

class SessionRecords {
 public:
  static constexpr int kTimeoutMs = 5000;

  // {"event":"start"|"end","sn":SN}.
  static std::string body(wire::RecordEvent event, const std::string& sn);
  // Posts one record; true when the service answered 200 with a JSON object
  // whose "code" is the integer 200.  Blocks: call it off the GUI thread.
  static bool post(wire::RecordEvent event, const std::string& sn);
};

}  // namespace korvain::app
