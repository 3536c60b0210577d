// A stand-in for the mapping service: answers the relay lookup
// GET /prod-api/api/mapping-service/client (and records what it was sent),
// the server list GET /prod-api/api/mapping-servers, which names the relay
// address as the one server, and the session records POSTed to
// /prod-api/api/mapping-service/record, whose authorization it checks as the
// service does (the same settings as the sender).  The relay lookup can be
// made to go unanswered, as behind a proxy that never passes it on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}  // namespace httplib

namespace korvain::tools {

class MappingDouble {
 public:
  struct Request {
    std::string authorization;
    std::string sn;
    std::string code;
    std::string target;  // path and query as sent
  };

  // A session record as it arrived.
  struct Record {
    std::string event;  // "start" or "end"
    std::string sn;
    std::string body;
    bool authorized = false;  // the authorization header was the expected digest
  };

  MappingDouble();
  // Over https with this certificate chain and key (PEM files).
  MappingDouble(const std::string& certFile, const std::string& keyFile);
  ~MappingDouble();
  MappingDouble(const MappingDouble&) = delete;
  MappingDouble& operator=(const MappingDouble&) = delete;

  // What the next lookups get.
  void SetAnswer(int status, const std::string& body);
  // An answer whose body is already encoded ("gzip"), sent with that
  // Content-Encoding.
  void SetEncodedAnswer(int status, const std::string& body, const std::string& encoding);
  // A good answer carrying `ip`, and a server list holding only `ip`.
  void SetRelayAddress(const std::string& ip);
  // What the next records get instead of the usual answer (code 200 when
  // authorized, 401 in the body otherwise); status 0 goes back to it.
  void SetRecordAnswer(int status, const std::string& body);
  // True: relay lookups are taken (and counted) but held without an answer
  // until false again or Stop().
  void SetLookupSilent(bool silent);

  // False when the address cannot be bound (or the certificate not loaded).
  bool Start(const std::string& bindAddress, int port);  // port 0: any
  void Stop();
  int port() const { return port_; }

  Request lastRequest() const;
  int requestCount() const;
  // Well-formed records in their order of arrival.
  std::vector<Record> records() const;

 private:
  void Route();
  static bool ReadRecord(const std::string& body, Record& record);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string encoding_;
  std::string serverList_;
  Request last_;
  int count_ = 0;
  std::vector<Record> records_;
  int recordStatus_ = 0;
  std::string recordBody_;
  bool lookupSilent_ = false;
  bool stopping_ = false;
  std::condition_variable released_;
};

}  // namespace korvain::tools
