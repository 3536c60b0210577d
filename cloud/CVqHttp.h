// CVqHttp: a small synchronous HTTP client for JSON requests to the web API.
//
// One object performs one request at a time on the caller's thread: fill in
// the POST fields if any, send one request, then read the status code, the
// error code and the response text.  The class is built from this one
// source into the cloud library and into the main program; the two builds
// differ only in the plain-HTTP sender (KORVAIN_CVQHTTP_PLAIN_SENDER): the
// cloud library's performs no exchange, so its account calls, codes and
// tokens travel over checked TLS only.
//
// Every exchange runs on the project's HTTP client (platform/HttpExchange.h,
// libcurl), direct (no proxy), checks the server's certificate and host name
// (CA file: setting "CloudCaFile", else the system's roots) and ends with
// HTTP_ERROR_TIMEOUT when nothing moved for 2500 ms (connecting, sending or
// receiving) or at its deadline from the start to the last byte (setting
// "CloudRequestDeadlineMs", default 10000).  An answer whose head passes
// "HttpHeadMaxBytes" (default 65536) or whose body passes
// "CloudRequestMaxBytes" (default 1 MiB, after content decoding) ends the
// request with HTTP_ERROR_TRANSFER.  No exception leaves a member.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>

#ifndef KORVAIN_CLOUD_EXPORT
#define KORVAIN_CLOUD_EXPORT __attribute__((visibility("default")))
#endif
// Helpers of an exported class that stay inside the build.
#ifndef KORVAIN_CLOUD_HIDDEN
#define KORVAIN_CLOUD_HIDDEN __attribute__((visibility("hidden")))
#endif

// The request kind; any value other than 0 acts as POST.
enum HttpRequest : uint32_t {
  HTTP_REQUEST_GET = 0,
  HTTP_REQUEST_POST = 1,
};

// The last failure of a request.
enum HttpInterfaceError : uint32_t {
  HTTP_ERROR_NONE = 0,
  HTTP_ERROR_OPEN = 1,        // the request could not be set up (bad URL, header or CA file)
  HTTP_ERROR_CONNECT = 2,     // no connection to the host
  HTTP_ERROR_TRANSFER = 3,    // TLS, certificate, sending or receiving failed; body too large
  HTTP_ERROR_EMPTY_URL = 14,  // the URL was empty
  HTTP_ERROR_TIMEOUT = 15,    // nothing moved for 2500 ms, or the deadline passed
};

class KORVAIN_CLOUD_EXPORT CVqHttp {
 public:
  CVqHttp();
  // Copies every field; handles are open only within an exchange, so a
  // copy never shares one.
  CVqHttp(const CVqHttp& other);
  CVqHttp& operator=(const CVqHttp& other);
  ~CVqHttp();

  // The whole request: `url` is scheme://host[:port]/path.  errorCode and
  // respCode are reset first.  An empty URL gives HTTP_ERROR_EMPTY_URL, a URL that does
  // not parse HTTP_ERROR_OPEN.  A 401 answer (or a 200 answer whose JSON
  // "status" is the integer 401) is sent once more after 120 ms.  The result
  // is the response text, empty on failure.
  const std::string SendHttpOrHttpsRequest(const std::string& url, HttpRequest kind,
                                           std::string header, std::string body);

  // Splits `url` into host, path (query included, "/" at least) and port
  // (80 or 443 by scheme unless given).  True for an "https" URL; a URL that
  // does not parse gives an empty host and path, port 0 and false.
  bool VqParseURLWeb(std::string url, std::string& host, std::string& path, unsigned short& port);

  // Adds a POST field; a key already present keeps its first value.
  void InsertPostData(std::string key, std::string value);
  // The POST fields as one JSON object, in byte-wise key order, keys and
  // values escaped as JSON strings; "{}" without fields.
  const std::string GetPostData();
  void SetPostHeader(const std::string& header);
  const std::string GetPostHeader();
  // HTTP status of the last request's answer as libcurl read it; 0 when
  // that request got none (each request starts from 0, so a failed request
  // never shows an earlier request's status; 0 on a fresh object).
  unsigned long GetRespCode();
  HttpInterfaceError GetErrorCode();

  // The NUL-terminated 8-bit text in the given code page (0: the system's,
  // UTF-8) as wide text.
  std::wstring CharToWchar(const char* text, unsigned int codePage);
  // The member `key` of `object` when it is an integer that fits 32 signed
  // bits; otherwise `fallback`.
  int GetJsonIntegerValue(const Json::Value& object, const std::string& key, int fallback);
  // The member `key` of `object` when it is a JSON string; otherwise `fallback`.
  static std::string GetJsonStringValue(const Json::Value& object, const std::string& key,
                                        std::string fallback);
  // True when the reply carries no (or an empty) "errorKey".
  static bool ShowHttpRequestError(const Json::Value& object);

  // Closes the request, connect and open handles, in that order, and clears them.
  void VqRelease();
  // Closes `handle` when set and clears it.
  void VqReleaseHandle(void*& handle);

 private:
  const std::string SendHttpsRequest(const std::string& host, const std::string& path,
                                     unsigned short port, HttpRequest kind, std::string header,
                                     std::string body);
  const std::string SendHttpRequest(const std::string& host, const std::string& path,
                                    unsigned short port, HttpRequest kind, std::string header,
                                    std::string body);
  // One exchange, over TLS or not.
  KORVAIN_CLOUD_HIDDEN const std::string Exchange(bool tls, const std::string& host,
                                                  const std::string& path, unsigned short port,
                                                  HttpRequest kind, const std::string& header,
                                                  const std::string& body);
  // Records `error`, closes every handle, gives the empty text.
  KORVAIN_CLOUD_HIDDEN const std::string Fail(HttpInterfaceError error);

  void* hOpen;
  void* hConnect;
  void* hRequest;
  uint32_t respCode;
  HttpInterfaceError errorCode;
  std::string postHeader;
  std::map<std::string, std::string> postData;
};
