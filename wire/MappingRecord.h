// The mapping service's session record: a JSON object POSTed to one route
// on the mapping service's base address when a technician's PC starts or
// ends a relayed session.  The main program sends it, the mapping double
// reads it.
//
//   POST /prod-api/api/mapping-service/record
//   authorization: <32 lower-case hexadecimal digits, see MappingClient.h>
//   content type application/json, body {"sn": SERIAL, "event": "start" | "end"}
//
// Success is HTTP 200 with a JSON object whose member "code" is the integer 200.
#pragma once

namespace korvain::wire {

constexpr const char* kRecordPath = "/prod-api/api/mapping-service/record";
constexpr const char* kRecordContentType = "application/json";
constexpr const char* kRecordSnMember = "sn";
constexpr const char* kRecordEventMember = "event";
constexpr const char* kRecordCodeMember = "code";
constexpr int kRecordCodeOk = 200;

enum class RecordEvent { Start, End };

constexpr const char* RecordEventName(RecordEvent event) {
  return event == RecordEvent::Start ? "start" : "end";
}

}  // namespace korvain::wire
