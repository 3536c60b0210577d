/*
 * Runs an HTTP or HTTPS server on its own thread that answers the mapping service's relay lookup,
 * its server list and session record posts with answers a test sets, and remembers what it was
 * sent. The constructor picks the transport and calls Route, which installs the three handlers and
 * a default answer naming 127.0.0.1. Every answer setting and everything recorded lives under
 * mutex_, so setters and accessors may run while requests are served. A lookup handler can block
 * on released_ until SetLookupSilent(false) or Stop. Start binds and listens on thread_, and Stop
 * releases held lookups before stopping the server and joining.
 */
#include "tools/mapping-double/MappingDouble.h"

#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <memory>

#include "relay/common/MappingClient.h"
#include "tools/HttpListenAlone.h"
#include "wire/MappingRecord.h"

namespace korvain::tools {

// Plain HTTP, so a lookup that arrives before any setter is called gets the default answer set in
// Route.
MappingDouble::MappingDouble() : server_(std::make_unique<httplib::Server>()) {
  ListenAlone(*server_);
  Route();
}

// If the certificate or key cannot be loaded, the server is not valid and Start returns false.
MappingDouble::MappingDouble(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())) {
  ListenAlone(*server_);
  Route();
}

void MappingDouble::Route() {
  // SetRelayAddress takes mutex_ itself, so it must be called here without the lock held.
  SetRelayAddress("127.0.0.1");
  server_->Get("/prod-api/api/mapping-service/client",
               [this](const httplib::Request& request, httplib::Response& response) {
                 // The request is stored and counted before the wait, so a held lookup still shows
                 // in requestCount() and lastRequest(); unique_lock is needed because the wait
                 // releases the mutex while blocked.
                 std::unique_lock<std::mutex> guard(mutex_);
                 last_.authorization = request.get_header_value("authorization");
                 last_.sn = request.get_param_value("sn");
                 last_.code = request.get_param_value("code");
                 last_.target = request.target;
                 ++count_;
                 // stopping_ lets Stop end a held lookup, since the join in Stop would otherwise
                 // wait on it forever; the answer sent is whatever status_ and body_ hold once the
                 // handler is released.
                 released_.wait(guard, [this] { return !lookupSilent_ || stopping_; });
                 response.status = status_;
                 if (encoding_.empty()) {
                   response.set_content(body_, "application/json");
                 } else {
                   // Sent as it is: a type the server does not compress again.
                   response.set_header("Content-Encoding", encoding_);
                   response.set_content(body_, "application/octet-stream");
                 }
               });
  server_->Get("/prod-api/api/mapping-servers",
               [this](const httplib::Request&, httplib::Response& response) {
                 std::lock_guard<std::mutex> guard(mutex_);
                 response.set_content(serverList_, "application/json");
               });
  server_->Post(
      wire::kRecordPath, [this](const httplib::Request& request, httplib::Response& response) {
        Record record;
        // A malformed record gets 400 and is not stored, so records() holds only well-formed ones.
        if (!ReadRecord(request.body, record)) {
          response.status = 400;
          response.set_content("{\"code\":400,\"msg\":\"bad record\"}", "application/json");
          return;
        }
        // ReadRecord has already limited event to "start" or "end", so anything that is not
        // "start" is End.
        const wire::RecordEvent event =
            record.event == "start" ? wire::RecordEvent::Start : wire::RecordEvent::End;
        // The digest is checked before the lock is taken; a missing header reads as an empty
        // string and so does not match.
        record.authorized = request.get_header_value("authorization") ==
                            relay::RecordAuthorization(event, record.sn);
        std::lock_guard<std::mutex> guard(mutex_);
        // Read before the move below empties the record.
        const bool authorized = record.authorized;
        records_.push_back(std::move(record));
        // An override set with SetRecordAnswer changes only the reply; the record is still stored
        // with its authorization result.
        if (recordStatus_ != 0) {
          response.status = recordStatus_;
          response.set_content(recordBody_, "application/json");
        } else {
          response.set_content(authorized ? "{\"code\":200,\"msg\":\"ok\"}"
                                          : "{\"code\":401,\"msg\":\"unauthorized\"}",
                               "application/json");
        }
      });
}

// A record body: a JSON object of exactly a text "sn" and an "event" that
// is "start" or "end".
bool MappingDouble::ReadRecord(const std::string& body, Record& record) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Exactly two members, so {"sn":"A1","event":"start","x":1} has size 3 and is rejected even
  // though both fields are present.
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject() ||
      root.size() != 2 || !root[wire::kRecordSnMember].isString() ||
      !root[wire::kRecordEventMember].isString())
    return false;
  record.event = root[wire::kRecordEventMember].asString();
  record.sn = root[wire::kRecordSnMember].asString();
  record.body = body;
  return record.event == wire::RecordEventName(wire::RecordEvent::Start) ||
         record.event == wire::RecordEventName(wire::RecordEvent::End);
}

// Stop returns at once when the server was never started.
MappingDouble::~MappingDouble() { Stop(); }

void MappingDouble::SetAnswer(int status, const std::string& body) {
  SetEncodedAnswer(status, body, std::string());
}

void MappingDouble::SetEncodedAnswer(int status, const std::string& body,
                                     const std::string& encoding) {
  std::lock_guard<std::mutex> guard(mutex_);
  status_ = status;
  body_ = body;
  encoding_ = encoding;
}

void MappingDouble::SetRelayAddress(const std::string& ip) {
  SetAnswer(200, "{\"code\":200,\"msg\":\"ok\",\"data\":{\"ip\":\"" + ip + "\"}}");
  std::lock_guard<std::mutex> guard(mutex_);
  serverList_ = "{\"code\":200,\"msg\":\"ok\",\"data\":[{\"ip\":\"" + ip + "\"}]}";
}

void MappingDouble::SetRecordAnswer(int status, const std::string& body) {
  std::lock_guard<std::mutex> guard(mutex_);
  recordStatus_ = status;
  recordBody_ = body;
}

// The flag changes under the lock and the notify follows it, so every held lookup rechecks and
// clearing the flag releases them all.
void MappingDouble::SetLookupSilent(bool silent) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    lookupSilent_ = silent;
  }
  released_.notify_all();
}

bool MappingDouble::Start(const std::string& bindAddress, int port) {
  if (!server_->is_valid()) return false;
  if (port == 0) {
    // With port 0, bind_to_any_port returns the port it chose, or a value of 0 or less on failure.
    port_ = server_->bind_to_any_port(bindAddress.c_str());
    if (port_ <= 0) return false;
  } else {
    if (!server_->bind_to_port(bindAddress.c_str(), port)) return false;
    port_ = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 × 10 ms = 5 s for the server to start listening, then returns true even if
  // it has not started yet.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

void MappingDouble::Stop() {
  // After a join the thread is no longer joinable, so a second Stop, or the destructor after Stop,
  // does nothing; stopping_ is never cleared.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

MappingDouble::Request MappingDouble::lastRequest() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return last_;
}

int MappingDouble::requestCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return count_;
}

std::vector<MappingDouble::Record> MappingDouble::records() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return records_;
}

}  // namespace korvain::tools
