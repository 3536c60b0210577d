/*
 * Builds and posts the session records. body() writes the event and the serial number as one
 * compact JSON object, and post() sends it through the mapping client with that event's
 * authorization. A record counts as kept only when the answer's own JSON says so. The outcome is
 * logged either way and only returned to the caller.
 */
#include "app/remote/SessionRecords.h"

#include <json/json.h>

#include <memory>

#include "app/core/Logging.h"
#include "relay/common/MappingClient.h"

namespace korvain::app {

std::string SessionRecords::body(wire::RecordEvent event, const std::string& sn) {
  Json::Value record(Json::objectValue);
  record[wire::kRecordSnMember] = sn;
  record[wire::kRecordEventMember] = wire::RecordEventName(event);
  Json::StreamWriterBuilder writer;
  // An empty indentation writes the whole object on one line, with no newlines.
  writer["indentation"] = "";
  return Json::writeString(writer, record);
}

bool SessionRecords::post(wire::RecordEvent event, const std::string& sn) {
  const relay::MappingAnswer answer = relay::MappingPost(
      wire::kRecordPath, {{"authorization", relay::RecordAuthorization(event, sn)}},
      body(event, sn), wire::kRecordContentType, kTimeoutMs);
  bool ok = false;
  // A transport failure or any status other than 200 skips parsing and leaves ok false, so the log
  // shows the status and the client's error text.
  if (answer.ok && answer.status == 200) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string& text = answer.body;
    ok = reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject() &&
         root[wire::kRecordCodeMember].isInt() &&
         root[wire::kRecordCodeMember].asInt() == wire::kRecordCodeOk;
  }
  qCInfo(lcRemote).noquote() << "session record" << wire::RecordEventName(event)
                             << QString::fromStdString(sn)
                             << (ok ? QStringLiteral("kept")
                                    : QStringLiteral("lost: %1 %2")
                                          .arg(answer.status)
                                          .arg(QString::fromStdString(answer.error)));
  return ok;
}

}  // namespace korvain::app
