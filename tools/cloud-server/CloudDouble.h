// A stand-in for the maker's web API and file server, over HTTPS.
//
// It answers every route the cloud client calls (verification codes,
// registration, password reset, both logins, the latest software version)
// with a small consistent account model, serves downloads (a good file of
// any size, a 404 page, a body shorter than its length, redirects, files of
// a folder), the remote technicians behind a bearer token (the service
// configurations and one page of technicians per service address), keeps a
// log of the requests it received, and lets each route be
// switched to another answer (an "errorKey", a status, 401 once or always,
// malformed JSON, a stall, an oversized body) so every path of the client can
// be tried.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace korvain::tools {

class CloudDouble {
 public:
  // One remote technician; an empty service address is offered to every one.
  struct Technician {
    std::string name, brief, address, phone, serviceAddress;
  };

  struct Logged {
    int64_t atMs = 0;   // arrival, milliseconds of the steady clock
    std::string route;  // "sms", "email", ..., "download"
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first value of header `name` (any case), empty when absent.
    std::string Header(const std::string& name) const;
  };

  // The routes whose answer can be chosen.
  static const std::vector<std::string>& Routes();
  // How the answer modes are written (for usage texts).
  static const char* ModeHelp();
  // Byte `offset` of every generated download.
  static uint8_t ContentByte(uint64_t offset);

  CloudDouble(const std::string& certFile, const std::string& keyFile);
  ~CloudDouble();
  CloudDouble(const CloudDouble&) = delete;
  CloudDouble& operator=(const CloudDouble&) = delete;

  // False when the address cannot be bound or the certificate not loaded.
  bool Start(const std::string& bindAddress, int port);  // port 0: any free one
  void Stop();
  int port() const { return port_; }
  // "https://ADDRESS:PORT".
  std::string BaseUrl() const;

  // Answer mode of one route (or "all"); false for an unknown route or mode.
  bool SetAnswer(const std::string& route, const std::string& mode);
  // The verification code the double accepts (default "123456") and the
  // token its logins hand out (default "test-token-0001").
  void SetCode(const std::string& code);
  void SetToken(const std::string& token);
  void AddUser(const std::string& login, const std::string& password);
  // The technician routes: the service configurations' addresses (default
  // seven, 10.36.0.1 to 10.36.0.7) and the technicians (default three
  // offered to every address).  Both answer only with the token's bearer.
  void SetServiceAddresses(const std::vector<std::string>& addresses);
  void SetTechnicians(const std::vector<Technician>& technicians);
  // "NAME|BRIEF|ADDRESS|PHONE[|SERVICE-ADDRESS]"; false when it has fewer parts.
  static bool ParseTechnician(const std::string& text, Technician& technician);
  // Size in bytes of the package the latest-version answer names.
  void SetLatestSize(uint64_t size);
  // Files served under /files/NAME.
  void SetFilesDir(const std::string& dir);
  // Appends one line per request to `file` (empty: no file): time, verb,
  // target, status, content type and body, with the values of passwords,
  // codes, tokens and keys shown as "***" (a body that is not JSON only by
  // its size).  Requests() keeps the requests as they came, for tests.
  void SetLogFile(const std::string& file);

  std::vector<Logged> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();
  // Waits until at least `count` requests arrived.
  bool WaitForRequests(size_t count, int timeoutMs) const;

 private:
  struct Mode {
    enum Kind { kOk, kStatus, kError, kMalformed, kUnauthorized, kJsonUnauthorized, kStall, kHuge };
    Kind kind = kOk;
    bool once = false;
    int status = 200;
    std::string text;  // body of kStatus, key of kError
  };
  static bool ParseMode(const std::string& text, Mode& mode);

  void Route();
  void Api(const std::string& route, const httplib::Request& req, httplib::Response& res);
  void AnswerOk(const std::string& route, const httplib::Request& req, httplib::Response& res);
  void Downloads();
  void TechnicianRoutes();
  void AnswerTechnicians(const std::string& route, const httplib::Request& req,
                         httplib::Response& res);
  void Record(const std::string& route, const httplib::Request& req);
  void WriteLogLine(const httplib::Request& req, const httplib::Response& res);
  // Sleeps up to `ms`, ending early when the double stops.
  void Stall(int ms) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string bind_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::map<std::string, Mode> modes_;
  std::string code_ = "123456";
  std::string token_ = "test-token-0001";
  std::map<std::string, std::string> users_;
  uint64_t latestSize_ = 3000000;
  std::string filesDir_;
  std::vector<std::string> serviceAddresses_;
  std::vector<Technician> technicians_;
  std::string logFile_;
  std::vector<Logged> log_;
};

}  // namespace korvain::tools
